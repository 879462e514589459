#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <deque>

// The log's text and its lines, apart from any view of them.
//
// The text is the entries in the order they were added, each taken up to its
// first zero byte and followed by CR LF; an entry that begins with a zero
// byte adds nothing. A line ends at LF, and a CR just before that LF belongs
// to the line end; the empty line after the last line end counts as a line.
//
// Room for an entry is taken when it is appended: one that does not fit
// throws std::bad_alloc there, inside the caller's command, and leaves the
// store as it was, so nothing of it waits to fail later. A large entry given
// as a QByteArray is shared rather than copied at once; its bytes move into
// the text, and the lines of the text are found, by takeIn() in short steps,
// so a view can keep painting meanwhile. The readers of lines cover the text
// whose lines are known so far (indexedSize()); the last of those lines may
// still grow. text() is the whole text: it finishes the copying first, which
// is why it is not const. The const readers change nothing.
class LogStore {
public:
    enum class Progress {
        Working,     // more to take in
        Done,        // every line of the text is known
        OutOfMemory, // the line index could not grow; see takeIn()
    };

    void append(QByteArrayView entry);
    // The same for an entry held in an array: a large one is shared rather
    // than copied at once.
    void append(const QByteArray& entry);
    void append(const char* entry) { append(QByteArrayView(entry)); }
    // Copies pending bytes and finds lines for about budgetNs. When memory for
    // the line index runs out, the text whose lines are not known yet is
    // dropped (the text then ends at a line end) with whatever still waited,
    // and nothing is left to take in.
    Progress takeIn(qint64 budgetNs);
    bool isTakingIn() const { return !pending_.empty() || indexed_ < bytes_.size(); }
    void clear();
    // No text, and none on its way.
    bool isEmpty() const { return bytes_.isEmpty() && pending_.empty(); }

    // The whole text, exactly as added.
    const QByteArray& text();
    // The part of the text copied so far, which holds every known line.
    qint64 copiedSize() const { return bytes_.size(); }
    QByteArray mid(qint64 from, qint64 length) const { return bytes_.mid(from, length); }

    // The text whose lines are known, as byte offsets from its start.
    qint64 indexedSize() const { return indexed_; }
    QByteArrayView indexedText() const { return QByteArrayView(bytes_).first(indexed_); }
    qint64 lineCount() const { return qint64(lineStarts_.size()); }
    qint64 lineStart(qint64 line) const { return lineStarts_[size_t(line)]; }
    qint64 lineEnd(qint64 line) const; // just past the line's text
    qint64 lineOf(qint64 position) const;
    QByteArray lineBytes(qint64 line) const; // without its line end
    qint64 longestLineLength() const;
    // Memory held beside the text: the line index's blocks.
    qint64 indexBytes() const;

private:
    // An entry whose bytes are not yet in the text; CR LF follows it.
    struct PendingEntry {
        QByteArray text;
        qsizetype copied = 0;
    };

    void appendNow(QByteArrayView entry);
    void queue(QByteArray entry);
    // The one place room for the text is taken.
    void reserveRoom(qint64 extra);
    void copyStep();
    void indexStep();
    void dropUnindexed();

    QByteArray bytes_;                 // the text copied so far
    std::deque<PendingEntry> pending_; // then these, in order
    qint64 pendingBytes_ = 0;          // what they add, line ends included, at most
    // Start offset of every line in the first indexed_ bytes; the first is
    // always 0. In blocks, so growing it never copies what it holds.
    std::deque<qint64> lineStarts_{0};
    qint64 indexed_ = 0;
    qint64 longestClosed_ = 0; // the longest line whose end is known
};

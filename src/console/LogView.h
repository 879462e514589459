#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QRawFont>
#include <QTimer>

#include <array>
#include <deque>

// The on-screen log: a read-only view over a growing byte string.
// Bytes show one character each (Latin-1); CR LF ends a line. Only the lines
// on screen are laid out, so huge entries and long sessions stay fast.
//
// Shown lines: CR LF or a lone LF ends a line; every other byte is one cell
// (control bytes and a lone CR as a visible dot, a tab as a blank), so a
// column is always a byte offset within its line. The empty line after the
// last line end is where the caret sits.
//
// A huge entry is taken in by the event loop in short steps, so the window
// keeps painting and answering meanwhile: its bytes are copied into the log
// (when it came as a QByteArray) and its lines found a few milliseconds at a
// time, the view following the end as the lines become known. While that
// goes on (isIndexing()), everything that deals in bytes sees the whole text
// at once: bytes(), the selection, copy() and selectAll() finish the copy
// first if they must. Everything that deals in lines (lineCount(),
// lineBytes(), longestLineLength(), the scroll bars, painting, positions from
// points, keys and setSelection()) covers the text whose lines are known so
// far; the last of those lines may still grow. indexingFinished() tells when
// all is known. A huge entry given as a view is copied at once (the log
// cannot keep a view); given as a QByteArray it costs its caller nothing.
class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit LogView(QWidget* parent = nullptr);

    // Append one entry: its bytes up to the first zero byte, then CR LF (an
    // entry that begins with a zero byte adds nothing). Drops any selection,
    // repaints promptly and scrolls the view down to the last lines. Entries
    // always land in the order they were added.
    void addEntry(QByteArrayView entry);
    // The same for an entry held in an array: a large one is shared rather
    // than copied at once, and its bytes move into the log in steps.
    void addEntry(const QByteArray& entry);
    void addEntry(const char* entry) { addEntry(QByteArrayView(entry)); }
    // Empty the log, also in the middle of taking in an entry. Neither
    // scrolls nor moves the focus.
    void clear();

    // The log's whole text, exactly as added.
    const QByteArray& bytes() const;
    // True while an entry's bytes or lines are still being taken in.
    bool isIndexing() const;

    // Selection, as byte offsets into bytes().
    void selectAll();
    QByteArray selectedBytes() const;
    void copy() const; // the selected bytes, as Latin-1 text, to the clipboard

    // An offset inside a line end moves back to the end of that line's text.
    void setSelection(qint64 anchor, qint64 caret);
    qint64 anchorPosition() const { return mAnchor; }
    qint64 caretPosition() const { return mCaret; }
    bool hasSelection() const { return mAnchor != mCaret; }

    // Paints now if the last entry left its paint to the event loop. Worth
    // calling before the GUI thread blocks for long.
    void flush();

    // Shown lines and the part of them on screen (lines and columns count
    // from 0; a column is a byte offset within its line).
    qint64 lineCount() const { return qint64(mLineStarts.size()); }
    QByteArray lineBytes(qint64 line) const; // without its line end
    qint64 longestLineLength() const;
    qint64 firstVisibleLine() const;
    qint64 firstVisibleColumn() const;
    int visibleLines() const;   // lines that fit wholly in the viewport
    int visibleColumns() const; // columns that fit wholly in the viewport
    bool isScrolledToEnd() const;
    // The byte offset the mouse would put the caret at, for a viewport point.
    qint64 positionAt(const QPoint& viewportPoint) const;
    // Where a cell is drawn, in viewport coordinates (may lie outside it).
    QRect cellRect(qint64 line, qint64 column) const;
    // Memory held for the log beside its bytes: the line index's capacity.
    qint64 indexBytes() const;

signals:
    // Every key press that reaches the log, before the log's own handling.
    void keyDown(int key, Qt::KeyboardModifiers modifiers);
    // After each paint of the viewport, with the last line it showed.
    void painted(qint64 lastVisibleLine);
    // The lines of everything added so far are known (see isIndexing()).
    void indexingFinished();
    // Memory for the line index ran out while an entry was taken in: the
    // text whose lines were not known yet was dropped.
    void outOfMemory();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // An entry whose bytes are not yet in the log; CR LF follows it.
    struct PendingEntry {
        QByteArray text;
        qsizetype copied = 0;
    };

    void appendNow(QByteArrayView entry);
    void afterEntry();
    bool takeIn(qint64 budgetNs);
    void takeInStep();
    void queue(QByteArray entry);
    void copyStep() const;
    void finishCopying() const;
    void makeRoom(qint64 extra);
    void indexStep();
    void dropUnindexed();
    void updateMetrics();
    void updateScrollBars();
    void repaintPromptly();
    qint64 lineOf(qint64 position) const;
    qint64 lineEnd(qint64 line) const; // offset just past the line's text
    qint64 clampPosition(qint64 position) const;
    qint64 hitTest(const QPoint& viewportPoint, bool nearestEdge) const;
    void moveCaret(qint64 position, bool keepAnchor, bool keepColumn = false);
    void ensureCaretVisible();
    void copyToSelectionClipboard() const;

    // The text copied so far, then the entries still to copy, in order. Both
    // are filled in by const readers that need the whole text (see bytes()).
    mutable QByteArray mBytes;
    mutable std::deque<PendingEntry> mPending;
    mutable qint64 mPendingBytes = 0; // what the pending entries add, line ends included
    // Start offset of every line in the first mIndexed bytes; the first is
    // always 0. In blocks, so growing it never copies what it holds.
    std::deque<qint64> mLineStarts{0};
    qint64 mIndexed = 0;
    qint64 mLongestClosed = 0; // the longest line with a known end
    QTimer mTakeIn;            // runs takeInStep while there is something to take in

    qint64 mAnchor = 0;
    qint64 mCaret = 0;
    qint64 mWantedColumn = 0; // kept across up/down moves through short lines
    bool mDragging = false;

    QRawFont mRawFont;
    std::array<quint32, 256> mGlyphs{}; // glyph shown for each byte; 0 = blank
    int mCellWidth = 1;
    int mLineHeight = 1;
    int mAscent = 0;

    QElapsedTimer mSinceLastPaint;
    bool mPaintPending = false;
};

#pragma once

#include "console/LogStore.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QByteArrayView>
#include <QClipboard>
#include <QElapsedTimer>
#include <QRawFont>
#include <QTimer>

#include <array>

// The on-screen log: a read-only view over a LogStore, which holds the text
// and its lines. Bytes show one character each (Latin-1); CR LF ends a line.
// Only the lines on screen are laid out, so huge entries and long sessions
// stay fast.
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
// goes on (isIndexing()), bytes() and selectAll() finish the copy first and
// so see the whole text at once; the selection, copy() and everything that
// deals in lines (lineCount(), lineBytes(), longestLineLength(), the scroll
// bars, painting, positions from points, keys and setSelection()) cover the
// text whose lines are known so far; the last of those lines may still
// grow. indexingFinished() tells when all is known. A huge entry given as a
// view is copied at once (the log cannot keep a view); given as a QByteArray
// it costs its caller nothing.
//
// Room for an entry is taken when it is added: an entry too large for memory
// throws std::bad_alloc from addEntry(), inside the caller's command, and
// is dropped; the log goes on with the next one.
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

    // The log's whole text, exactly as added; finishes taking in its bytes.
    const QByteArray& bytes();
    // True while an entry's bytes or lines are still being taken in.
    bool isIndexing() const;

    // Selection, as byte offsets into bytes(). selectAll() takes the whole
    // text, also the part whose lines are not known yet, and offers it as
    // the system's selection where there is one (X11); it keeps the old
    // selection when memory for that runs out.
    void selectAll();
    QByteArray selectedBytes() const;
    void copy(); // the selected bytes, as Latin-1 text, to the clipboard

    // An offset inside a line end moves back to the end of that line's text.
    void setSelection(qint64 anchor, qint64 caret);
    qint64 anchorPosition() const { return anchor_; }
    qint64 caretPosition() const { return caret_; }
    bool hasSelection() const { return anchor_ != caret_; }

    // Shown lines and the part of them on screen (lines and columns count
    // from 0; a column is a byte offset within its line).
    qint64 lineCount() const { return store_.lineCount(); }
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
    // Memory ran out in the log's own work, outside any command: for the
    // line index while an entry was taken in (the text whose lines were not
    // known yet was dropped), or for the text of a selection being copied
    // (the clipboard is as it was, and Select All selects nothing new).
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
    void afterEntry();
    // One stretch of taking in; true when nothing is left to take in.
    bool takeIn();
    void takeInStep();
    void updateMetrics();
    void updateScrollBars();
    void repaintPromptly();
    qint64 clampPosition(qint64 position) const;
    qint64 hitTest(const QPoint& viewportPoint, bool nearestEdge) const;
    void moveCaret(qint64 position, bool keepAnchor, bool keepColumn = false);
    void ensureCaretVisible();
    // False when memory ran out (outOfMemory() is emitted).
    bool copyToSelectionClipboard();
    bool copyToClipboard(QClipboard::Mode mode);

    LogStore store_;
    QTimer takeIn_; // runs takeInStep while there is something to take in

    qint64 anchor_ = 0;
    qint64 caret_ = 0;
    qint64 wantedColumn_ = 0; // kept across up/down moves through short lines
    bool dragging_ = false;

    QRawFont rawFont_;
    std::array<quint32, 256> glyphs_{}; // glyph shown for each byte; 0 = blank
    int cellWidth_ = 1;
    int lineHeight_ = 1;
    int ascent_ = 0;

    QElapsedTimer sinceLastPaint_;
};

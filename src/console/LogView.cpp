#include "console/LogView.h"
#include "runner/LargePages.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int kMargin = 2; // pixels between the viewport's edge and the text
constexpr int kCaretWidth = 2;
// A synchronous paint is worth it at most once per frame; see repaintPromptly.
constexpr qint64 kRepaintIntervalMs = 16;
// Work on a large entry goes in steps of this many bytes, and in stretches of
// about this long between two turns of the event loop.
constexpr qsizetype kStepBytes = 256 * 1024;
constexpr qint64 kStepBudgetNs = 4'000'000;
const QColor kTextColor(0, 255, 0);
const QColor kBackColor(0, 0, 0);

int clampToInt(qint64 value) {
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

QFont logFont() {
    QFont font = QFontDatabase::hasFamily(QStringLiteral("Lucida Console"))
                     ? QFont(QStringLiteral("Lucida Console"))
                     : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    // Cells are placed by column, so kerning or ligatures must not move glyphs.
    font.setKerning(false);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

bool isWordByte(uchar b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' ||
           b >= 0xC0;
}

} // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    // Always shown, so appending never changes the viewport's size under the
    // user and a long line is always within reach of the horizontal bar.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The area hears of every range change through a queued call, only to
    // show or hide bars that are always shown here. Each entry changes the
    // range, so a burst of entries would flood the event queue: cut it.
    disconnect(verticalScrollBar(), &QAbstractSlider::rangeChanged, this, nullptr);
    disconnect(horizontalScrollBar(), &QAbstractSlider::rangeChanged, this, nullptr);
    setFocusPolicy(Qt::StrongFocus);
    setFont(logFont());

    QPalette pal = palette();
    pal.setColor(QPalette::Base, kBackColor);
    pal.setColor(QPalette::Window, kBackColor);
    pal.setColor(QPalette::Text, kTextColor);
    viewport()->setPalette(pal);
    viewport()->setAutoFillBackground(false);
    // Each paint covers the whole viewport with black first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);

    mTakeIn.setInterval(0);
    connect(&mTakeIn, &QTimer::timeout, this, &LogView::takeInStep);

    updateMetrics();
    updateScrollBars();
}

const QByteArray& LogView::bytes() const {
    finishCopying();
    return mBytes;
}

bool LogView::isIndexing() const {
    return !mPending.empty() || mIndexed < mBytes.size();
}

qint64 LogView::indexBytes() const {
    // The blocks of 512 bytes that hold the offsets, as the standard library
    // lays them out, and the table of their addresses.
    constexpr qint64 kBlock = 512;
    const qint64 blocks = qint64(mLineStarts.size()) * qint64(sizeof(qint64)) / kBlock + 1;
    return blocks * (kBlock + qint64(sizeof(void*)));
}

void LogView::addEntry(QByteArrayView entry) {
    // An entry that begins with a zero byte leaves the text as it is; the
    // caret, selection and view still go to the end as after any entry.
    if (entry.isEmpty() || entry.front() != '\0') {
        if (mPending.empty()) {
            appendNow(entry);
        } else {
            // Behind the entries before it, with its room taken now.
            QByteArray copy = entry.toByteArray();
            queue(std::move(copy));
        }
    }
    afterEntry();
}

void LogView::addEntry(const QByteArray& entry) {
    // A small entry costs less copied at once; an array that only points
    // into the log itself must be copied before the log grows under it.
    const bool inLog = entry.constData() >= mBytes.constData() &&
                       entry.constData() < mBytes.constData() + mBytes.size();
    if (entry.size() <= kStepBytes || inLog) {
        addEntry(QByteArrayView(entry));
        return;
    }
    if (entry.front() != '\0')
        queue(entry);
    afterEntry();
}

void LogView::appendNow(QByteArrayView entry) {
    // Growing the store would pull an entry taken from the log itself out
    // from under us (say, the log added to itself); copy it first.
    QByteArray own;
    if (!entry.isEmpty() && entry.data() >= mBytes.constData() &&
        entry.data() < mBytes.constData() + mBytes.size()) {
        own = entry.toByteArray();
        entry = own;
    }
    qsizetype take = entry.size();
    if (take > 0)
        if (const void* zero = std::memchr(entry.data(), 0, size_t(take)))
            take = static_cast<const char*>(zero) - entry.data();
    makeRoom(take + 2);
    mBytes.append(entry.data(), take);
    mBytes.append("\r\n", 2);
}

void LogView::queue(QByteArray entry) {
    // The room is taken before the entry is queued: one that does not fit
    // throws here, inside the caller's command, and leaves no trace.
    makeRoom(entry.size() + 2);
    const qint64 bytes = entry.size() + 2;
    mPending.push_back({std::move(entry)});
    mPendingBytes += bytes;
}

void LogView::makeRoom(qint64 extra) {
    // One allocation for an entry and its line end: a huge entry must not be
    // copied twice. Small entries grow the store by an eighth, so appends stay
    // cheap on average while little room sits unused. A large store lives in
    // a mapping of its own, which the system grows without copying it. The
    // entries still to copy have their room already.
    const qint64 oldSize = mBytes.size() + mPendingBytes;
    const qint64 newSize = oldSize + extra;
    if (newSize > mBytes.capacity()) {
        mBytes.reserve(std::max<qint64>(newSize, oldSize + oldSize / 8 + 4096));
        runner::adviseLargePages(mBytes);
    }
}

void LogView::afterEntry() {
    // The first step runs at once, so an entry of ordinary size is all in
    // place when addEntry returns; only a large one leaves work behind.
    if (!takeIn(kStepBudgetNs))
        mTakeIn.start();
    updateScrollBars();
    // Not through moveCaret: the view follows the new lines down, never sideways.
    mAnchor = mCaret = mIndexed;
    mWantedColumn = 0;
    mDragging = false;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    repaintPromptly();
}

bool LogView::takeIn(qint64 budgetNs) {
    QElapsedTimer clock;
    clock.start();
    try {
        do {
            // Lines are found as soon as their bytes are in, so the view shows
            // the entry growing rather than waiting for its last byte.
            if (mIndexed < mBytes.size())
                indexStep();
            else if (!mPending.empty())
                copyStep();
            else
                return true;
        } while (clock.nsecsElapsed() < budgetNs);
    } catch (const std::bad_alloc&) {
        // The line index could not grow: the text whose lines are not known
        // yet goes, like an entry too large to take, and the log goes on.
        dropUnindexed();
        emit outOfMemory();
        return true;
    }
    return !isIndexing();
}

void LogView::dropUnindexed() {
    mPending.clear();
    mPendingBytes = 0;
    mBytes.truncate(mLineStarts.back());
    mIndexed = mLineStarts.back();
}

void LogView::takeInStep() {
    // The view keeps following the end only if the user left it there, and
    // the caret only if it still waits at the end of the known text.
    QScrollBar* bar = verticalScrollBar();
    const bool viewAtEnd = bar->value() == bar->maximum();
    const bool caretAtEnd = mAnchor == mIndexed && mCaret == mIndexed;
    const bool done = takeIn(kStepBudgetNs);
    updateScrollBars();
    if (caretAtEnd)
        mAnchor = mCaret = mIndexed;
    if (viewAtEnd)
        bar->setValue(bar->maximum());
    repaintPromptly();
    if (done) {
        mTakeIn.stop();
        emit indexingFinished();
    }
}

void LogView::copyStep() const {
    PendingEntry& entry = mPending.front();
    const qsizetype left = entry.text.size() - entry.copied;
    const char* from = entry.text.constData() + entry.copied;
    qsizetype take = std::min(left, kStepBytes);
    // A step never ends between CR and LF, so the last known line never shows
    // a CR that turns out to be part of a line end. The zero byte that cuts
    // the entry is looked for after that, since it may be the byte taken on.
    while (take > 0 && take < left && from[take - 1] == '\r')
        ++take;
    const void* zero = take > 0 ? std::memchr(from, 0, size_t(take)) : nullptr;
    if (zero)
        take = static_cast<const char*>(zero) - from;
    mBytes.append(from, take);
    entry.copied += take;
    if (zero || entry.copied == entry.text.size()) {
        mBytes.append("\r\n", 2);
        mPendingBytes -= entry.text.size() + 2;
        mPending.pop_front();
    }
}

void LogView::finishCopying() const {
    while (!mPending.empty())
        copyStep();
}

void LogView::clear() {
    mTakeIn.stop();
    mPending.clear();
    mPendingBytes = 0;
    mBytes = QByteArray();
    mLineStarts.assign(1, 0);
    mLineStarts.shrink_to_fit();
    mIndexed = 0;
    mLongestClosed = 0;
    mAnchor = mCaret = 0;
    mWantedColumn = 0;
    mDragging = false;
    updateScrollBars();
    viewport()->update();
}

void LogView::repaintPromptly() {
    // Entries are often added while the GUI thread is blocked between the
    // steps of a network exchange, so the log must paint before addEntry
    // returns instead of waiting for the event loop. A synchronous paint per
    // entry, though, costs far more than the append itself when thousands of
    // entries come in a burst. So paint at once when the screen is more than
    // a frame old, and otherwise leave it to one coalesced update: the screen
    // lags the log by at most one frame while entries keep coming. A caller
    // that blocks right after a quick run of entries calls flush() first.
    if (!mSinceLastPaint.isValid() || mSinceLastPaint.elapsed() >= kRepaintIntervalMs) {
        viewport()->repaint();
        // The thumb shows where the view is; keep it current in a busy spell too.
        verticalScrollBar()->repaint();
    } else {
        mPaintPending = true;
        viewport()->update();
    }
}

void LogView::flush() {
    if (mPaintPending) {
        viewport()->repaint();
        verticalScrollBar()->repaint();
    }
}

void LogView::indexStep() {
    const char* base = mBytes.constData();
    const qint64 size = mBytes.size();
    qint64 to = std::min<qint64>(size, mIndexed + kStepBytes);
    // Never between CR and LF (see copyStep).
    while (to < size && base[to - 1] == '\r')
        ++to;
    qint64 at = mIndexed;
    while (at < to) {
        const void* hit = std::memchr(base + at, '\n', size_t(to - at));
        if (!hit)
            break;
        const qint64 lf = static_cast<const char*>(hit) - base;
        const qint64 start = mLineStarts.back();
        const qint64 textEnd = (lf > start && base[lf - 1] == '\r') ? lf - 1 : lf;
        mLineStarts.push_back(lf + 1); // may throw: nothing before it has changed
        mLongestClosed = std::max(mLongestClosed, textEnd - start);
        at = lf + 1;
        mIndexed = at;
    }
    mIndexed = to;
}

qint64 LogView::longestLineLength() const {
    // The last known line may still grow; its text never ends in a CR that
    // belongs to a line end (see copyStep).
    return std::max(mLongestClosed, mIndexed - mLineStarts.back());
}

qint64 LogView::lineOf(qint64 position) const {
    auto it = std::upper_bound(mLineStarts.begin(), mLineStarts.end(), position);
    return qint64(it - mLineStarts.begin()) - 1;
}

qint64 LogView::lineEnd(qint64 line) const {
    if (line + 1 >= lineCount())
        return mIndexed;
    const qint64 lf = mLineStarts[size_t(line + 1)] - 1;
    return (lf > mLineStarts[size_t(line)] && mBytes.at(lf - 1) == '\r') ? lf - 1 : lf;
}

QByteArray LogView::lineBytes(qint64 line) const {
    if (line < 0 || line >= lineCount())
        return {};
    const qint64 start = mLineStarts[size_t(line)];
    return mBytes.mid(start, lineEnd(line) - start);
}

qint64 LogView::clampPosition(qint64 position) const {
    position = std::clamp<qint64>(position, 0, mIndexed);
    return std::min(position, lineEnd(lineOf(position)));
}

void LogView::updateMetrics() {
    const QFont& f = font();
    const QFontMetrics fm(f);
    mCellWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
    mLineHeight = std::max(1, fm.lineSpacing());
    mAscent = fm.ascent();

    // Glyphs are looked up once per byte value and placed by column, which
    // keeps painting free of text shaping and every cell exactly one column.
    mRawFont = QRawFont::fromFont(f);
    const auto glyphOf = [this](char16_t c) -> quint32 {
        const QList<quint32> g = mRawFont.glyphIndexesForString(QString(QChar(c)));
        return g.isEmpty() ? 0 : g.front();
    };
    quint32 substitute = glyphOf(u'\u00B7');
    if (substitute == 0)
        substitute = glyphOf(u'?');
    for (int b = 0; b < 256; ++b) {
        const bool control = b < 0x20 || (b >= 0x7F && b < 0xA0);
        if (b == '\t' || b == ' ' || b == 0xA0) {
            mGlyphs[size_t(b)] = 0;
        } else if (control) {
            mGlyphs[size_t(b)] = substitute;
        } else {
            const quint32 g = glyphOf(char16_t(b));
            mGlyphs[size_t(b)] = g ? g : substitute;
        }
    }
}

int LogView::visibleLines() const {
    return std::max(1, (viewport()->height() - kMargin) / mLineHeight);
}

int LogView::visibleColumns() const {
    return std::max(1, (viewport()->width() - kMargin) / mCellWidth);
}

void LogView::updateScrollBars() {
    // Both bars count in lines and columns, not pixels, so even a log of many
    // gigabytes keeps its ranges within an int.
    QScrollBar* v = verticalScrollBar();
    const int rows = visibleLines();
    v->setRange(0, clampToInt(lineCount() - rows));
    v->setPageStep(rows);
    v->setSingleStep(1);

    QScrollBar* h = horizontalScrollBar();
    const int cols = visibleColumns();
    // One more column than the longest line, so the caret after it shows too.
    h->setRange(0, clampToInt(longestLineLength() + 1 - cols));
    h->setPageStep(cols);
    h->setSingleStep(1);
}

qint64 LogView::firstVisibleLine() const {
    return verticalScrollBar()->value();
}

qint64 LogView::firstVisibleColumn() const {
    return horizontalScrollBar()->value();
}

bool LogView::isScrolledToEnd() const {
    return verticalScrollBar()->value() == verticalScrollBar()->maximum() &&
           firstVisibleLine() + visibleLines() >= lineCount();
}

QRect LogView::cellRect(qint64 line, qint64 column) const {
    const qint64 x = kMargin + (column - firstVisibleColumn()) * mCellWidth;
    const qint64 y = kMargin + (line - firstVisibleLine()) * mLineHeight;
    return QRect(int(std::clamp<qint64>(x, INT_MIN / 2, INT_MAX / 2)),
                 int(std::clamp<qint64>(y, INT_MIN / 2, INT_MAX / 2)), mCellWidth, mLineHeight);
}

qint64 LogView::hitTest(const QPoint& p, bool nearestEdge) const {
    const int y = p.y() - kMargin;
    const qint64 row = y < 0 ? -1 - (-1 - y) / mLineHeight : y / mLineHeight;
    const qint64 line = std::clamp<qint64>(firstVisibleLine() + row, 0, lineCount() - 1);
    int x = p.x() - kMargin;
    if (nearestEdge)
        x += mCellWidth / 2;
    const qint64 cell = x < 0 ? -1 - (-1 - x) / mCellWidth : x / mCellWidth;
    const qint64 start = mLineStarts[size_t(line)];
    const qint64 column = std::clamp<qint64>(firstVisibleColumn() + cell, 0, lineEnd(line) - start);
    return start + column;
}

qint64 LogView::positionAt(const QPoint& viewportPoint) const {
    return hitTest(viewportPoint, true);
}

void LogView::setSelection(qint64 anchor, qint64 caret) {
    mAnchor = clampPosition(anchor);
    moveCaret(caret, true);
}

void LogView::selectAll() {
    // The whole text, also the part whose lines are not known yet.
    mAnchor = 0;
    mCaret = bytes().size();
    viewport()->update();
    copyToSelectionClipboard();
}

QByteArray LogView::selectedBytes() const {
    const qint64 from = std::min(mAnchor, mCaret);
    const qint64 to = std::max(mAnchor, mCaret);
    return bytes().mid(from, to - from);
}

void LogView::copy() const {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(QString::fromLatin1(selectedBytes()));
}

void LogView::copyToSelectionClipboard() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(QString::fromLatin1(selectedBytes()), QClipboard::Selection);
}

void LogView::moveCaret(qint64 position, bool keepAnchor, bool keepColumn) {
    mCaret = clampPosition(position);
    if (!keepAnchor)
        mAnchor = mCaret;
    if (!keepColumn)
        mWantedColumn = mCaret - mLineStarts[size_t(lineOf(mCaret))];
    ensureCaretVisible();
    viewport()->update();
}

void LogView::ensureCaretVisible() {
    const qint64 line = lineOf(mCaret);
    const qint64 column = mCaret - mLineStarts[size_t(line)];
    QScrollBar* v = verticalScrollBar();
    if (line < v->value())
        v->setValue(clampToInt(line));
    else if (line >= v->value() + visibleLines())
        v->setValue(clampToInt(line - visibleLines() + 1));
    QScrollBar* h = horizontalScrollBar();
    if (column < h->value())
        h->setValue(clampToInt(column));
    else if (column >= h->value() + visibleColumns())
        h->setValue(clampToInt(column - visibleColumns() + 1));
}

void LogView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), kBackColor);

    const qint64 first = firstVisibleLine();
    const qint64 rows = (viewport()->height() - kMargin + mLineHeight - 1) / mLineHeight;
    const qint64 last = std::min(lineCount() - 1, first + std::max<qint64>(rows, 1) - 1);
    const qint64 firstColumn = firstVisibleColumn();
    const qint64 columns = (viewport()->width() - kMargin + mCellWidth - 1) / mCellWidth;
    const qint64 selFrom = std::min(mAnchor, mCaret);
    const qint64 selTo = std::max(mAnchor, mCaret);
    const char* base = mBytes.constData();

    QList<quint32> plainGlyphs, selectedGlyphs;
    QList<QPointF> plainAt, selectedAt;
    for (qint64 line = first; line <= last; ++line) {
        const qint64 start = mLineStarts[size_t(line)];
        const qint64 end = lineEnd(line);
        const qint64 next = line + 1 < lineCount() ? mLineStarts[size_t(line + 1)] : end;
        const int top = kMargin + int(line - first) * mLineHeight;

        if (selFrom < selTo) {
            const qint64 a = std::max(selFrom, start) - start;
            qint64 b = std::min(selTo, end) - start;
            // A selected line end shows as one more highlighted cell.
            if (next > end && selFrom <= end && selTo > end)
                b = end - start + 1;
            const qint64 left = std::max(a, firstColumn) - firstColumn;
            const qint64 right = std::min(b, firstColumn + columns) - firstColumn;
            if (right > left)
                painter.fillRect(kMargin + int(left) * mCellWidth, top,
                                 int(right - left) * mCellWidth, mLineHeight, kTextColor);
        }

        const qint64 from = start + firstColumn;
        const qint64 to = std::min(end, from + columns);
        const qreal baseline = top + mAscent;
        for (qint64 at = from; at < to; ++at) {
            const quint32 glyph = mGlyphs[uchar(base[at])];
            if (glyph == 0)
                continue;
            const QPointF point(kMargin + qreal(at - from) * mCellWidth, baseline);
            if (at >= selFrom && at < selTo) {
                selectedGlyphs.append(glyph);
                selectedAt.append(point);
            } else {
                plainGlyphs.append(glyph);
                plainAt.append(point);
            }
        }
    }

    QGlyphRun run;
    run.setRawFont(mRawFont);
    if (!plainGlyphs.isEmpty()) {
        run.setGlyphIndexes(plainGlyphs);
        run.setPositions(plainAt);
        painter.setPen(kTextColor);
        painter.drawGlyphRun(QPointF(), run);
    }
    if (!selectedGlyphs.isEmpty()) {
        run.setGlyphIndexes(selectedGlyphs);
        run.setPositions(selectedAt);
        painter.setPen(kBackColor);
        painter.drawGlyphRun(QPointF(), run);
    }

    if (hasFocus()) {
        const qint64 line = lineOf(mCaret);
        if (line >= first && line <= last) {
            const QRect cell = cellRect(line, mCaret - mLineStarts[size_t(line)]);
            if (cell.right() >= 0 && cell.left() < viewport()->width())
                painter.fillRect(cell.left(), cell.top(), kCaretWidth, mLineHeight,
                                 hasSelection() ? kBackColor : kTextColor);
        }
    }

    mSinceLastPaint.start();
    mPaintPending = false;
    emit painted(last);
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void LogView::scrollContentsBy(int, int) {
    viewport()->update();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        updateScrollBars();
        viewport()->update();
    }
}

bool LogView::event(QEvent* event) {
    // Copy and select-all belong to the log while it has the focus, even if
    // the window binds the same keys elsewhere. Function keys are left alone.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogView::keyPressEvent(QKeyEvent* event) {
    emit keyDown(event->key(), event->modifiers());

    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }

    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool wide = event->modifiers() & Qt::ControlModifier;
    const qint64 line = lineOf(mCaret);
    const qint64 start = mLineStarts[size_t(line)];
    const auto toLine = [&](qint64 target) {
        target = std::clamp<qint64>(target, 0, lineCount() - 1);
        const qint64 s = mLineStarts[size_t(target)];
        moveCaret(s + std::min(mWantedColumn, lineEnd(target) - s), extend, true);
    };

    switch (event->key()) {
    case Qt::Key_Left:
        if (mCaret > start)
            moveCaret(mCaret - 1, extend);
        else if (line > 0)
            moveCaret(lineEnd(line - 1), extend);
        else
            moveCaret(mCaret, extend);
        break;
    case Qt::Key_Right:
        if (mCaret < lineEnd(line))
            moveCaret(mCaret + 1, extend);
        else if (line + 1 < lineCount())
            moveCaret(mLineStarts[size_t(line + 1)], extend);
        else
            moveCaret(mCaret, extend);
        break;
    case Qt::Key_Up:
        toLine(line - 1);
        break;
    case Qt::Key_Down:
        toLine(line + 1);
        break;
    case Qt::Key_PageUp:
        verticalScrollBar()->setValue(verticalScrollBar()->value() - visibleLines());
        toLine(line - visibleLines());
        break;
    case Qt::Key_PageDown:
        verticalScrollBar()->setValue(verticalScrollBar()->value() + visibleLines());
        toLine(line + visibleLines());
        break;
    case Qt::Key_Home:
        moveCaret(wide ? 0 : start, extend);
        break;
    case Qt::Key_End:
        moveCaret(wide ? mIndexed : lineEnd(line), extend);
        break;
    default:
        // Function keys and everything else belong to whoever holds the log.
        event->ignore();
        return;
    }
    if (extend)
        copyToSelectionClipboard();
    event->accept();
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    mDragging = true;
    moveCaret(hitTest(event->position().toPoint(), true), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!mDragging || !(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past an edge scrolls there, through the caret.
    moveCaret(hitTest(event->position().toPoint(), true), true);
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && mDragging) {
        mDragging = false;
        copyToSelectionClipboard();
    }
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const qint64 at = hitTest(event->position().toPoint(), false);
    const qint64 line = lineOf(at);
    const qint64 start = mLineStarts[size_t(line)];
    const qint64 end = lineEnd(line);
    if (at >= end)
        return;
    const char* base = mBytes.constData();
    qint64 from = at;
    qint64 to = at + 1;
    if (isWordByte(uchar(base[at]))) {
        while (from > start && isWordByte(uchar(base[from - 1])))
            --from;
        while (to < end && isWordByte(uchar(base[to])))
            ++to;
    }
    mAnchor = from;
    moveCaret(to, true);
    mDragging = false;
    copyToSelectionClipboard();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    // Opened and left to the event loop: a run may end, or the window close,
    // while it is open.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copyAction = menu->addAction(tr("&Copy"), this, &LogView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu->addSeparator();
    QAction* allAction = menu->addAction(tr("Select &All"), this, &LogView::selectAll);
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(!mBytes.isEmpty() || !mPending.empty());
    menu->popup(event->globalPos());
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

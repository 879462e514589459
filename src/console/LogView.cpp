#include "console/LogView.h"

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
#include <new>
#include <utility>

namespace {

constexpr int Margin = 2; // pixels between the viewport's edge and the text
constexpr int CaretWidth = 2;
// A synchronous paint is worth it at most once per frame; see repaintPromptly.
constexpr qint64 RepaintIntervalMs = 16;
// A large entry is taken in by stretches of about this long between two
// turns of the event loop.
constexpr qint64 StepBudgetNs = 4'000'000;
const QColor TextColor(0, 255, 0);
const QColor BackColor(0, 0, 0);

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
    pal.setColor(QPalette::Base, BackColor);
    pal.setColor(QPalette::Window, BackColor);
    pal.setColor(QPalette::Text, TextColor);
    viewport()->setPalette(pal);
    viewport()->setAutoFillBackground(false);
    // Each paint covers the whole viewport with black first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);

    takeIn_.setInterval(0);
    connect(&takeIn_, &QTimer::timeout, this, &LogView::takeInStep);

    updateMetrics();
    updateScrollBars();
}

const QByteArray& LogView::bytes() {
    return store_.text();
}

bool LogView::isIndexing() const {
    return store_.isTakingIn();
}

qint64 LogView::indexBytes() const {
    return store_.indexBytes();
}

void LogView::addEntry(QByteArrayView entry) {
    // An entry that begins with a zero byte leaves the text as it is; the
    // caret, selection and view still go to the end as after any entry.
    store_.append(entry);
    afterEntry();
}

void LogView::addEntry(const QByteArray& entry) {
    store_.append(entry);
    afterEntry();
}

void LogView::afterEntry() {
    // The first step runs at once, so an entry of ordinary size is all in
    // place when addEntry returns; only a large one leaves work behind.
    if (!takeIn())
        takeIn_.start();
    updateScrollBars();
    // Not through moveCaret: the view follows the new lines down, never sideways.
    anchor_ = caret_ = store_.indexedSize();
    wantedColumn_ = 0;
    dragging_ = false;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    repaintPromptly();
}

bool LogView::takeIn() {
    switch (store_.takeIn(StepBudgetNs)) {
    case LogStore::Progress::Working:
        return false;
    case LogStore::Progress::Done:
        return true;
    case LogStore::Progress::OutOfMemory:
        emit outOfMemory();
        return true;
    }
    return true;
}

void LogView::takeInStep() {
    // The view keeps following the end only if the user left it there, and
    // the caret only if it still waits at the end of the known text.
    QScrollBar* bar = verticalScrollBar();
    const bool viewAtEnd = bar->value() == bar->maximum();
    const qint64 known = store_.indexedSize();
    const bool caretAtEnd = anchor_ == known && caret_ == known;
    const bool done = takeIn();
    updateScrollBars();
    if (caretAtEnd)
        anchor_ = caret_ = store_.indexedSize();
    if (viewAtEnd)
        bar->setValue(bar->maximum());
    repaintPromptly();
    if (done) {
        takeIn_.stop();
        emit indexingFinished();
    }
}

void LogView::clear() {
    takeIn_.stop();
    store_.clear();
    anchor_ = caret_ = 0;
    wantedColumn_ = 0;
    dragging_ = false;
    updateScrollBars();
    viewport()->update();
}

void LogView::repaintPromptly() {
    // Each entry shows on screen within a frame of being added, also in a
    // long run of entries that keeps the event loop from painting. A
    // synchronous paint per entry, though, costs far more than the append
    // itself when thousands of entries come in a burst. So paint at once when
    // the screen is more than a frame old, and otherwise leave it to one
    // coalesced update: the screen lags the log by at most one frame while
    // entries keep coming.
    if (!sinceLastPaint_.isValid() || sinceLastPaint_.elapsed() >= RepaintIntervalMs) {
        viewport()->repaint();
        // The thumb shows where the view is; keep it current in a busy spell too.
        verticalScrollBar()->repaint();
    } else {
        viewport()->update();
    }
}

qint64 LogView::longestLineLength() const {
    return store_.longestLineLength();
}

QByteArray LogView::lineBytes(qint64 line) const {
    return store_.lineBytes(line);
}

qint64 LogView::clampPosition(qint64 position) const {
    position = std::clamp<qint64>(position, 0, store_.indexedSize());
    return std::min(position, store_.lineEnd(store_.lineOf(position)));
}

void LogView::updateMetrics() {
    const QFont& f = font();
    const QFontMetrics fm(f);
    cellWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
    lineHeight_ = std::max(1, fm.lineSpacing());
    ascent_ = fm.ascent();

    // Glyphs are looked up once per byte value and placed by column, which
    // keeps painting free of text shaping and every cell exactly one column.
    rawFont_ = QRawFont::fromFont(f);
    const auto glyphOf = [this](char16_t c) -> quint32 {
        const QList<quint32> g = rawFont_.glyphIndexesForString(QString(QChar(c)));
        return g.isEmpty() ? 0 : g.front();
    };
    quint32 substitute = glyphOf(u'\u00B7');
    if (substitute == 0)
        substitute = glyphOf(u'?');
    for (int b = 0; b < 256; ++b) {
        const bool control = b < 0x20 || (b >= 0x7F && b < 0xA0);
        if (b == '\t' || b == ' ' || b == 0xA0) {
            glyphs_[size_t(b)] = 0;
        } else if (control) {
            glyphs_[size_t(b)] = substitute;
        } else {
            const quint32 g = glyphOf(char16_t(b));
            glyphs_[size_t(b)] = g ? g : substitute;
        }
    }
}

int LogView::visibleLines() const {
    return std::max(1, (viewport()->height() - Margin) / lineHeight_);
}

int LogView::visibleColumns() const {
    return std::max(1, (viewport()->width() - Margin) / cellWidth_);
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
    const qint64 x = Margin + (column - firstVisibleColumn()) * cellWidth_;
    const qint64 y = Margin + (line - firstVisibleLine()) * lineHeight_;
    return QRect(int(std::clamp<qint64>(x, INT_MIN / 2, INT_MAX / 2)),
                 int(std::clamp<qint64>(y, INT_MIN / 2, INT_MAX / 2)), cellWidth_, lineHeight_);
}

qint64 LogView::hitTest(const QPoint& p, bool nearestEdge) const {
    const int y = p.y() - Margin;
    const qint64 row = y < 0 ? -1 - (-1 - y) / lineHeight_ : y / lineHeight_;
    const qint64 line = std::clamp<qint64>(firstVisibleLine() + row, 0, lineCount() - 1);
    int x = p.x() - Margin;
    if (nearestEdge)
        x += cellWidth_ / 2;
    const qint64 cell = x < 0 ? -1 - (-1 - x) / cellWidth_ : x / cellWidth_;
    const qint64 start = store_.lineStart(line);
    const qint64 column =
        std::clamp<qint64>(firstVisibleColumn() + cell, 0, store_.lineEnd(line) - start);
    return start + column;
}

qint64 LogView::positionAt(const QPoint& viewportPoint) const {
    return hitTest(viewportPoint, true);
}

void LogView::setSelection(qint64 anchor, qint64 caret) {
    anchor_ = clampPosition(anchor);
    moveCaret(caret, true);
}

void LogView::selectAll() {
    // The whole text, also the part whose lines are not known yet. Without
    // the memory to offer it as the selection, nothing is selected.
    const qint64 anchor = std::exchange(anchor_, 0);
    const qint64 caret = std::exchange(caret_, bytes().size());
    if (!copyToSelectionClipboard()) {
        anchor_ = anchor;
        caret_ = caret;
    }
    viewport()->update();
}

QByteArray LogView::selectedBytes() const {
    const qint64 from = std::min(anchor_, caret_);
    const qint64 to = std::max(anchor_, caret_);
    return store_.mid(from, to - from);
}

void LogView::copy() {
    copyToClipboard(QClipboard::Clipboard);
}

bool LogView::copyToSelectionClipboard() {
    return !QGuiApplication::clipboard()->supportsSelection() ||
           copyToClipboard(QClipboard::Selection);
}

bool LogView::copyToClipboard(QClipboard::Mode mode) {
    if (!hasSelection())
        return true;
    // As text the selection takes twice its size; a key or a menu asks for
    // it, with no command around to end, so the failure is told here.
    try {
        QGuiApplication::clipboard()->setText(QString::fromLatin1(selectedBytes()), mode);
        return true;
    } catch (const std::bad_alloc&) {
        emit outOfMemory();
        return false;
    }
}

void LogView::moveCaret(qint64 position, bool keepAnchor, bool keepColumn) {
    caret_ = clampPosition(position);
    if (!keepAnchor)
        anchor_ = caret_;
    if (!keepColumn)
        wantedColumn_ = caret_ - store_.lineStart(store_.lineOf(caret_));
    ensureCaretVisible();
    viewport()->update();
}

void LogView::ensureCaretVisible() {
    const qint64 line = store_.lineOf(caret_);
    const qint64 column = caret_ - store_.lineStart(line);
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
    painter.fillRect(event->rect(), BackColor);

    const qint64 first = firstVisibleLine();
    const qint64 rows = (viewport()->height() - Margin + lineHeight_ - 1) / lineHeight_;
    const qint64 last = std::min(lineCount() - 1, first + std::max<qint64>(rows, 1) - 1);
    const qint64 firstColumn = firstVisibleColumn();
    const qint64 columns = (viewport()->width() - Margin + cellWidth_ - 1) / cellWidth_;
    const qint64 selFrom = std::min(anchor_, caret_);
    const qint64 selTo = std::max(anchor_, caret_);
    const char* base = store_.indexedText().data();

    QList<quint32> plainGlyphs, selectedGlyphs;
    QList<QPointF> plainAt, selectedAt;
    for (qint64 line = first; line <= last; ++line) {
        const qint64 start = store_.lineStart(line);
        const qint64 end = store_.lineEnd(line);
        const qint64 next = line + 1 < lineCount() ? store_.lineStart(line + 1) : end;
        const int top = Margin + int(line - first) * lineHeight_;

        if (selFrom < selTo) {
            const qint64 a = std::max(selFrom, start) - start;
            qint64 b = std::min(selTo, end) - start;
            // A selected line end shows as one more highlighted cell.
            if (next > end && selFrom <= end && selTo > end)
                b = end - start + 1;
            const qint64 left = std::max(a, firstColumn) - firstColumn;
            const qint64 right = std::min(b, firstColumn + columns) - firstColumn;
            if (right > left)
                painter.fillRect(Margin + int(left) * cellWidth_, top,
                                 int(right - left) * cellWidth_, lineHeight_, TextColor);
        }

        const qint64 from = start + firstColumn;
        const qint64 to = std::min(end, from + columns);
        const qreal baseline = top + ascent_;
        for (qint64 at = from; at < to; ++at) {
            const quint32 glyph = glyphs_[uchar(base[at])];
            if (glyph == 0)
                continue;
            const QPointF point(Margin + qreal(at - from) * cellWidth_, baseline);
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
    run.setRawFont(rawFont_);
    if (!plainGlyphs.isEmpty()) {
        run.setGlyphIndexes(plainGlyphs);
        run.setPositions(plainAt);
        painter.setPen(TextColor);
        painter.drawGlyphRun(QPointF(), run);
    }
    if (!selectedGlyphs.isEmpty()) {
        run.setGlyphIndexes(selectedGlyphs);
        run.setPositions(selectedAt);
        painter.setPen(BackColor);
        painter.drawGlyphRun(QPointF(), run);
    }

    if (hasFocus()) {
        const qint64 line = store_.lineOf(caret_);
        if (line >= first && line <= last) {
            const QRect cell = cellRect(line, caret_ - store_.lineStart(line));
            if (cell.right() >= 0 && cell.left() < viewport()->width())
                painter.fillRect(cell.left(), cell.top(), CaretWidth, lineHeight_,
                                 hasSelection() ? BackColor : TextColor);
        }
    }

    sinceLastPaint_.start();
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
    const qint64 line = store_.lineOf(caret_);
    const qint64 start = store_.lineStart(line);
    const auto toLine = [&](qint64 target) {
        target = std::clamp<qint64>(target, 0, lineCount() - 1);
        const qint64 s = store_.lineStart(target);
        moveCaret(s + std::min(wantedColumn_, store_.lineEnd(target) - s), extend, true);
    };

    switch (event->key()) {
    case Qt::Key_Left:
        if (caret_ > start)
            moveCaret(caret_ - 1, extend);
        else if (line > 0)
            moveCaret(store_.lineEnd(line - 1), extend);
        else
            moveCaret(caret_, extend);
        break;
    case Qt::Key_Right:
        if (caret_ < store_.lineEnd(line))
            moveCaret(caret_ + 1, extend);
        else if (line + 1 < lineCount())
            moveCaret(store_.lineStart(line + 1), extend);
        else
            moveCaret(caret_, extend);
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
        moveCaret(wide ? store_.indexedSize() : store_.lineEnd(line), extend);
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
    dragging_ = true;
    moveCaret(hitTest(event->position().toPoint(), true), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past an edge scrolls there, through the caret.
    moveCaret(hitTest(event->position().toPoint(), true), true);
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        copyToSelectionClipboard();
    }
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const qint64 at = hitTest(event->position().toPoint(), false);
    const qint64 line = store_.lineOf(at);
    const qint64 start = store_.lineStart(line);
    const qint64 end = store_.lineEnd(line);
    if (at >= end)
        return;
    const char* base = store_.indexedText().data();
    qint64 from = at;
    qint64 to = at + 1;
    if (isWordByte(uchar(base[at]))) {
        while (from > start && isWordByte(uchar(base[from - 1])))
            --from;
        while (to < end && isWordByte(uchar(base[to])))
            ++to;
    }
    anchor_ = from;
    moveCaret(to, true);
    dragging_ = false;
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
    allAction->setEnabled(!store_.isEmpty());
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

// The "log" suite: how the on-screen log copes with long bursts of entries
// and with huge single entries. Every timed case runs from the first call
// until the view has painted a screen that shows the log's last line, since
// the user sees nothing sooner.

#include "console/LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

constexpr qsizetype kHugeEntry = qsizetype(64) * 1024 * 1024;

struct Figures {
    bool ok = true;

    void report(const char* name, double value, const char* unit) {
        std::printf("%s %.3f %s\n", name, value, unit);
        std::fflush(stdout);
    }
    // A figure with an upper bound; missing it fails the suite.
    void bounded(const char* name, double value, const char* unit, double bound) {
        report(name, value, unit);
        if (value > bound) {
            std::fprintf(stderr, "%s: %.3f %s is above its bound of %.3f %s\n", name, value, unit,
                         bound, unit);
            ok = false;
        }
    }
};

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Tracks the last line each paint showed, so a case can wait for the paint
// that shows the end of the log.
class PaintWatch {
public:
    explicit PaintWatch(LogView& view) : mView(view) {
        QObject::connect(&view, &LogView::painted, [this](qint64 last) { mLastPainted = last; });
    }
    void forget() { mLastPainted = -1; }
    // Runs the event loop until a paint has shown the last line; false if
    // none came within a generous limit (a fault, not a slow result).
    bool waitForLastLine() {
        QElapsedTimer limit;
        limit.start();
        while (mLastPainted != mView.lineCount() - 1) {
            if (limit.elapsed() > 30000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

private:
    LogView& mView;
    qint64 mLastPainted = -1;
};

double ms(qint64 ns) {
    return double(ns) / 1e6;
}

void burstOfSmallEntries(LogView& view, PaintWatch& watch, Figures& fig) {
    constexpr int kEntries = 100000;
    constexpr int kSlice = 10000;
    std::vector<QByteArray> entries;
    entries.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i)
        entries.push_back(("[CLIENT] step " + QByteArray::number(i)).leftJustified(50, '.'));

    view.clear();
    QCoreApplication::processEvents();
    const qint64 rssBefore = residentBytes();
    watch.forget();

    QElapsedTimer total;
    total.start();
    qint64 firstSlice = 0;
    qint64 lastSliceStart = 0;
    for (int i = 0; i < kEntries; ++i) {
        if (i == kEntries - kSlice)
            lastSliceStart = total.nsecsElapsed();
        view.addEntry(entries[size_t(i)]);
        if (i == kSlice - 1)
            firstSlice = total.nsecsElapsed();
    }
    const qint64 lastSlice = total.nsecsElapsed() - lastSliceStart;
    if (!watch.waitForLastLine())
        fig.ok = false;
    const double seconds = double(total.nsecsElapsed()) / 1e9;

    fig.bounded("log.append_100k", seconds, "s", 1.0);
    fig.report("log.append_first10k", ms(firstSlice), "ms");
    fig.report("log.append_last10k", ms(lastSlice), "ms");
    fig.report("log.append_growth", double(lastSlice) / double(firstSlice), "ratio");

    const double lines = double(view.lineCount());
    fig.bounded("log.index_per_line_100k", double(view.indexBytes()) / lines, "B", 16.0);
    fig.report("log.store_slack_100k",
               100.0 * double(view.bytes().capacity() - view.bytes().size()) /
                   double(view.bytes().size()),
               "%");
    fig.report("log.rss_beyond_bytes_per_line_100k",
               double(residentBytes() - rssBefore - view.bytes().size()) / lines, "B");
}

// One huge entry, timed until the screen shows its end; half a second at most.
void timeHugeEntry(LogView& view, PaintWatch& watch, Figures& fig, const char* name,
                   const QByteArray& entry) {
    watch.forget();
    QElapsedTimer timer;
    timer.start();
    view.addEntry(entry);
    if (!watch.waitForLastLine())
        fig.ok = false;
    fig.bounded(name, double(timer.nsecsElapsed()) / 1e9, "s", 0.5);
}

void hugeEntryOfLines(LogView& view, PaintWatch& watch, Figures& fig) {
    view.clear();
    QCoreApplication::processEvents();
    const qint64 rssBefore = residentBytes();
    {
        QByteArray entry;
        entry.reserve(kHugeEntry);
        const QByteArray line =
            QByteArray("0123456789abcdefghijklmnopqrstuvwxyz").repeated(3).left(100) + "\r\n";
        while (entry.size() + line.size() <= kHugeEntry)
            entry.append(line);
        entry.append(QByteArray(kHugeEntry - entry.size(), 'z'));
        timeHugeEntry(view, watch, fig, "log.entry_64mib_lines", entry);
    }
    const double lines = double(view.lineCount());
    fig.bounded("log.index_per_line_64mib", double(view.indexBytes()) / lines, "B", 16.0);
    fig.report("log.rss_beyond_bytes_per_line_64mib",
               double(residentBytes() - rssBefore - view.bytes().size()) / lines, "B");

    // One screen of lines, painted from scratch: the cost of every frame.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    QElapsedTimer paint;
    paint.start();
    view.viewport()->repaint();
    fig.report("log.paint_full_screen", ms(paint.nsecsElapsed()), "ms");
}

void hugeSingleLine(LogView& view, PaintWatch& watch, Figures& fig) {
    view.clear();
    QCoreApplication::processEvents();
    {
        const QByteArray entry = QByteArray("The quick brown fox jumps over the lazy dog. ")
                                     .repeated(kHugeEntry / 45 + 1)
                                     .left(kHugeEntry);
        timeHugeEntry(view, watch, fig, "log.entry_64mib_one_line", entry);
    }

    QScrollBar* bar = view.horizontalScrollBar();
    watch.forget();
    QElapsedTimer timer;
    timer.start();
    bar->setValue(bar->maximum());
    if (!watch.waitForLastLine())
        fig.ok = false;
    fig.report("log.scroll_to_right_end", ms(timer.nsecsElapsed()), "ms");
    if (view.firstVisibleColumn() + view.visibleColumns() <= view.longestLineLength()) {
        std::fprintf(stderr, "log.scroll_to_right_end: the line's end is not on screen\n");
        fig.ok = false;
    }

    QElapsedTimer paint;
    paint.start();
    view.viewport()->repaint();
    fig.report("log.paint_right_end", ms(paint.nsecsElapsed()), "ms");
}

} // namespace

bool runLogSuite() {
    LogView view;
    view.resize(592, 353);
    view.show();
    while (!view.windowHandle() || !view.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    PaintWatch watch(view);
    Figures fig;

    burstOfSmallEntries(view, watch, fig);
    hugeEntryOfLines(view, watch, fig);
    hugeSingleLine(view, watch, fig);
    return fig.ok;
}

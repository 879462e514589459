// The "log" suite: how the on-screen log copes with long bursts of entries
// and with huge single entries. The 64 MiB cases run from the first call
// until the view has painted a screen that shows the log's last line, since
// the user sees nothing sooner. The 256 MiB cases, several rounds each, give
// the median of how long the window went without painting or answering while
// an entry that size came in, and of saving such a log next to a bare write.

#include "WindowDriver.h"

#include "app/MainWindow.h"
#include "console/LogFiles.h"
#include "console/LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr qsizetype HugeEntry = qsizetype(64) * 1024 * 1024;
constexpr qsizetype Body = qsizetype(256) * 1024 * 1024;
constexpr int Rounds = 5;

struct Figures {
    bool ok = true;

    void report(const char* name, double value, const char* unit) {
        std::printf("%s %.3f %s\n", name, value, unit);
        std::fflush(stdout);
    }
    // A figure with an upper bound; missing it fails the suite.
    void bounded(const char* name, double value, const char* unit, double bound) {
        std::printf("%s %.3f %s (bound %.3f %s, %s)\n", name, value, unit, bound, unit,
                    bench::verdict(value <= bound));
        std::fflush(stdout);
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
    explicit PaintWatch(LogView& view) : view_(view) {
        QObject::connect(&view, &LogView::painted, [this](qint64 last) { lastPainted_ = last; });
    }
    void forget() { lastPainted_ = -1; }
    // Runs the event loop until a paint has shown the last line; false if
    // none came within a generous limit (a fault, not a slow result).
    bool waitForLastLine() {
        QElapsedTimer limit;
        limit.start();
        while (view_.isIndexing() || lastPainted_ != view_.lineCount() - 1) {
            if (limit.elapsed() > 30000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

private:
    LogView& view_;
    qint64 lastPainted_ = -1;
};

double ms(qint64 ns) {
    return double(ns) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The peak of resident memory since the last reset, from /proc/self/status.
qint64 peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

void resetPeakResident() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// A text body of 64-byte lines, each ended by CR LF.
QByteArray bodyOfLines(qsizetype size) {
    QByteArray line = QByteArray("0123456789abcdefghijklmnopqrstuvwxyz").repeated(2).left(62);
    line += "\r\n";
    QByteArray body = line.repeated(size / line.size());
    body.append(QByteArray(size - body.size(), 'z'));
    return body;
}

QByteArray bodyOfOneLine(qsizetype size) {
    return QByteArray("The quick brown fox jumps over the lazy dog. ")
        .repeated(size / 45 + 1)
        .left(size);
}

// The longest stretch without a paint of the log, from a start until the
// entries are all taken in and a paint has shown the last line.
class PaintGaps {
public:
    explicit PaintGaps(LogView& view) : view_(view) {
        connection_ = QObject::connect(&view, &LogView::painted, [this](qint64 last) {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - lastPaint_);
            lastPaint_ = now;
            lastPainted_ = last;
        });
    }
    ~PaintGaps() { QObject::disconnect(connection_); }
    PaintGaps(const PaintGaps&) = delete;
    PaintGaps& operator=(const PaintGaps&) = delete;
    void start() {
        clock_.start();
        lastPaint_ = 0;
        longest_ = 0;
        lastPainted_ = -1;
    }
    // False if the log was not done within a generous limit (a fault).
    bool waitUntilDone() {
        while (view_.isIndexing() || lastPainted_ != view_.lineCount() - 1) {
            if (clock_.elapsed() > 60000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    double longestMs() const { return ms(longest_); }
    double elapsedS() const { return double(clock_.nsecsElapsed()) / 1e9; }
    qint64 elapsedNs() const { return clock_.nsecsElapsed(); }

private:
    LogView& view_;
    QMetaObject::Connection connection_;
    QElapsedTimer clock_;
    qint64 lastPaint_ = 0;
    qint64 longest_ = 0;
    qint64 lastPainted_ = -1;
};

void burstOfSmallEntries(LogView& view, PaintWatch& watch, Figures& fig) {
    constexpr int Entries = 100000;
    constexpr int Slice = 10000;
    std::vector<QByteArray> entries;
    entries.reserve(Entries);
    for (int i = 0; i < Entries; ++i)
        entries.push_back(("[CLIENT] step " + QByteArray::number(i)).leftJustified(50, '.'));

    view.clear();
    QCoreApplication::processEvents();
    const qint64 rssBefore = residentBytes();
    watch.forget();

    QElapsedTimer total;
    total.start();
    qint64 firstSlice = 0;
    qint64 lastSliceStart = 0;
    for (int i = 0; i < Entries; ++i) {
        if (i == Entries - Slice)
            lastSliceStart = total.nsecsElapsed();
        view.addEntry(entries[size_t(i)]);
        if (i == Slice - 1)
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
        entry.reserve(HugeEntry);
        const QByteArray line =
            QByteArray("0123456789abcdefghijklmnopqrstuvwxyz").repeated(3).left(100) + "\r\n";
        while (entry.size() + line.size() <= HugeEntry)
            entry.append(line);
        entry.append(QByteArray(HugeEntry - entry.size(), 'z'));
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
                                     .repeated(HugeEntry / 45 + 1)
                                     .left(HugeEntry);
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

// A 256 MiB entry added with addEntry, several rounds: the longest time the
// view went without painting (bound 100 ms), the time until the whole entry
// was in and its end on screen, and how far resident memory rose beyond the
// entry the caller holds (the log should hold it once: its bytes and index).
void hugeEntryRounds(LogView& view, Figures& fig, const char* name, const QByteArray& entry) {
    PaintGaps gaps(view);
    std::vector<double> longest, answer, done, rise;
    for (int round = 0; round < Rounds; ++round) {
        view.clear();
        QCoreApplication::processEvents();
        const qint64 before = residentBytes();
        resetPeakResident();
        std::optional<qint64> answeredAt;
        QTimer::singleShot(0, &view, [&] { answeredAt = gaps.elapsedNs(); });
        gaps.start();
        view.addEntry(entry);
        if (!gaps.waitUntilDone())
            fig.ok = false;
        longest.push_back(gaps.longestMs());
        // The timer fires once the window takes events again; should it
        // not have, there is no time to show, and that is a fault.
        if (answeredAt)
            answer.push_back(ms(*answeredAt));
        else
            fig.ok = false;
        done.push_back(gaps.elapsedS());
        rise.push_back(double(peakResidentBytes() - before) / double(entry.size()));
        if (view.bytes().size() != entry.size() + 2) {
            std::fprintf(stderr, "%s: the log does not hold the entry\n", name);
            fig.ok = false;
        }
    }
    const QByteArray prefix = QByteArray("log.") + name;
    fig.bounded((prefix + ".longest_paint_gap").constData(), median(longest), "ms", 100.0);
    fig.report((prefix + ".longest_paint_gap_worst_round").constData(),
               *std::max_element(longest.begin(), longest.end()), "ms");
    if (!answer.empty())
        fig.report((prefix + ".call_to_answer").constData(), median(answer), "ms");
    fig.report((prefix + ".until_all_shown").constData(), median(done), "s");
    fig.bounded((prefix + ".peak_rise_per_entry_byte").constData(), median(rise), "x", 1.25);
    view.clear();
}

// F5 on a held 256 MiB text body in the real window: from the key to the
// window handling the next event (a zero timer set before the key).
void printHeldBody(Figures& fig, const QByteArray& body) {
    // The window holds a body only from a run: one against a loopback server
    // that answers with it.
    bench::LoopbackServer server(body);
    bench::CaseFiles files;
    if (!server.port() || !files.write(server.url(), {})) {
        std::fprintf(stderr, "log.f5_256mib: cannot start the server or write the files\n");
        fig.ok = false;
        return;
    }
    const std::unique_ptr<MainWindow> window = bench::openWindow(files, false);
    MainWindow& form = *window;
    while (!form.windowHandle() || !form.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    bench::clickAndWaitForEnd(form);
    if (form.dumpSize() != body.size()) {
        std::fprintf(stderr, "log.f5_256mib: the window does not hold the body\n");
        fig.ok = false;
        return;
    }

    std::vector<double> answer, done;
    for (int round = 0; round < Rounds; ++round) {
        form.clearLog();
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        bool answered = false;
        qint64 answeredAt = 0;
        QTimer::singleShot(0, &form, [&] {
            answeredAt = clock.nsecsElapsed();
            answered = true;
        });
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
        clock.start();
        QApplication::sendEvent(form.logView(), &press);
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        answer.push_back(double(answeredAt) / 1e9);
        while (form.logView()->isIndexing())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        done.push_back(double(clock.nsecsElapsed()) / 1e9);
        if (!form.logView()->bytes().endsWith(body.right(100) + "\r\n")) {
            std::fprintf(stderr, "log.f5_256mib: the body is not at the log's end\n");
            fig.ok = false;
        }
    }
    fig.bounded("log.f5_256mib.key_to_answer", median(answer), "s", 0.4);
    fig.report("log.f5_256mib.key_to_answer_worst_round",
               *std::max_element(answer.begin(), answer.end()), "s");
    fig.report("log.f5_256mib.until_all_in", median(done), "s");
}

// The plain way to write the same bytes: create, one write(), close.
bool writeOnce(const QString& name, QByteArrayView bytes) {
    const int fd =
        ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool whole = ::write(fd, bytes.data(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && whole;
}

// "Save to log(text)" of a 256 MiB log next to one write() of its bytes, in
// turns, each into a new file of a fresh folder; bound 1.1 times the write,
// as the median of the rounds' ratios.
// Each turn starts with nothing of the folder's file system left to write
// back, so neither pays for the other's bytes; a first pair warms up.
void saveHugeLog(LogView& view, Figures& fig, const QByteArray& body) {
    constexpr int SaveRounds = 15;
    view.clear();
    view.addEntry(body);
    while (view.isIndexing())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const QByteArray& text = view.bytes();
    QTemporaryDir dir(QStringLiteral("./quorvane-bench-XXXXXX"));
    const int dirFd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_CLOEXEC);
    std::vector<double> save, write;
    for (int round = -1; round < SaveRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (round + turn) % 2 == 0;
            const QString name =
                dir.filePath(QStringLiteral("log_%1_%2.txt").arg(round + 1).arg(turn));
            ::syncfs(dirFd);
            QElapsedTimer clock;
            clock.start();
            if (ours)
                console::writeLogFile(name, text);
            else if (!writeOnce(name, text))
                fig.ok = false;
            if (round >= 0)
                (ours ? save : write).push_back(double(clock.nsecsElapsed()) / 1e9);
            if (QFileInfo(name).size() != text.size())
                fig.ok = false;
            QFile::remove(name);
        }
    }
    ::close(dirFd);
    fig.report("log.save_256mib", median(save), "s");
    fig.report("log.write_256mib", median(write), "s");
    // Each round's two turns ran side by side, in the same weather on a shared
    // machine; the median of their ratios is the steadier comparison.
    std::vector<double> ratios;
    for (size_t i = 0; i < save.size(); ++i)
        ratios.push_back(save[i] / write[i]);
    fig.bounded("log.save_256mib_per_write", median(ratios), "x", 1.1);
    view.clear();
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
    {
        const QByteArray lines = bodyOfLines(Body);
        hugeEntryRounds(view, fig, "entry_256mib_lines", lines);
        saveHugeLog(view, fig, lines);
        printHeldBody(fig, lines);
    }
    hugeEntryRounds(view, fig, "entry_256mib_one_line", bodyOfOneLine(Body));
    return fig.ok;
}

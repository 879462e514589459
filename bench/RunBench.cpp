// The "run" suite: "Try to POST" on the real window, from the click to the
// run's end, as the user sees it.
//
//   quorvane-bench run [--rounds N] [--runs N] [case...]
//
// Cases (all of them when none is named):
//   answer  a 1 MiB POST answered with 256 MiB, against the job alone (no
//           window) in the same rounds; curl's time printed beside
//   lines   a 256 MiB BODY file of 64-byte lines, against curl sending it
//   line    a 256 MiB BODY file of one line, against curl sending it
//   small   a TRACE and a POST of a few bytes, --runs times (300 by default):
//           the click-to-end median, then where that time goes
// Large cases take the median of --rounds rounds (7 by default) after one
// round of warming up; each round has a fresh window, shown offscreen, whose
// first activation has run. Peak memory is the process's peak during the run
// above what it held at the click (the kernel's peak is reset at each click).
// "Longest stall" is the longest time the window's event loop did not get to
// run during the run: the largest gap between the firings of a 5 ms timer.
// Its bound holds for every round, the worst included.

#include "BenchSupport.h"
#include "WindowDriver.h"

#include "app/MainWindow.h"
#include "app/PostRunner.h"
#include "console/LogView.h"
#include "runner/SettingFiles.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using bench::Clock;
using bench::lastLine;
using bench::median;
using bench::MiB;
using bench::mib;
using bench::msBetween;
using bench::openWindow;
using bench::verdict;
using SettingFiles = bench::CaseFiles;

namespace {

// The bounds.
constexpr double AnswerTimeBound = 1.2; // window against the job alone
constexpr qint64 SlackMiB = 64;         // memory beyond the answer's bytes
constexpr double BodyTimeBound = 1.0;   // window against curl's whole command
constexpr double BodyMemoryBound = 2.1; // peak rise against the body file's size
constexpr double StallBoundMs = 100;    // the window repaints within this
constexpr double SmallBoundMs = 10;     // click to end of a small run

constexpr qint64 LargeBytes = 256 * MiB;

struct Options {
    int rounds = 7;
    int runs = 300;
    QStringList cases;
};

bool parseOptions(const QStringList& args, Options& options) {
    const QStringList known = {QStringLiteral("answer"), QStringLiteral("lines"),
                               QStringLiteral("line"), QStringLiteral("small")};
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg.startsWith(QLatin1String("--"))) {
            if (!bench::takeCountOption(
                    args, i, {{"--rounds", &options.rounds}, {"--runs", &options.runs}})) {
                std::fprintf(stderr, "run: %s is unknown or wants a whole number above 0\n",
                             qPrintable(arg));
                return false;
            }
        } else if (known.contains(arg)) {
            options.cases.append(arg);
        } else {
            std::fprintf(stderr, "run: unknown case or option %s\n", qPrintable(arg));
            return false;
        }
    }
    if (options.cases.isEmpty())
        options.cases = known;
    return true;
}

struct ClickFigures {
    double seconds = 0;                 // click to postRunFinished
    std::optional<double> shownSeconds; // click to the first paint after the end, if one came
    double stallMs = 0;                 // longest gap of the 5 ms timer
    double paintGapMs = 0;              // longest gap between paints of the log
    int paints = 0;
    double peakRiseMiB = 0;
    QByteArray lastEntry; // the log's last line after the run
};

// An entry's first bytes, fit for one line of output.
QByteArray shown(const QByteArray& entry) {
    QByteArray text = entry.left(44);
    for (char& c : text)
        if (uchar(c) < 0x20)
            c = ' ';
    return entry.size() > text.size() ? text + "..." : text;
}

// Presses "Try to POST" and lets the event loop run until the run has ended
// and the log has painted its last entry.
ClickFigures clickAndWait(MainWindow& form, Clock::time_point* clickReturned = nullptr) {
    ClickFigures figures;
    QEventLoop loop;
    QObject watch; // the connections below end with it
    bool finished = false;
    std::optional<Clock::time_point> end;
    Clock::time_point start, lastTick, lastPaint;

    QObject::connect(&form, &MainWindow::postRunFinished, &watch, [&] {
        end = Clock::now();
        finished = true;
        loop.quit();
    });
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &watch, [&] {
        // Once the run has ended, the gap still open is closed at the end
        // (below): the end often comes in the same batch of events as the
        // stall's cause, before this timer gets its turn.
        if (end)
            return;
        const Clock::time_point now = Clock::now();
        figures.stallMs = std::max(figures.stallMs, msBetween(lastTick, now));
        lastTick = now;
    });
    QObject::connect(form.logView(), &LogView::painted, &watch, [&](qint64) {
        const Clock::time_point now = Clock::now();
        ++figures.paints;
        figures.paintGapMs = std::max(figures.paintGapMs, msBetween(lastPaint, now));
        lastPaint = now;
        // The run's last entry on screen: the first paint once the run has
        // ended. The log's text is not read here: reading it while a huge
        // entry is still being taken in would finish that work at once and
        // cause the very stall this measures.
        if (!figures.shownSeconds && finished) {
            figures.shownSeconds = msBetween(start, now) / 1000;
            loop.quit();
        }
    });

    static bool peakWarned = false;
    if (!bench::resetPeak() && !std::exchange(peakWarned, true))
        std::printf("run: the kernel's peak cannot be reset; peak figures include earlier "
                    "rounds\n");
    const qint64 rssBefore = bench::statusKiB("VmRSS");
    start = lastTick = lastPaint = Clock::now();
    tick.start();
    form.sendButton()->click();
    if (clickReturned)
        *clickReturned = Clock::now();
    if (!finished)
        loop.exec();
    const qint64 hwm = bench::statusKiB("VmHWM");
    figures.stallMs = std::max(figures.stallMs, msBetween(lastTick, *end));
    figures.seconds = msBetween(start, *end) / 1000;
    figures.peakRiseMiB = mib(hwm - rssBefore);
    // The last entry may not be on screen yet: wait for its paint.
    if (!figures.shownSeconds) {
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec();
    }
    figures.lastEntry = lastLine(*form.logView());
    return figures;
}

// A time that may not have been measured: never printed as a number then.
QString shownText(const std::optional<double>& seconds) {
    return seconds ? QString::asprintf("%.3f s", *seconds) : QStringLiteral("not painted");
}

QString shownMedian(const std::vector<double>& seconds) {
    return seconds.empty()
               ? QStringLiteral("not painted in any round")
               : QString::asprintf("%.3f s, median of %zu rounds", median(seconds), seconds.size());
}

void printRound(const char* name, int round, const char* who, double seconds,
                const QString& extra = {}) {
    std::printf("run.%s.round %d %s %.3f s%s%s\n", name, round, who, seconds,
                extra.isEmpty() ? "" : " ", qPrintable(extra));
    std::fflush(stdout);
}

// --- a: a large answer --------------------------------------------------------

bool largeAnswer(const Options& options, const QString& curl) {
    bench::LoopbackServer server(LargeBytes);
    SettingFiles files;
    const QString bodyPath = files.dir.filePath(QStringLiteral("body.bin"));
    if (!server.port() || !bench::writeFile(bodyPath, QByteArray(MiB, 'b')) ||
        !files.write(server.url(), {}, bodyPath)) {
        std::fprintf(stderr, "run.answer: cannot start the server or write the files\n");
        return false;
    }
    std::printf("run.answer: a 1 MiB POST answered with 256 MiB, tracing off\n");
    bool ok = true;
    std::vector<double> window, shown, job, curlTotal, peaks, stalls;
    for (int round = 0; round <= options.rounds; ++round) {
        auto windowRound = [&] {
            std::unique_ptr<MainWindow> form = openWindow(files, false);
            const ClickFigures f = clickAndWait(*form);
            const bool held =
                form->dumpSize() == LargeBytes && f.lastEntry.startsWith("[CLIENT] dump success");
            if (!held) {
                std::fprintf(stderr, "run.answer: round %d: the window did not hold the answer\n",
                             round);
                ok = false;
            }
            window.push_back(f.seconds);
            if (f.shownSeconds)
                shown.push_back(*f.shownSeconds);
            peaks.push_back(f.peakRiseMiB);
            stalls.push_back(f.stallMs);
            printRound("answer", round, "window", f.seconds,
                       QString::asprintf("(last entry shown %s, peak +%.1f MiB, "
                                         "longest stall %.1f ms)",
                                         qPrintable(shownText(f.shownSeconds)), f.peakRiseMiB,
                                         f.stallMs));
        };
        auto jobRound = [&] {
            runner::RunInput input;
            input.urlPath = files.url;
            input.headerPath = files.headers;
            input.bodyPath = files.body;
            input.tracing = false;
            const bench::JobRun run = bench::runJob(std::move(input));
            if (run.result.body.size() != LargeBytes) {
                std::fprintf(stderr, "run.answer: round %d: the job did not hold the answer\n",
                             round);
                ok = false;
            }
            job.push_back(run.seconds);
            printRound("answer", round, "job alone", run.seconds);
        };
        auto curlRound = [&] {
            const bench::CurlRun run = bench::runCurl(curl, bodyPath, server.url());
            if (!run.ok || run.downloaded != LargeBytes) {
                std::fprintf(stderr, "run.answer: round %d: curl failed\n", round);
                ok = false;
                return;
            }
            curlTotal.push_back(run.totalSeconds);
            printRound("answer", round, "curl", run.totalSeconds,
                       QString::asprintf("(command %.3f s)", run.wallSeconds));
        };
        // Turns alternate who goes first.
        if (round % 2) {
            jobRound();
            windowRound();
        } else {
            windowRound();
            jobRound();
        }
        if (!curl.isEmpty())
            curlRound();
        if (round == 0) {
            std::printf("run.answer.round 0 was a warm-up and is not counted\n");
            for (auto* list : {&window, &shown, &job, &curlTotal, &peaks, &stalls})
                list->clear();
        }
    }
    const double ratio = median(window) / median(job);
    const double peakBound = double(LargeBytes / MiB + SlackMiB);
    std::printf("run.answer.window_median %.3f s (last entry shown %s)\n", median(window),
                qPrintable(shownMedian(shown)));
    std::printf("run.answer.job_median %.3f s\n", median(job));
    if (!curlTotal.empty())
        std::printf("run.answer.curl_median %.3f s (time_total)\n", median(curlTotal));
    std::printf("run.answer.ratio_to_job %.2f x (bound %.2f x: %s)\n", ratio, AnswerTimeBound,
                verdict(ratio <= AnswerTimeBound));
    std::printf("run.answer.peak_rise_mib %.1f MiB (bound %.1f MiB = answer + %lld MiB: %s)\n",
                median(peaks), peakBound, static_cast<long long>(SlackMiB),
                verdict(median(peaks) <= peakBound));
    std::printf("run.answer.longest_stall %.1f ms median, %.1f ms highest (printed)\n",
                median(stalls), *std::max_element(stalls.begin(), stalls.end()));
    std::fflush(stdout);
    return ok && ratio <= AnswerTimeBound && median(peaks) <= peakBound;
}

// --- b: a large body ----------------------------------------------------------

void bodyAnatomy(const SettingFiles& files, const char* name);

bool largeBody(const Options& options, const QString& curl, const char* name, bool lines) {
    bench::LoopbackServer server(16);
    SettingFiles files;
    const QString bodyPath = files.dir.filePath(QStringLiteral("body.txt"));
    QByteArray bytes;
    if (lines) {
        // 63 bytes of text and a line end.
        QByteArray line(63, 'x');
        line += '\n';
        bytes.reserve(LargeBytes);
        while (bytes.size() < LargeBytes)
            bytes += line;
    } else {
        bytes = QByteArray(LargeBytes, 'y');
    }
    const bool written = bench::writeFile(bodyPath, bytes);
    bytes = QByteArray();
    if (!server.port() || !written || !files.write(server.url(), {}, bodyPath)) {
        std::fprintf(stderr, "run.%s: cannot start the server or write the files\n", name);
        return false;
    }
    std::printf("run.%s: a 256 MiB BODY file of %s, answered 200 with 16 bytes, tracing off\n",
                name, lines ? "64-byte lines" : "one line");
    if (curl.isEmpty())
        std::printf("run.%s: without curl there is no time to compare with\n", name);

    bool ok = true;
    std::vector<double> window, shown, curlWall, curlTotal, peaks, stalls, paintGaps;
    for (int round = 0; round <= options.rounds; ++round) {
        auto windowRound = [&] {
            std::unique_ptr<MainWindow> form = openWindow(files, false);
            const ClickFigures f = clickAndWait(*form);
            if (!f.lastEntry.startsWith("[CLIENT] dump success")) {
                std::fprintf(stderr, "run.%s: round %d: the run ended with \"%s\"\n", name, round,
                             f.lastEntry.left(80).constData());
                ok = false;
            }
            window.push_back(f.seconds);
            if (f.shownSeconds)
                shown.push_back(*f.shownSeconds);
            peaks.push_back(f.peakRiseMiB);
            stalls.push_back(f.stallMs);
            paintGaps.push_back(f.paintGapMs);
            printRound(name, round, "window", f.seconds,
                       QString::asprintf("(last entry shown %s, peak +%.1f MiB, longest "
                                         "stall %.1f ms, longest paint gap %.1f ms)",
                                         qPrintable(shownText(f.shownSeconds)), f.peakRiseMiB,
                                         f.stallMs, f.paintGapMs));
        };
        auto curlRound = [&] {
            const bench::CurlRun run = bench::runCurl(curl, bodyPath, server.url());
            if (!run.ok) {
                std::fprintf(stderr, "run.%s: round %d: curl failed\n", name, round);
                ok = false;
                return;
            }
            curlWall.push_back(run.wallSeconds);
            curlTotal.push_back(run.totalSeconds);
            printRound(name, round, "curl command", run.wallSeconds,
                       QString::asprintf("(time_total %.3f s)", run.totalSeconds));
        };
        if (round % 2 && !curl.isEmpty())
            curlRound();
        windowRound();
        if (!(round % 2) && !curl.isEmpty())
            curlRound();
        if (round == 0) {
            std::printf("run.%s.round 0 was a warm-up and is not counted\n", name);
            for (auto* list : {&window, &shown, &curlWall, &curlTotal, &peaks, &stalls, &paintGaps})
                list->clear();
        }
    }
    const double bodyMiB = double(LargeBytes) / double(MiB);
    const double peakBound = BodyMemoryBound * bodyMiB;
    // "Throughout": the worst round counts, not the median one; a freeze
    // that comes in some rounds only is still a freeze the user meets.
    const double stall = *std::max_element(stalls.begin(), stalls.end());
    std::printf("run.%s.window_median %.3f s (last entry shown %s)\n", name, median(window),
                qPrintable(shownMedian(shown)));
    bool timeHolds = true;
    if (!curlWall.empty()) {
        const double ratio = median(window) / median(curlWall);
        timeHolds = ratio <= BodyTimeBound;
        std::printf("run.%s.curl_median %.3f s (the whole command; its time_total %.3f s)\n", name,
                    median(curlWall), median(curlTotal));
        std::printf("run.%s.ratio_to_curl %.2f x (bound %.2f x: %s)\n", name, ratio, BodyTimeBound,
                    verdict(timeHolds));
    }
    std::printf("run.%s.peak_rise_mib %.1f MiB (bound %.1f MiB = %.1f x body: %s)\n", name,
                median(peaks), peakBound, BodyMemoryBound, verdict(median(peaks) <= peakBound));
    std::printf("run.%s.longest_stall %.1f ms in the worst round, %.1f ms median (bound %.0f ms "
                "in every round: %s; longest paint gap %.1f ms median)\n",
                name, stall, median(stalls), StallBoundMs, verdict(stall <= StallBoundMs),
                median(paintGaps));
    std::fflush(stdout);
    bodyAnatomy(files, name);
    return ok && timeHolds && median(peaks) <= peakBound && stall <= StallBoundMs;
}

// --- c: a small run, and where its time goes ------------------------------------

// What happened on the window's thread during one small run, in the clock's
// time, from reset() to postRunFinished: each queued call the window's side
// took (a log entry, then the end), each paint of the log, each wake-up of the event
// loop and how long it slept.
class Recorder : public QObject {
public:
    explicit Recorder(MainWindow& form) : form_(form) {
        qApp->installEventFilter(this);
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (!active_)
                return;
            blockedSince_ = Clock::now();
            blocked_ = true;
        });
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
            if (!active_)
                return;
            if (blocked_)
                waitedMs_ += msBetween(blockedSince_, Clock::now());
            blocked_ = false;
            ++wakeups_;
        });
        connect(&form, &MainWindow::postRunFinished, this, [this] {
            finishedAt_ = Clock::now();
            active_ = false;
        });
        connect(form.logView(), &LogView::painted, this, [this](qint64) {
            if (!active_)
                return;
            if (paintStarted_)
                paintMs_ += msBetween(*paintStarted_, Clock::now());
            paintStarted_.reset();
            ++paints_;
        });
    }
    ~Recorder() override { qApp->removeEventFilter(this); }

    // From here until the run's end.
    void reset() {
        active_ = true;
        deliveries_.clear();
        linesBefore_.clear();
        paints_ = 0;
        paintMs_ = 0;
        waitedMs_ = 0;
        wakeups_ = 0;
        blocked_ = false;
    }

    // Keep the log's last line before each queued call.
    void setKeepLines(bool keep) { keepLines_ = keep; }

    // The queued calls to the window.
    const std::vector<Clock::time_point>& deliveries() const { return deliveries_; }
    // The log's last line before each, when kept.
    const std::vector<QByteArray>& linesBefore() const { return linesBefore_; }
    // When postRunFinished came.
    Clock::time_point finishedAt() const { return finishedAt_; }
    int paints() const { return paints_; }
    double paintMs() const { return paintMs_; }
    // The event loop asleep.
    double waitedMs() const { return waitedMs_; }
    int wakeups() const { return wakeups_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!active_)
            return false;
        // The run's queued calls go to the window's PostRunner.
        if (event->type() == QEvent::MetaCall && qobject_cast<PostRunner*>(watched)) {
            deliveries_.push_back(Clock::now());
            if (keepLines_)
                linesBefore_.push_back(lastLine(*form_.logView()));
        } else if (event->type() == QEvent::Paint && watched == form_.logView()->viewport())
            paintStarted_ = Clock::now();
        return false;
    }

private:
    MainWindow& form_;
    std::vector<Clock::time_point> deliveries_;
    bool keepLines_ = false;
    std::vector<QByteArray> linesBefore_;
    Clock::time_point finishedAt_;
    int paints_ = 0;
    double paintMs_ = 0;
    double waitedMs_ = 0;
    int wakeups_ = 0;
    std::optional<Clock::time_point> paintStarted_;
    Clock::time_point blockedSince_;
    bool blocked_ = false;
    bool active_ = false;
};

// The time of the first event of a kind at or after `from`, if any.
std::optional<Clock::time_point> firstStep(const std::vector<bench::LoopbackServer::Event>& events,
                                           bench::LoopbackServer::Step step, size_t from,
                                           size_t* index = nullptr) {
    for (size_t i = from; i < events.size(); ++i) {
        if (events[i].step == step) {
            if (index)
                *index = i;
            return events[i].at;
        }
    }
    return std::nullopt;
}

// Medians of named parts, printed in the order first added.
class Parts {
public:
    void add(const char* name, double ms) {
        for (auto& part : parts_) {
            if (part.first == name) {
                part.second.push_back(ms);
                return;
            }
        }
        parts_.push_back({name, {ms}});
    }
    // Each part's median, with the 10th and 90th percentiles beside it.
    void print(const char* prefix) const {
        for (const auto& part : parts_) {
            std::vector<double> values = part.second;
            std::sort(values.begin(), values.end());
            const auto at = [&values](double share) {
                return values[size_t(share * double(values.size() - 1))];
            };
            const char* unit = part.first.endsWith("_count") ? "" : " ms";
            std::printf("%s.%s %.3f%s (p10 %.3f, p90 %.3f)\n", prefix, part.first.constData(),
                        median(values), unit, at(0.1), at(0.9));
        }
    }

private:
    std::vector<std::pair<QByteArray, std::vector<double>>> parts_;
};

bool smallRuns(const Options& options) {
    bench::LoopbackServer server(16);
    SettingFiles files;
    const QString bodyPath = files.dir.filePath(QStringLiteral("body.txt"));
    if (!server.port() || !bench::writeFile(bodyPath, "ping\n") ||
        !files.write(server.url(), "Content-Type: text/plain\nX-Bench: 1\n", bodyPath)) {
        std::fprintf(stderr, "run.small: cannot start the server or write the files\n");
        return false;
    }
    using Step = bench::LoopbackServer::Step;
    bool ok = true;

    // The window.
    std::unique_ptr<MainWindow> form = openWindow(files, true);
    Recorder recorder(*form);
    std::vector<double> totals;
    Parts parts;
    std::vector<double> entries;
    constexpr int WarmUp = 10;
    for (int run = -WarmUp; run < options.runs; ++run) {
        server.takeEvents();
        recorder.reset();
        const Clock::time_point click = Clock::now();
        Clock::time_point clickReturned;
        const ClickFigures f = clickAndWait(*form, &clickReturned);
        const std::vector<bench::LoopbackServer::Event> events = server.takeEvents();
        if (!f.lastEntry.startsWith("[CLIENT] dump success")) {
            std::fprintf(stderr, "run.small: run %d ended with \"%s\"\n", run,
                         f.lastEntry.left(80).constData());
            ok = false;
            break;
        }
        if (run < 0)
            continue;
        totals.push_back(f.seconds * 1000);
        // The queued calls: the entries, then the end.
        const std::vector<Clock::time_point>& d = recorder.deliveries();
        if (d.size() < 2)
            continue;
        const Clock::time_point firstEntry = d.front();
        const Clock::time_point lastEntry = d[d.size() - 2];
        const Clock::time_point endTaken = d.back();
        entries.push_back(double(d.size() - 1));
        parts.add("click_returned", msBetween(click, clickReturned));
        parts.add("click_to_first_entry", msBetween(click, firstEntry));
        size_t traceAt = 0, postAt = 0;
        const auto traceAccepted = firstStep(events, Step::Accepted, 0, &traceAt);
        const auto traceAnswered = firstStep(events, Step::Answered, traceAt);
        const auto traceClosed = firstStep(events, Step::ClientClosed, traceAt);
        const auto postAccepted = firstStep(events, Step::Accepted, traceAt + 1, &postAt);
        const auto postRead = firstStep(events, Step::RequestRead, postAt);
        const auto postAnswered = firstStep(events, Step::Answered, postAt);
        const auto postClosed = firstStep(events, Step::ClientClosed, postAt);
        if (traceAccepted && traceAnswered && traceClosed && postAccepted && postRead &&
            postAnswered && postClosed) {
            parts.add("click_to_trace_accepted", msBetween(click, *traceAccepted));
            parts.add("trace_accepted_to_answered", msBetween(*traceAccepted, *traceAnswered));
            parts.add("trace_answered_to_client_close", msBetween(*traceAnswered, *traceClosed));
            parts.add("trace_close_to_post_accepted", msBetween(*traceClosed, *postAccepted));
            parts.add("post_accepted_to_answered", msBetween(*postAccepted, *postAnswered));
            parts.add("post_answered_to_client_close", msBetween(*postAnswered, *postClosed));
            parts.add("post_answered_to_last_entry", msBetween(*postAnswered, lastEntry));
        }
        parts.add("first_to_last_entry", msBetween(firstEntry, lastEntry));
        double longestGap = 0;
        for (size_t i = 1; i + 1 < d.size(); ++i)
            longestGap = std::max(longestGap, msBetween(d[i - 1], d[i]));
        parts.add("longest_gap_between_entries", longestGap);
        parts.add("last_entry_to_end_taken", msBetween(lastEntry, endTaken));
        parts.add("end_taken_to_finished", msBetween(endTaken, recorder.finishedAt()));
        parts.add("log_paint_time", recorder.paintMs());
        parts.add("log_paints_count", recorder.paints());
        parts.add("event_loop_asleep", recorder.waitedMs());
        parts.add("event_loop_wakeups_count", recorder.wakeups());
    }
    form.reset();

    // The job alone, no window: when its thread emitted each entry.
    std::vector<double> jobTotals;
    Parts jobParts;
    for (int run = -WarmUp; run < options.runs && ok; ++run) {
        server.takeEvents();
        runner::RunInput input;
        input.urlPath = files.url;
        input.headerPath = files.headers;
        input.bodyPath = files.body;
        const bench::JobRun job = bench::runJob(std::move(input), true);
        if (job.result.end != runner::RunResult::End::Taken) {
            std::fprintf(stderr, "run.small: the job alone failed\n");
            ok = false;
            break;
        }
        if (run < 0 || job.emitted.empty())
            continue;
        jobTotals.push_back(job.seconds * 1000);
        auto at = [&](const char* prefix) -> std::optional<Clock::time_point> {
            for (const auto& entry : job.emitted)
                if (entry.first.startsWith(prefix))
                    return entry.second;
            return std::nullopt;
        };
        const auto load = at("[CLIENT] Load setting files");
        const auto url = at("[CLIENT] Request server URL");
        const auto trace = at("[CLIENT] Tracing server URL");
        const auto setting = at("[CLIENT] Setting HTTP object");
        const auto trying = at("[CLIENT] Trying to post");
        const auto raw = at("[CLIENT] Raw header_");
        if (!load || !url || !trace || !setting || !trying || !raw)
            continue;
        jobParts.add("start_to_first_entry", msBetween(job.started, *load));
        jobParts.add("first_entry_to_trace", msBetween(*load, *trace));
        jobParts.add("load_setting_files", msBetween(*load, *url));
        jobParts.add("trace_exchange", msBetween(*trace, *setting));
        jobParts.add("setting_to_post", msBetween(*setting, *trying));
        jobParts.add("post_exchange", msBetween(*trying, *raw));
        jobParts.add("last_entry_to_finished_taken",
                     msBetween(job.emitted.back().second, job.finished));
    }

    const double total = median(totals);
    std::printf("run.small: TRACE and a POST of 5 bytes answered with 16, %d runs after %d "
                "warm-up runs, one window\n",
                int(totals.size()), WarmUp);
    std::printf("run.small.click_to_end_median %.3f ms (bound %.0f ms: %s)\n", total, SmallBoundMs,
                verdict(total <= SmallBoundMs));
    std::printf("run.small.entries %.0f per run\n", median(entries));
    parts.print("run.small.window");
    std::printf("run.small.job_alone_median %.3f ms\n", median(jobTotals));
    jobParts.print("run.small.job");
    std::fflush(stdout);
    return ok && total <= SmallBoundMs;
}

// Where the time of one large-body run goes: the job alone (when its thread
// emitted each entry), the window (what its log showed as each queued call
// came), and the log's own cost for the body's entry.
void bodyAnatomy(const SettingFiles& files, const char* name) {
    {
        runner::RunInput input;
        input.urlPath = files.url;
        input.headerPath = files.headers;
        input.bodyPath = files.body;
        input.tracing = false;
        const bench::JobRun job = bench::runJob(std::move(input), true);
        std::printf("run.%s.anatomy job alone %.3f s; its entries, emitted at:\n", name,
                    job.seconds);
        for (const auto& entry : job.emitted)
            std::printf("run.%s.anatomy   job %8.1f ms  %s\n", name,
                        msBetween(job.started, entry.second), shown(entry.first).constData());
        std::printf("run.%s.anatomy   job %8.1f ms  finished taken\n", name,
                    msBetween(job.started, job.finished));
    }
    {
        std::unique_ptr<MainWindow> form = openWindow(files, false);
        Recorder recorder(*form);
        recorder.setKeepLines(true);
        recorder.reset();
        const Clock::time_point click = Clock::now();
        const ClickFigures f = clickAndWait(*form);
        std::printf("run.%s.anatomy window %.3f s (longest stall %.1f ms); its queued calls, "
                    "with the log's last line before each:\n",
                    name, f.seconds, f.stallMs);
        for (size_t i = 0; i < recorder.deliveries().size(); ++i)
            std::printf("run.%s.anatomy   window %8.1f ms  after %s\n", name,
                        msBetween(click, recorder.deliveries()[i]),
                        shown(recorder.linesBefore()[i]).constData());
    }
    {
        QByteArray body;
        if (!runner::loadBodyFile(files.body, body))
            return;
        std::unique_ptr<MainWindow> form = openWindow(files, false);
        bench::resetPeak();
        const qint64 rssBefore = bench::statusKiB("VmRSS");
        const Clock::time_point start = Clock::now();
        form->addLog(body);
        const Clock::time_point added = Clock::now();
        form->logView()->viewport()->repaint();
        const Clock::time_point painted = Clock::now();
        std::printf("run.%s.anatomy the body's entry alone in the log: addLog %.1f ms, then a "
                    "paint %.1f ms, peak +%.1f MiB\n",
                    name, msBetween(start, added), msBetween(added, painted),
                    mib(bench::statusKiB("VmHWM") - rssBefore));
    }
    std::fflush(stdout);
}

} // namespace

int runRunSuite(const QStringList& args) {
    Options options;
    if (!parseOptions(args, options)) {
        std::fprintf(stderr, "usage: quorvane-bench run [--rounds N] [--runs N] "
                             "[answer] [lines] [line] [small]\n");
        return 2;
    }
    const QString curl =
        options.cases == QStringList{QStringLiteral("small")} ? QString() : bench::findCurl("run");
    bool ok = true;
    for (const QString& name : options.cases) {
        if (name == QLatin1String("answer"))
            ok = largeAnswer(options, curl) && ok;
        else if (name == QLatin1String("lines"))
            ok = largeBody(options, curl, "lines", true) && ok;
        else if (name == QLatin1String("line"))
            ok = largeBody(options, curl, "line", false) && ok;
        else if (name == QLatin1String("small"))
            ok = smallRuns(options) && ok;
    }
    return ok ? 0 : 1;
}

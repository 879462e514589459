// The "post" suite: the post run with a large answer, next to curl against
// the same server.
//
//   quorvane-bench post --url URL [--body FILE] [--headers FILE]
//       One run of the post run's job as the window starts it, tracing off:
//       prints the bytes held, the seconds and the peak memory it took.
//   quorvane-bench post [--answer-mib N] [--rounds N]
//       Starts a loopback server answering every POST with N MiB (256 by
//       default) and sends it a 1 MiB body from both clients in turns: the
//       run above, in a fresh process of this program so that its peak
//       memory is its own, and curl. After one round of warming up, N rounds
//       (7 by default) are timed and the medians are compared. Our time runs
//       from making the job to holding its result (the setting files read,
//       the client made, the exchange, the entries delivered); curl's is its
//       own transfer time (time_total). The times of the whole processes are
//       printed beside them.

#include "BenchSupport.h"

#include "runner/PostRunJob.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using bench::kMiB;
using bench::median;
using bench::mib;
using bench::statusKiB;

namespace {

// What the comparison allows: our median time against curl's, and memory
// beyond the answer's own bytes.
constexpr double kTimeBound = 1.0;
constexpr qint64 kMemorySlackMiB = 64;

struct Options {
    QByteArray url;
    QString body;
    QString headers;
    qint64 answerMiB = 256;
    int rounds = 7;
};

// False with a message for anything it does not know.
bool parseOptions(const QStringList& args, Options& options) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& name = args[i];
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "post: %s needs a value\n", qPrintable(name));
            return false;
        }
        const QString value = args[++i];
        bool number = true;
        if (name == QLatin1String("--url"))
            options.url = value.toLocal8Bit();
        else if (name == QLatin1String("--body"))
            options.body = value;
        else if (name == QLatin1String("--headers"))
            options.headers = value;
        else if (name == QLatin1String("--answer-mib"))
            options.answerMiB = value.toLongLong(&number);
        else if (name == QLatin1String("--rounds"))
            options.rounds = value.toInt(&number);
        else {
            std::fprintf(stderr, "post: unknown option %s\n", qPrintable(name));
            return false;
        }
        if (!number || options.answerMiB < 1 || options.rounds < 1) {
            std::fprintf(stderr, "post: %s wants a whole number above 0\n", qPrintable(name));
            return false;
        }
    }
    return true;
}

void usage() {
    std::fprintf(stderr, "usage: quorvane-bench post --url URL [--body FILE] [--headers FILE]\n"
                         "       quorvane-bench post [--answer-mib N] [--rounds N]\n");
}

// --- one run, as the window starts it ---------------------------------------

int runOnce(const Options& options) {
    // The job reads its setting files from paths, as the window hands them.
    QTemporaryDir dir;
    const QString urlPath = dir.filePath(QStringLiteral("url.txt"));
    const QString emptyPath = dir.filePath(QStringLiteral("empty.txt"));
    if (!dir.isValid() || !bench::writeFile(urlPath, options.url + "\n") ||
        !bench::writeFile(emptyPath, {})) {
        std::fprintf(stderr, "post: cannot write the setting files\n");
        return 2;
    }
    runner::RunInput input;
    input.urlPath = urlPath;
    input.headerPath = options.headers.isEmpty() ? emptyPath : options.headers;
    input.bodyPath = options.body.isEmpty() ? emptyPath : options.body;
    input.tracing = false;

    const qint64 rssBefore = statusKiB("VmRSS");
    bench::JobRun run = bench::runJob(std::move(input));
    const runner::RunResult& result = run.result;
    const QByteArray held = std::move(run.result.body);
    const double seconds = run.seconds;
    const qint64 entries = run.entries;
    const qint64 hwmAfter = statusKiB("VmHWM");

    if (result.end != runner::RunResult::End::Posted) {
        std::fprintf(stderr, "post: the run failed (end %d)\n", int(result.end));
        return 1;
    }
    if (result.bodyEnd != runner::RunResult::Body::Held) {
        std::fprintf(stderr, "post: the run held no body\n");
        return 1;
    }
    // The peak above what the process held before the run began. Should the
    // process have peaked higher still before, this overstates, never
    // understates.
    const double peak = mib(hwmAfter - rssBefore);
    const double bound = double(held.size()) / double(kMiB) + double(kMemorySlackMiB);
    std::printf("post.bytes %lld B\n", static_cast<long long>(held.size()));
    std::printf("post.entries %lld\n", static_cast<long long>(entries));
    std::printf("post.seconds %.3f s\n", seconds);
    std::printf("post.peak_rss_mib %.1f MiB (bound %.1f MiB = answer + %lld MiB)\n", peak, bound,
                static_cast<long long>(kMemorySlackMiB));
    std::printf("post.process_peak_rss_mib %.1f MiB\n", mib(hwmAfter));
    std::fflush(stdout);
    if (peak > bound) {
        std::fprintf(stderr, "post.peak_rss_mib: %.1f MiB is above its bound of %.1f MiB\n", peak,
                     bound);
        return 1;
    }
    return 0;
}

int compareWithCurl(const Options& options) {
    const qint64 answerBytes = options.answerMiB * kMiB;
    bench::LoopbackServer server(answerBytes);
    if (!server.port()) {
        std::fprintf(stderr, "post: cannot start the loopback server\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString bodyPath = dir.filePath(QStringLiteral("body.bin"));
    // One line without a line end: the body reader sends it as it is, with
    // only its "\n\r" after it, so both clients send 1 MiB.
    if (!dir.isValid() || !bench::writeFile(bodyPath, QByteArray(kMiB, 'b'))) {
        std::fprintf(stderr, "post: cannot write the body file\n");
        return 1;
    }

    const QString url = server.url();
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList ourArgs = {QStringLiteral("post"), QStringLiteral("--url"), url,
                                 QStringLiteral("--body"), bodyPath};
    std::printf("post.answer_bytes %lld B\n", static_cast<long long>(answerBytes));
    std::printf("post.request_body_bytes %lld B\n", static_cast<long long>(kMiB));
    const QString curl = bench::findCurl("post");
    std::fflush(stdout);

    bool ok = true;
    std::vector<double> ours, oursWall, theirs, theirsWall, peaks;
    auto runOurs = [&](int round) {
        const bench::ChildRun run = bench::runChild(self, ourArgs);
        const QHash<QByteArray, double> figures = bench::figuresOf(run.output);
        if (!run.ok || qint64(figures.value("post.bytes")) != answerBytes) {
            std::fprintf(stderr, "post: round %d: our run failed or held the wrong size\n", round);
            ok = false;
            return;
        }
        ours.push_back(figures.value("post.seconds"));
        oursWall.push_back(run.wallSeconds);
        peaks.push_back(figures.value("post.peak_rss_mib"));
        std::printf("post.round %d ours %.3f s (process %.3f s, peak %.1f MiB)\n", round,
                    ours.back(), run.wallSeconds, peaks.back());
    };
    auto runCurl = [&](int round) {
        const bench::CurlRun run = bench::runCurl(curl, bodyPath, url);
        if (!run.ok || run.downloaded != answerBytes) {
            std::fprintf(stderr, "post: round %d: curl failed or received the wrong size\n", round);
            ok = false;
            return;
        }
        theirs.push_back(run.totalSeconds);
        theirsWall.push_back(run.wallSeconds);
        std::printf("post.round %d curl %.3f s (process %.3f s)\n", round, theirs.back(),
                    run.wallSeconds);
    };
    // Round 0 warms up and is not counted: on a virtual machine the first
    // process to touch memory the host has not yet backed pays for that.
    std::printf("post.round 0 is a warm-up and not counted\n");
    for (int round = 0; round <= options.rounds; ++round) {
        // Turns alternate who goes first, so neither always meets a warm server.
        if (round % 2 && !curl.isEmpty())
            runCurl(round);
        runOurs(round);
        if (!(round % 2) && !curl.isEmpty())
            runCurl(round);
        std::fflush(stdout);
        if (round == 0) {
            ours.clear();
            oursWall.clear();
            theirs.clear();
            theirsWall.clear();
            peaks.clear();
        }
    }
    if (ours.empty())
        return 1;

    // Medians: a round slowed by the machine counts as much as a quick one,
    // since the user meets both.
    const double peak = median(peaks);
    const double peakBound = double(options.answerMiB + kMemorySlackMiB);
    std::printf("post.ours_median %.3f s (process median %.3f s; %zu rounds)\n", median(ours),
                median(oursWall), ours.size());
    if (!theirs.empty()) {
        const double ratio = median(ours) / median(theirs);
        std::printf("post.curl_median %.3f s (process median %.3f s)\n", median(theirs),
                    median(theirsWall));
        std::printf("post.ratio_median %.2f x (bound %.2f x: %s; process medians %.2f x)\n", ratio,
                    kTimeBound, ratio <= kTimeBound ? "holds" : "MISSED",
                    median(oursWall) / median(theirsWall));
        if (ratio > kTimeBound)
            ok = false;
    }
    std::printf("post.peak_rss_mib %.1f MiB median, %.1f MiB highest (bound %.1f MiB = answer + "
                "%lld MiB: %s)\n",
                peak, *std::max_element(peaks.begin(), peaks.end()), peakBound,
                static_cast<long long>(kMemorySlackMiB), peak <= peakBound ? "holds" : "MISSED");
    std::fflush(stdout);
    if (peak > peakBound)
        ok = false;
    return ok ? 0 : 1;
}

} // namespace

int runPostSuite(const QStringList& args) {
    Options options;
    if (!parseOptions(args, options)) {
        usage();
        return 2;
    }
    if (!options.url.isEmpty())
        return runOnce(options);
    if (!options.body.isEmpty() || !options.headers.isEmpty()) {
        usage();
        return 2;
    }
    return compareWithCurl(options);
}

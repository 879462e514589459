// The "post" suite: the exchange at its floor. A loopback server answers a
// 1 MiB POST, and three whole processes send it in turns:
//   - the bare client (quorvane-bare-post: POSIX sockets, no Qt, the answer
//     kept in one fresh block of its Content-Length with a large-page hint),
//   - curl -s -o /dev/null (when installed), which keeps nothing,
//   - ours (quorvane-post: the post run's job as the window starts it, in a
//     process that loads Qt Core and Network only).
// Each is timed from spawn to exit, with the page faults and processor time
// the system counted for it. Two answers: 256 MiB and 10 bytes.
//
//   quorvane-bench post [--rounds N] [--answer-mib N]
//
// After one warm-up round, N rounds (9 by default) are timed; the order of
// the three turns rotates from round to round, so none always meets a warm
// server or a busy machine. The bounds hold for the medians.
//
// A third comparison puts the large answer on disk: quorvane-run --dump FILE
// against curl -o FILE, whole processes, each into a file that does not exist
// yet (removed before every turn, outside the timing). The same two also
// replace a file of the answer's size, printed only: there our writer makes
// the new file durable (fdatasync) before it renames it over the old one, so
// a crash never leaves a half-written file in its place, and curl truncates
// and writes in place. The bare client, holding the whole answer and then
// writing it in place, is the floor under the order our run takes.

#include "BenchSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>
#include <vector>

using bench::median;
using bench::MiB;
using bench::verdict;

namespace {

// The bounds, against the bare client and curl, whole processes.
constexpr double LargeToBare = 1.15;
constexpr double LargeToCurl = 1.0;
constexpr double DumpToCurl = 1.0;
constexpr double FaultsToBare = 2.0;
constexpr double SmallToBare = 3.0;
constexpr qint64 SmallAnswerBytes = 10;

struct Options {
    int answerMiB = 256;
    int rounds = 9;
};

bool parseOptions(const QStringList& args, Options& options) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (!bench::takeCountOption(
                args, i, {{"--answer-mib", &options.answerMiB}, {"--rounds", &options.rounds}}))
            return false;
    }
    return true;
}

// One client's rounds.
struct Series {
    const char* name;
    std::vector<double> wall, cpu, faults;

    void add(const bench::ProcessRun& run) {
        wall.push_back(run.wallSeconds);
        cpu.push_back(run.cpuSeconds);
        faults.push_back(double(run.pageFaults));
    }
    void clear() {
        wall.clear();
        cpu.clear();
        faults.clear();
    }
    void print(const char* prefix) const {
        std::printf("%s.%s_median %.4f s whole process (processor %.4f s, %.0f page faults; %zu "
                    "rounds)\n",
                    prefix, name, median(wall), median(cpu), median(faults), wall.size());
    }
};

// Checks a bound on a ratio of medians and prints it with its figures.
bool bounded(const char* name, double ours, double reference, const char* referenceName,
             double bound, const char* unit = "s") {
    const double ratio = ours / reference;
    const bool holds = ratio <= bound;
    std::printf("%s %.2f x: ours %.4g %s against %s %.4g %s (bound %.2f x: %s)\n", name, ratio,
                ours, unit, referenceName, reference, unit, bound, verdict(holds));
    return holds;
}

// The three clients against one answer; true when its bounds hold.
bool compare(const char* prefix, qint64 answerBytes, const Options& options,
             const QString& bodyPath, const QString& curl) {
    bench::LoopbackServer server(answerBytes);
    if (!server.port()) {
        std::fprintf(stderr, "%s: cannot start the loopback server\n", prefix);
        return false;
    }
    const QString url = server.url();
    const QString bare = bench::siblingProgram("quorvane-bare-post");
    const QString ours = bench::siblingProgram("quorvane-post");
    std::printf("%s: a 1 MiB POST answered with %lld bytes\n", prefix,
                static_cast<long long>(answerBytes));

    bool ok = true;
    Series bareSeries{"bare"}, curlSeries{"curl"}, ourSeries{"ours"};
    // Each process's start and exit alone, the floor under any exchange it
    // makes: the programs started without arguments, which they refuse.
    Series bareStart{"bare_start"}, ourStart{"ours_start"};
    auto runStarts = [&] {
        bareStart.add(bench::runProcess(bare, {}, {}, true));
        ourStart.add(bench::runProcess(ours, {}, {}, true));
    };
    std::vector<double> peaks;
    auto runBare = [&](int round) {
        const bench::ProcessRun run = bench::runProcess(bare, {url, bodyPath});
        if (!run.ok || run.output.trimmed().toLongLong() != answerBytes) {
            std::fprintf(stderr, "%s: round %d: the bare client failed\n", prefix, round);
            ok = false;
            return;
        }
        bareSeries.add(run);
        std::printf("%s.round %d bare %.4f s (%ld faults)\n", prefix, round, run.wallSeconds,
                    run.pageFaults);
    };
    auto runCurl = [&](int round) {
        const bench::ProcessRun run = bench::runProcess(
            curl, {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                   QStringLiteral("-w"), QStringLiteral("%{size_download}"),
                   QStringLiteral("--data-binary"), QLatin1Char('@') + bodyPath, url});
        if (!run.ok || run.output.trimmed().toLongLong() != answerBytes) {
            std::fprintf(stderr, "%s: round %d: curl failed\n", prefix, round);
            ok = false;
            return;
        }
        curlSeries.add(run);
        std::printf("%s.round %d curl %.4f s (%ld faults)\n", prefix, round, run.wallSeconds,
                    run.pageFaults);
    };
    auto runOurs = [&](int round) {
        const bench::ProcessRun run = bench::runProcess(
            ours, {QStringLiteral("--url"), url, QStringLiteral("--body"), bodyPath});
        const QHash<QByteArray, double> figures = bench::figuresOf(run.output);
        if (!run.ok || qint64(figures.value("post.bytes")) != answerBytes) {
            std::fprintf(stderr, "%s: round %d: our run failed or held the wrong size\n", prefix,
                         round);
            ok = false;
            return;
        }
        ourSeries.add(run);
        peaks.push_back(figures.value("post.peak_rss_mib"));
        std::printf("%s.round %d ours %.4f s (%ld faults, job %.4f s, peak %.1f MiB)\n", prefix,
                    round, run.wallSeconds, run.pageFaults, figures.value("post.seconds"),
                    peaks.back());
    };
    std::printf("%s.round 0 is a warm-up and not counted\n", prefix);
    for (int round = 0; round <= options.rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
            case 0:
                runBare(round);
                break;
            case 1:
                if (!curl.isEmpty())
                    runCurl(round);
                break;
            case 2:
                runOurs(round);
                break;
            }
        }
        runStarts();
        std::fflush(stdout);
        if (round == 0) {
            for (Series* series : {&bareSeries, &curlSeries, &ourSeries, &bareStart, &ourStart})
                series->clear();
            peaks.clear();
        }
    }
    if (!ok || ourSeries.wall.empty() || bareSeries.wall.empty())
        return false;

    bareSeries.print(prefix);
    if (!curl.isEmpty())
        curlSeries.print(prefix);
    ourSeries.print(prefix);
    bareStart.print(prefix);
    ourStart.print(prefix);
    // What is left once each side's own start and exit is taken away: the
    // exchange itself, ours against the bare client's.
    const double ourExchange = median(ourSeries.wall) - median(ourStart.wall);
    const double bareExchange = median(bareSeries.wall) - median(bareStart.wall);
    std::printf("%s.exchange_beyond_start %.2f x: ours %.4f s against bare %.4f s (printed)\n",
                prefix, ourExchange / bareExchange, ourExchange, bareExchange);
    const QByteArray name = prefix;
    if (answerBytes == SmallAnswerBytes) {
        ok = bounded(name + ".ours_to_bare", median(ourSeries.wall), median(bareSeries.wall),
                     "bare", SmallToBare) &&
             ok;
        return ok;
    }
    ok = bounded(name + ".ours_to_bare", median(ourSeries.wall), median(bareSeries.wall), "bare",
                 LargeToBare) &&
         ok;
    if (!curl.isEmpty())
        ok = bounded(name + ".ours_to_curl", median(ourSeries.wall), median(curlSeries.wall),
                     "curl", LargeToCurl) &&
             ok;
    ok = bounded(name + ".faults_to_bare", median(ourSeries.faults), median(bareSeries.faults),
                 "bare", FaultsToBare, "faults") &&
         ok;
    const double peakBound = double(answerBytes / MiB + 64);
    const bool peakHolds = median(peaks) <= peakBound;
    std::printf("%s.peak_rss_mib %.1f MiB median (bound %.1f MiB = answer + 64 MiB: %s)\n", prefix,
                median(peaks), peakBound, verdict(peakHolds));
    return ok && peakHolds;
}

// The large answer written to a file: quorvane-run --dump against curl -o.
bool compareDump(const Options& options, const QString& bodyPath, const QString& curl) {
    const char* prefix = "post.dump";
    if (curl.isEmpty()) {
        std::printf("%s skipped: it compares with curl only\n", prefix);
        return true;
    }
    const qint64 answerBytes = qint64(options.answerMiB) * MiB;
    bench::LoopbackServer server(answerBytes);
    QTemporaryDir dir;
    const QString urlPath = dir.filePath(QStringLiteral("url.txt"));
    const QString emptyPath = dir.filePath(QStringLiteral("empty.txt"));
    const QString out = dir.filePath(QStringLiteral("answer.bin"));
    if (!server.port() || !dir.isValid() ||
        !bench::writeFile(urlPath, server.url().toLatin1() + "\n") ||
        !bench::writeFile(emptyPath, {})) {
        std::fprintf(stderr, "%s: cannot start the server or write the setting files\n", prefix);
        return false;
    }
    const QString ours = bench::siblingProgram("quorvane-run");
    std::printf("%s: a 1 MiB POST answered with %lld bytes, written to a file\n", prefix,
                static_cast<long long>(answerBytes));

    bool ok = true;
    Series curlSeries{"curl"}, ourSeries{"ours"}, bareSeries{"bare"};
    Series curlReplacing{"curl_replacing"}, ourReplacing{"ours_replacing"};
    const QString bare = bench::siblingProgram("quorvane-bare-post");
    const QStringList bareArgs = {server.url(), bodyPath, out};
    const QStringList ourArgs = {QStringLiteral("--no-trace"),
                                 QStringLiteral("--url"),
                                 urlPath,
                                 QStringLiteral("--headers"),
                                 emptyPath,
                                 QStringLiteral("--body"),
                                 bodyPath,
                                 QStringLiteral("--dump"),
                                 out};
    const QStringList curlArgs = {
        QStringLiteral("-s"),        QStringLiteral("-o"), out, QStringLiteral("--data-binary"),
        QLatin1Char('@') + bodyPath, server.url()};
    auto turn = [&](int round, Series& series, const QString& program, const QStringList& args,
                    bool replacing) {
        if (!replacing)
            QFile::remove(out);
        else if (QFileInfo(out).size() != answerBytes && !QFile(out).resize(answerBytes))
            ok = false;
        // Every turn starts with nothing waiting to be written back: the
        // previous turn's file must not slow this one's writes down.
        ::sync();
        const bench::ProcessRun run = bench::runProcess(program, args, {}, true);
        if (!run.ok || QFileInfo(out).size() != answerBytes) {
            std::fprintf(stderr, "%s: round %d: %s failed or wrote the wrong size\n", prefix, round,
                         series.name);
            ok = false;
            return;
        }
        series.add(run);
        std::printf("%s.round %d %s %.4f s (%ld faults)\n", prefix, round, series.name,
                    run.wallSeconds, run.pageFaults);
    };
    std::printf("%s.round 0 is a warm-up and not counted\n", prefix);
    for (int round = 0; round <= options.rounds; ++round) {
        for (int step = 0; step < 5; ++step) {
            switch ((round + step) % 5) {
            case 0:
                turn(round, ourSeries, ours, ourArgs, false);
                break;
            case 1:
                turn(round, curlSeries, curl, curlArgs, false);
                break;
            case 2:
                turn(round, ourReplacing, ours, ourArgs, true);
                break;
            case 3:
                turn(round, curlReplacing, curl, curlArgs, true);
                break;
            case 4:
                turn(round, bareSeries, bare, bareArgs, false);
                break;
            }
        }
        std::fflush(stdout);
        if (round == 0)
            for (Series* series :
                 {&curlSeries, &ourSeries, &bareSeries, &curlReplacing, &ourReplacing})
                series->clear();
    }
    QFile::remove(out);
    if (!ok || ourSeries.wall.empty() || curlSeries.wall.empty())
        return false;
    for (const Series* series :
         {&curlSeries, &bareSeries, &ourSeries, &curlReplacing, &ourReplacing})
        series->print(prefix);
    // The bare client holds the whole answer, then writes it: the order the
    // window's run and its dump take, without Qt, temporary or lock.
    std::printf("%s.ours_to_bare %.2f x: ours %.4f s against bare %.4f s (printed)\n", prefix,
                median(ourSeries.wall) / median(bareSeries.wall), median(ourSeries.wall),
                median(bareSeries.wall));
    std::printf("%s.replacing_to_curl %.2f x: ours %.4f s against curl %.4f s (printed)\n", prefix,
                median(ourReplacing.wall) / median(curlReplacing.wall), median(ourReplacing.wall),
                median(curlReplacing.wall));
    return bounded("post.dump.ours_to_curl", median(ourSeries.wall), median(curlSeries.wall),
                   "curl", DumpToCurl);
}

} // namespace

int runPostSuite(const QStringList& args) {
    Options options;
    if (!parseOptions(args, options)) {
        std::fprintf(stderr, "usage: quorvane-bench post [--rounds N] [--answer-mib N]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString bodyPath = dir.filePath(QStringLiteral("body.bin"));
    // One line without a line end: the body reader sends it as it is, with
    // only its "\n\r" after it, so every client sends about 1 MiB.
    if (!dir.isValid() || !bench::writeFile(bodyPath, QByteArray(MiB, 'b'))) {
        std::fprintf(stderr, "post: cannot write the body file\n");
        return 1;
    }
    const QString curl = bench::findCurl("post");
    std::fflush(stdout);
    bool ok = compare("post.large", options.answerMiB * MiB, options, bodyPath, curl);
    ok = compare("post.small", SmallAnswerBytes, options, bodyPath, curl) && ok;
    ok = compareDump(options, bodyPath, curl) && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}

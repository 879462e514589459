// The "many" suite: a CI step's worth of small requests in one call. One
// loopback server answers 100 small POSTs (10-byte answers), and two ways
// of sending them are timed whole, from the first spawn to the last exit:
//   - ours: quorvane-run --no-trace DIR1 ... DIR100, one process,
//   - curl: 100 curl processes one after another, posting the same body.
// Then side by side, 8 at a time: quorvane-run --jobs 8 against
// xargs -P 8 curl. Our side writes every run's log to standard output, as it
// always does; curl writes nothing.
//
// Last, memory: a first request the service holds for 3 s, then 20, 40
// and 80 requests with 16 MiB bodies, with --jobs 8 and with --jobs 1; the
// peak resident size of quorvane-run (wait4's ru_maxrss) for each, and how
// many large requests the service had read before it answered the held one.
// Runs that end behind the held one keep their logs until its end, so with
// --jobs 8 the peak must not grow with the number of requests: the bound is
// that 80 requests peak at most 1.25 x what 20 do.
//
//   quorvane-bench many [--rounds N] [--requests N] [--before PROGRAM]
//
// After one warm-up round, N rounds (5 by default) are timed; the order of
// the turns rotates from round to round. The bounds hold for the medians:
// ours at most half of curl's time, in turn and side by side. Without curl
// (or xargs) the comparison is skipped, and our times are printed alone.
// --before names another quorvane-run (a build from before a change): it
// takes its turns in the same rounds, and its peaks are printed beside ours.

#include "BenchSupport.h"

#include <QDir>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <vector>

using bench::median;
using bench::verdict;

namespace {

constexpr double OursToCurl = 0.5;
constexpr qint64 AnswerBytes = 10;
constexpr int Jobs = 8;

// The memory case.
constexpr int HeldMs = 3000;
constexpr qint64 LargeBodyBytes = 16 * bench::MiB;
constexpr int LargeCounts[] = {20, 40, 80};
constexpr double PeakGrowth = 1.25;

struct Options {
    int rounds = 5;
    int requests = 100;
    QString before; // another quorvane-run measured alongside
};

bool parseOptions(const QStringList& args, Options& options) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--before") && i + 1 < args.size()) {
            options.before = args[++i];
            continue;
        }
        if (!bench::takeCountOption(
                args, i, {{"--rounds", &options.rounds}, {"--requests", &options.requests}}))
            return false;
    }
    return true;
}

// The request folders, their URLs one a line for xargs, and the body file
// that curl posts: the bytes our BODY reader sends for the same BODY file.
struct Requests {
    QStringList folders;
    QString urlList;
    QString curlBody;
};

bool writeRequests(const QDir& dir, const QString& baseUrl, int count, Requests& requests) {
    const QByteArray bodyLine = "name=quorvane&action=test";
    QByteArray urls;
    for (int i = 1; i <= count; ++i) {
        const QString name = QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0'));
        if (!dir.mkpath(name))
            return false;
        const QDir request(dir.filePath(name));
        const QByteArray url = (baseUrl + QLatin1Char('/') + name).toLatin1();
        if (!bench::writeFile(request.filePath(QStringLiteral("set_url.txt")), url + "\n") ||
            !bench::writeFile(request.filePath(QStringLiteral("set_headers.txt")), {}) ||
            !bench::writeFile(request.filePath(QStringLiteral("set_body.txt")), bodyLine + "\n"))
            return false;
        requests.folders.append(request.path());
        urls += url + "\n";
    }
    requests.urlList = dir.filePath(QStringLiteral("urls.txt"));
    requests.curlBody = dir.filePath(QStringLiteral("body.bin"));
    // Each BODY line goes out followed by LF CR.
    return bench::writeFile(requests.urlList, urls) &&
           bench::writeFile(requests.curlBody, bodyLine + "\n\r");
}

// Times one way of sending every request; the wall time from the first
// spawn to the last exit, or a negative value when anything failed.
using Turn = double (*)(const QString& program, const QStringList& args, int count);

double runOurs(const QString& program, const QStringList& args, int count) {
    const bench::ProcessRun run = bench::runProcess(program, args, {}, true);
    if (!run.ok || run.output.count("[CLIENT] dump success") != count)
        return -1;
    return run.wallSeconds;
}

double runCurlInTurn(const QString& curl, const QStringList& urls, int /*count*/) {
    // urls: the body file first, then one URL per request.
    const QString body = QLatin1Char('@') + urls.front();
    const bench::Clock::time_point start = bench::Clock::now();
    for (qsizetype i = 1; i < urls.size(); ++i) {
        const bench::ProcessRun run = bench::runProcess(
            curl,
            {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
             QStringLiteral("--data-binary"), body, urls[i]},
            {}, true);
        if (!run.ok)
            return -1;
    }
    return bench::msBetween(start, bench::Clock::now()) / 1000;
}

double runWhole(const QString& program, const QStringList& args, int /*count*/) {
    const bench::ProcessRun run = bench::runProcess(program, args, {}, true);
    return run.ok ? run.wallSeconds : -1;
}

struct Series {
    const char* name;
    QString program;
    QStringList args;
    Turn turn;
    std::vector<double> seconds;
};

// The series in rotating order, round after round; false when a turn failed.
bool runRounds(const char* prefix, std::vector<Series*> series, const Options& options) {
    std::printf("%s.round 0 is a warm-up and not counted\n", prefix);
    for (int round = 0; round <= options.rounds; ++round) {
        for (size_t step = 0; step < series.size(); ++step) {
            Series& one = *series[(size_t(round) + step) % series.size()];
            const double seconds = one.turn(one.program, one.args, options.requests);
            if (seconds < 0) {
                std::fprintf(stderr, "%s: round %d: %s failed\n", prefix, round, one.name);
                return false;
            }
            std::printf("%s.round %d %s %.4f s\n", prefix, round, one.name, seconds);
            if (round > 0)
                one.seconds.push_back(seconds);
        }
        std::fflush(stdout);
    }
    return true;
}

// How our medians stand to the other build's, said without a bound.
void compareBefore(const char* prefix, const Series& ours, const Series& before) {
    const double ourMedian = median(ours.seconds);
    const double beforeMedian = median(before.seconds);
    std::printf("%s.%s_median %.4f s; ours to it %.2f x\n", prefix, before.name, beforeMedian,
                ourMedian / beforeMedian);
}

bool compare(const char* prefix, Series& ours, Series* theirs, int requests) {
    const double ourMedian = median(ours.seconds);
    std::printf("%s.%s_median %.4f s for %d requests (%.2f ms a request; %zu rounds)\n", prefix,
                ours.name, ourMedian, requests, ourMedian * 1000 / requests, ours.seconds.size());
    if (!theirs)
        return true;
    const double theirMedian = median(theirs->seconds);
    std::printf("%s.%s_median %.4f s for %d requests (%.2f ms a request; %zu rounds)\n", prefix,
                theirs->name, theirMedian, requests, theirMedian * 1000 / requests,
                theirs->seconds.size());
    const double ratio = ourMedian / theirMedian;
    const bool holds = ratio <= OursToCurl;
    std::printf("%s.ours_to_%s %.2f x: ours %.4f s against %s %.4f s (bound %.2f x: %s)\n", prefix,
                theirs->name, ratio, ourMedian, theirs->name, theirMedian, OursToCurl,
                verdict(holds));
    return holds;
}

// The request folders of the memory case: the held one first, then the
// large ones, all posting one body file given with --body.
bool writeLargeRequests(const QDir& dir, const QString& heldUrl, const QString& baseUrl,
                        QStringList& folders, QString& bodyPath) {
    QByteArray line(63, 'b');
    line += '\n';
    bodyPath = dir.filePath(QStringLiteral("large-body.txt"));
    if (!bench::writeFile(bodyPath, line.repeated(LargeBodyBytes / line.size())))
        return false;
    for (int i = 0; i <= LargeCounts[std::size(LargeCounts) - 1]; ++i) {
        const QString name = QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'));
        if (!dir.mkpath(name))
            return false;
        const QDir request(dir.filePath(name));
        const QString url = (i == 0 ? heldUrl : baseUrl) + QLatin1Char('/') + name;
        if (!bench::writeFile(request.filePath(QStringLiteral("set_url.txt")),
                              url.toLatin1() + "\n") ||
            !bench::writeFile(request.filePath(QStringLiteral("set_headers.txt")), {}))
            return false;
        folders.append(request.path());
    }
    return true;
}

// The two services of the memory case: one holds the first request, the
// other takes the large ones as they come.
struct MemoryServers {
    bench::LoopbackServer held{AnswerBytes};
    bench::LoopbackServer large{AnswerBytes};
};

// One run of the memory case, its output thrown away: its peak resident
// size in MiB (negative when it did not exit with 0), and how many large
// requests the service had read before the held one was answered.
struct PeakRun {
    double peakMiB = -1;
    int readWhileHeld = 0;
};

PeakRun measurePeak(MemoryServers& servers, const QString& program, const QStringList& args) {
    PeakRun run;
    servers.held.takeEvents();
    servers.large.takeEvents();
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int pid = bench::spawnProcess(program, args, {}, nowhere, nowhere);
    ::close(nowhere);
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    run.peakMiB = bench::mib(usage.ru_maxrss);
    bench::Clock::time_point answered = bench::Clock::time_point::max();
    for (const bench::LoopbackServer::Event& event : servers.held.takeEvents())
        if (event.step == bench::LoopbackServer::Step::Answered)
            answered = event.at;
    for (const bench::LoopbackServer::Event& event : servers.large.takeEvents())
        if (event.step == bench::LoopbackServer::Step::RequestRead && event.at < answered)
            ++run.readWhileHeld;
    return run;
}

// The peaks of one program for each count of large requests, with --jobs 8
// and with --jobs 1; false when a run failed. With `bounded`, the bound on
// growth from the fewest requests to the most.
bool measurePeaks(MemoryServers& servers, const char* name, const QString& program,
                  const QStringList& folders, const QString& bodyPath, bool bounded, bool& holds) {
    std::vector<double> parallel;
    for (const int count : LargeCounts) {
        PeakRun runs[2];
        const int jobs[2] = {Jobs, 1};
        for (int j = 0; j < 2; ++j) {
            const QStringList args =
                QStringList{QStringLiteral("--no-trace"), QStringLiteral("--jobs"),
                            QString::number(jobs[j]), QStringLiteral("--body"), bodyPath} +
                folders.mid(0, count + 1);
            runs[j] = measurePeak(servers, program, args);
            if (runs[j].peakMiB < 0) {
                std::fprintf(stderr, "many.memory: %s with %d requests, --jobs %d failed\n", name,
                             count, jobs[j]);
                return false;
            }
        }
        std::printf("many.memory.%s 1 held + %d x 16 MiB: --jobs %d peak %.0f MiB (%d read "
                    "while held), --jobs 1 peak %.0f MiB\n",
                    name, count, Jobs, runs[0].peakMiB, runs[0].readWhileHeld, runs[1].peakMiB);
        std::fflush(stdout);
        parallel.push_back(runs[0].peakMiB);
    }
    const double growth = parallel.back() / parallel.front();
    std::printf("many.memory.%s_growth %.2f x from %d to %d requests with --jobs %d", name, growth,
                LargeCounts[0], LargeCounts[std::size(LargeCounts) - 1], Jobs);
    if (bounded) {
        holds = growth <= PeakGrowth;
        std::printf(" (bound %.2f x: %s)", PeakGrowth, verdict(holds));
    }
    std::printf("\n");
    return true;
}

// Peak memory behind a held first request, ours and, when given, the other
// build's.
bool runMemoryCase(const QString& ours, const QString& before) {
    MemoryServers servers;
    servers.held.holdAnswers(HeldMs);
    QTemporaryDir dir;
    QStringList folders;
    QString bodyPath;
    if (!servers.held.port() || !servers.large.port() || !dir.isValid() ||
        !writeLargeRequests(
            QDir(dir.path()), QStringLiteral("http://127.0.0.1:%1").arg(servers.held.port()),
            QStringLiteral("http://127.0.0.1:%1").arg(servers.large.port()), folders, bodyPath)) {
        std::fprintf(stderr, "many.memory: cannot start the servers or write the requests\n");
        return false;
    }
    std::printf("many.memory: the first request held %d ms by its server, then requests with "
                "%lld-byte bodies; peak resident size of the whole run\n",
                HeldMs, static_cast<long long>(LargeBodyBytes));
    bool holds = false;
    if (!measurePeaks(servers, "ours", ours, folders, bodyPath, true, holds))
        return false;
    bool unused = false;
    if (!before.isEmpty() &&
        !measurePeaks(servers, "before", before, folders, bodyPath, false, unused))
        return false;
    return holds;
}

} // namespace

int runManySuite(const QStringList& args) {
    Options options;
    if (!parseOptions(args, options) || options.requests > 999) {
        std::fprintf(stderr, "usage: quorvane-bench many [--rounds N] [--requests N (<1000)] "
                             "[--before PROGRAM]\n");
        return 2;
    }
    bench::LoopbackServer server(AnswerBytes);
    QTemporaryDir dir;
    Requests requests;
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    if (!server.port() || !dir.isValid() ||
        !writeRequests(QDir(dir.path()), baseUrl, options.requests, requests)) {
        std::fprintf(stderr, "many: cannot start the server or write the requests\n");
        return 1;
    }
    const QString ours = bench::siblingProgram("quorvane-run");
    const QString curl = bench::findCurl("many");
    const QString xargs = QStandardPaths::findExecutable(QStringLiteral("xargs"));
    std::printf("many: %d POSTs of %lld bytes, each answered with %lld bytes\n", options.requests,
                static_cast<long long>(QByteArray("name=quorvane&action=test\n\r").size()),
                static_cast<long long>(AnswerBytes));

    QStringList curlArgs{requests.curlBody};
    for (const QString& folder : requests.folders)
        curlArgs.append(baseUrl + QLatin1Char('/') + QDir(folder).dirName());
    const QStringList xargsArgs = {QStringLiteral("-a"),
                                   requests.urlList,
                                   QStringLiteral("-P"),
                                   QString::number(Jobs),
                                   QStringLiteral("-n"),
                                   QStringLiteral("1"),
                                   curl,
                                   QStringLiteral("-s"),
                                   QStringLiteral("-o"),
                                   QStringLiteral("/dev/null"),
                                   QStringLiteral("--data-binary"),
                                   QLatin1Char('@') + requests.curlBody};

    Series ourTurn{
        "ours", ours, QStringList{QStringLiteral("--no-trace")} + requests.folders, runOurs, {}};
    Series curlTurn{"curl", curl, curlArgs, runCurlInTurn, {}};
    Series ourJobs{
        "ours_jobs",
        ours,
        QStringList{QStringLiteral("--no-trace"), QStringLiteral("--jobs"), QString::number(Jobs)} +
            requests.folders,
        runOurs,
        {}};
    Series xargsJobs{"xargs_curl", xargs, xargsArgs, runWhole, {}};
    const bool withCurl = !curl.isEmpty();
    const bool withXargs = withCurl && !xargs.isEmpty();
    if (withCurl && !withXargs)
        std::printf("many.parallel: xargs not found: the comparison side by side is skipped\n");

    Series beforeTurn{"before", options.before, ourTurn.args, runOurs, {}};
    Series beforeJobs{"before_jobs", options.before, ourJobs.args, runOurs, {}};
    const bool withBefore = !options.before.isEmpty();

    std::vector<Series*> inTurn{&ourTurn};
    if (withCurl)
        inTurn.push_back(&curlTurn);
    std::vector<Series*> sideBySide{&ourJobs};
    if (withXargs)
        sideBySide.push_back(&xargsJobs);
    if (withBefore) {
        inTurn.push_back(&beforeTurn);
        sideBySide.push_back(&beforeJobs);
    }
    bool ok = runRounds("many.in_turn", inTurn, options);
    ok = ok && runRounds("many.parallel", sideBySide, options);
    if (!ok)
        return 1;
    ok = compare("many.in_turn", ourTurn, withCurl ? &curlTurn : nullptr, options.requests);
    ok =
        compare("many.parallel", ourJobs, withXargs ? &xargsJobs : nullptr, options.requests) && ok;
    if (withBefore) {
        compareBefore("many.in_turn", ourTurn, beforeTurn);
        compareBefore("many.parallel", ourJobs, beforeJobs);
    }
    std::fflush(stdout);
    ok = runMemoryCase(ours, options.before) && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// The "many" suite: a CI step's worth of small requests in one call. One
// loopback server answers 100 small POSTs (10-byte answers), each on a fresh
// connection, and every way of sending them is timed whole, from the first
// spawn to the last exit, one after another in each round:
//   - ours: quorvane-run --no-trace DIR1 ... DIR100, one process,
//   - curl_one: one curl call with the 100 URLs (the server closes each
//     connection, so none is reused),
//   - bare: quorvane-bare-many, the floor: one process doing the 100
//     exchanges and nothing else,
//   - bare_same: quorvane-bare-many --folders, the floor of the same work
//     as ours: the setting files of each folder looked at before sending,
//     then opened, checked and read for each request, its log and its line
//     written, in plain C++,
//   - curl: 100 curl processes one after another, posting the same body,
//   - before: with --before PROGRAM, an older quorvane-run on the same folders.
// Then side by side, 8 at a time: quorvane-run --jobs 8 against
// xargs -P 8 curl. Our side writes every run's log to standard output, as it
// always does; curl writes nothing.
//
//   quorvane-bench many [--rounds N] [--requests N] [--before PROGRAM]
//
// After one warm-up round, N rounds (15 by default) are timed; the order of
// the turns rotates from round to round. The bounds hold for the medians:
// ours at most curl's one call, and at most half of the 100 curl processes'
// time, in turn and side by side. Without curl (or xargs) the comparisons
// are skipped, and our times are printed beside the floor's.
//
// Where strace is installed, ours and the floor are also run once under it
// with every request and with one, and the system calls a request costs are
// printed: the difference, divided by the requests beyond the first.
//
// Last, memory: a first request the service holds for 3 s, then 20, 40
// and 80 requests with 16 MiB bodies, with --jobs 8 and with --jobs 1; the
// peak resident size of quorvane-run (wait4's ru_maxrss) for each, and how
// many large requests the service had read before it answered the held one.
// Runs that end behind the held one keep their logs until its end, so with
// --jobs 8 the peak must not grow with the number of requests: the bound is
// that 80 requests peak at most 1.25 x what 20 do. With --before, the older
// quorvane-run's peaks are printed after ours, without a bound.

#include "BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

using bench::median;
using bench::verdict;

namespace {

constexpr double OursToCurl = 0.5;
constexpr double OursToCurlOne = 1.0;
constexpr qint64 AnswerBytes = 10;
constexpr int Jobs = 8;

// The memory case.
constexpr int HeldMs = 3000;
constexpr qint64 LargeBodyBytes = 16 * bench::MiB;
constexpr int LargeCounts[] = {20, 40, 80};
constexpr double PeakGrowth = 1.25;

struct Options {
    int rounds = 15;
    int requests = 100;
    QString before; // an older quorvane-run to time beside ours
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

// One way of sending every request, timed: the wall time from the first
// spawn to the last exit, and the processor time (user and system) of every
// process it started; a negative wall time when anything failed. The
// processor time is steadier than the wall time on a machine that others
// share.
struct Timing {
    double wall = -1;
    double cpu = 0;
};
using Turn = Timing (*)(const QString& program, const QStringList& args, int count);

Timing timingOf(const bench::ProcessRun& run) {
    return run.ok ? Timing{run.wallSeconds, run.cpuSeconds} : Timing{};
}

Timing runOurs(const QString& program, const QStringList& args, int count) {
    const bench::ProcessRun run = bench::runProcess(program, args, {}, true);
    if (run.output.count("[CLIENT] dump success") != count)
        return {};
    return timingOf(run);
}

Timing runCurlInTurn(const QString& curl, const QStringList& urls, int /*count*/) {
    // urls: the body file first, then one URL per request.
    const QString body = QLatin1Char('@') + urls.front();
    Timing timing{0, 0};
    const bench::Clock::time_point start = bench::Clock::now();
    for (qsizetype i = 1; i < urls.size(); ++i) {
        const bench::ProcessRun run = bench::runProcess(
            curl,
            {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
             QStringLiteral("--data-binary"), body, urls[i]},
            {}, true);
        if (!run.ok)
            return {};
        timing.cpu += run.cpuSeconds;
    }
    timing.wall = bench::msBetween(start, bench::Clock::now()) / 1000;
    return timing;
}

// The floor prints how many answers it had.
Timing runBare(const QString& program, const QStringList& args, int count) {
    const bench::ProcessRun run = bench::runProcess(program, args, {}, true);
    if (run.output.trimmed().toInt() != count)
        return {};
    return timingOf(run);
}

Timing runWhole(const QString& program, const QStringList& args, int /*count*/) {
    return timingOf(bench::runProcess(program, args, {}, true));
}

struct Series {
    const char* name;
    QString program;
    QStringList args;
    Turn turn;
    std::vector<double> seconds;
    std::vector<double> cpu;
};

// The series in rotating order, round after round; false when a turn failed.
bool runRounds(const char* prefix, std::vector<Series*> series, const Options& options) {
    std::printf("%s.round 0 is a warm-up and not counted\n", prefix);
    for (int round = 0; round <= options.rounds; ++round) {
        for (size_t step = 0; step < series.size(); ++step) {
            Series& one = *series[(size_t(round) + step) % series.size()];
            const Timing timing = one.turn(one.program, one.args, options.requests);
            if (timing.wall < 0) {
                std::fprintf(stderr, "%s: round %d: %s failed\n", prefix, round, one.name);
                return false;
            }
            std::printf("%s.round %d %s %.4f s (cpu %.4f s)\n", prefix, round, one.name,
                        timing.wall, timing.cpu);
            if (round > 0) {
                one.seconds.push_back(timing.wall);
                one.cpu.push_back(timing.cpu);
            }
        }
        std::fflush(stdout);
    }
    return true;
}

void printMedian(const char* prefix, const Series& series, int requests) {
    const double value = median(series.seconds);
    std::printf("%s.%s_median %.4f s for %d requests (%.2f ms a request; cpu %.4f s; %zu "
                "rounds)\n",
                prefix, series.name, value, requests, value * 1000 / requests, median(series.cpu),
                series.seconds.size());
}

// Ours against another way; with a bound, whether it holds.
bool compare(const char* prefix, const Series& ours, const Series& theirs, double bound) {
    const double ourMedian = median(ours.seconds);
    const double theirMedian = median(theirs.seconds);
    const double ratio = ourMedian / theirMedian;
    if (bound <= 0) {
        std::printf("%s.%s_to_%s %.2f x: %s %.4f s against %s %.4f s\n", prefix, ours.name,
                    theirs.name, ratio, ours.name, ourMedian, theirs.name, theirMedian);
        return true;
    }
    const bool holds = ratio <= bound;
    std::printf("%s.%s_to_%s %.2f x: %s %.4f s against %s %.4f s (bound %.2f x: %s)\n", prefix,
                ours.name, theirs.name, ratio, ours.name, ourMedian, theirs.name, theirMedian,
                bound, verdict(holds));
    return holds;
}

// The calls strace -c counted, by name, with "total"; empty when it failed.
QHash<QByteArray, qint64> countCalls(const QString& strace, const QString& program,
                                     const QStringList& args, const QString& countFile) {
    const bench::ProcessRun run =
        bench::runProcess(strace,
                          QStringList{QStringLiteral("-f"), QStringLiteral("-c"),
                                      QStringLiteral("-o"), countFile, program} +
                              args,
                          {}, true);
    QHash<QByteArray, qint64> calls;
    QFile file(countFile);
    if (!run.ok || !file.open(QIODevice::ReadOnly))
        return calls;
    // "% time seconds usecs/call calls [errors] syscall", the last line "total".
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        bool number = false;
        const qint64 count = words.size() >= 5 ? words[3].toLongLong(&number) : 0;
        if (number)
            calls.insert(words.last(), count);
    }
    return calls;
}

// The system calls one request costs: every request against one, the
// difference divided by the requests beyond the first. Empty without strace
// or when a run failed.
std::vector<std::pair<QByteArray, double>>
callsPerRequest(const QString& strace, const QString& program, const QStringList& fixedArgs,
                const QStringList& perRequest, const QString& countFile) {
    const QHash<QByteArray, qint64> one =
        countCalls(strace, program, fixedArgs + perRequest.mid(0, 1), countFile);
    const QHash<QByteArray, qint64> all =
        countCalls(strace, program, fixedArgs + perRequest, countFile);
    std::vector<std::pair<QByteArray, double>> perCall;
    if (one.isEmpty() || all.isEmpty() || perRequest.size() < 2)
        return perCall;
    for (auto it = all.constBegin(); it != all.constEnd(); ++it)
        perCall.emplace_back(it.key(),
                             double(it.value() - one.value(it.key())) / (perRequest.size() - 1));
    std::sort(perCall.begin(), perCall.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    return perCall;
}

void printCalls(const char* name, const std::vector<std::pair<QByteArray, double>>& perCall) {
    if (perCall.empty()) {
        std::printf("many.syscalls.%s could not be counted\n", name);
        return;
    }
    QByteArray most;
    int shown = 0;
    for (const auto& [call, count] : perCall) {
        if (call == "total" || count < 0.5 || ++shown > 10)
            continue;
        most += ' ' + call + ' ' + QByteArray::number(count, 'f', 1);
    }
    const auto total = std::find_if(perCall.begin(), perCall.end(),
                                    [](const auto& one) { return one.first == "total"; });
    std::printf("many.syscalls.%s %.1f a request:%s\n", name,
                total == perCall.end() ? 0.0 : total->second, most.constData());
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
    if (!parseOptions(args, options) || options.requests > 999 || options.requests < 2) {
        std::fprintf(stderr, "usage: quorvane-bench many [--rounds N] [--requests N (2-999)] "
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
    const QString bare = bench::siblingProgram("quorvane-bare-many");
    const QString curl = bench::findCurl("many");
    const QString xargs = QStandardPaths::findExecutable(QStringLiteral("xargs"));
    std::printf("many: %d POSTs of %lld bytes, each answered with %lld bytes\n", options.requests,
                static_cast<long long>(QByteArray("name=quorvane&action=test\n\r").size()),
                static_cast<long long>(AnswerBytes));

    QStringList urls;
    for (const QString& folder : requests.folders)
        urls.append(baseUrl + QLatin1Char('/') + QDir(folder).dirName());
    QStringList curlOneArgs{QStringLiteral("-s"), QStringLiteral("--data-binary"),
                            QLatin1Char('@') + requests.curlBody};
    for (const QString& url : urls)
        curlOneArgs << QStringLiteral("-o") << QStringLiteral("/dev/null") << url;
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

    const QStringList ourArgs = QStringList{QStringLiteral("--no-trace")} + requests.folders;
    Series ourTurn{"ours", ours, ourArgs, runOurs, {}, {}};
    Series beforeTurn{"before", options.before, ourArgs, runOurs, {}, {}};
    Series bareTurn{"bare", bare, QStringList{requests.curlBody} + urls, runBare, {}, {}};
    Series bareSameTurn{
        "bare_same", bare, QStringList{QStringLiteral("--folders")} + requests.folders,
        runOurs,     {},   {}};
    Series curlOneTurn{"curl_one", curl, curlOneArgs, runWhole, {}, {}};
    Series curlTurn{"curl", curl, QStringList{requests.curlBody} + urls, runCurlInTurn, {}, {}};
    Series ourJobs{
        "ours_jobs",
        ours,
        QStringList{QStringLiteral("--no-trace"), QStringLiteral("--jobs"), QString::number(Jobs)} +
            requests.folders,
        runOurs,
        {},
        {}};
    Series xargsJobs{"xargs_curl", xargs, xargsArgs, runWhole, {}, {}};
    const bool withCurl = !curl.isEmpty();
    const bool withXargs = withCurl && !xargs.isEmpty();
    const bool withBefore = !options.before.isEmpty();
    if (withCurl && !withXargs)
        std::printf("many.parallel: xargs not found: the comparison side by side is skipped\n");

    std::vector<Series*> inTurn{&ourTurn, &bareTurn, &bareSameTurn};
    if (withBefore)
        inTurn.push_back(&beforeTurn);
    if (withCurl) {
        inTurn.push_back(&curlOneTurn);
        inTurn.push_back(&curlTurn);
    }
    std::vector<Series*> sideBySide{&ourJobs};
    if (withXargs)
        sideBySide.push_back(&xargsJobs);
    bool ok = runRounds("many.in_turn", inTurn, options);
    ok = ok && runRounds("many.parallel", sideBySide, options);
    if (!ok)
        return 1;
    for (const Series* series : inTurn)
        printMedian("many.in_turn", *series, options.requests);
    for (const Series* series : sideBySide)
        printMedian("many.parallel", *series, options.requests);
    compare("many.in_turn", ourTurn, bareTurn, 0);
    compare("many.in_turn", ourTurn, bareSameTurn, 0);
    if (withCurl)
        compare("many.in_turn", bareSameTurn, curlOneTurn, 0);
    if (withBefore)
        compare("many.in_turn", ourTurn, beforeTurn, 0);
    if (withCurl) {
        ok = compare("many.in_turn", ourTurn, curlOneTurn, OursToCurlOne) && ok;
        ok = compare("many.in_turn", ourTurn, curlTurn, OursToCurl) && ok;
    }
    if (withXargs)
        ok = compare("many.parallel", ourJobs, xargsJobs, OursToCurl) && ok;

    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        std::printf("many.syscalls strace not installed: the system calls are not counted\n");
    } else {
        const QString countFile = dir.filePath(QStringLiteral("calls.txt"));
        printCalls("ours", callsPerRequest(strace, ours, {QStringLiteral("--no-trace")},
                                           requests.folders, countFile));
        if (withBefore)
            printCalls("before",
                       callsPerRequest(strace, options.before, {QStringLiteral("--no-trace")},
                                       requests.folders, countFile));
        printCalls("bare", callsPerRequest(strace, bare, {requests.curlBody}, urls, countFile));
        printCalls("bare_same", callsPerRequest(strace, bare, {QStringLiteral("--folders")},
                                                requests.folders, countFile));
    }
    std::fflush(stdout);
    ok = runMemoryCase(ours, options.before) && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}

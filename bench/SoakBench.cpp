// The "soak" suite: many small runs through the real window, as the user
// makes them with "Try to POST": a TRACE and a POST of a few bytes to a
// loopback server, each run's entries into the log. What must not grow
// while runs repeat: memory after the first 1,000 runs, open files and
// threads; and the median run stays small.
//
//   quorvane-bench soak [--runs N]     (10,000 by default)
//
// The log is cleared (F4) every 500 runs, as a user does when it gets long;
// the figures are taken right after such a clear, at run 1,000 and at the
// end, so both see the same state of the log.

#include "WindowDriver.h"

#include "app/MainWindow.h"
#include "console/LogView.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <malloc.h>
#include <memory>
#include <vector>

using bench::median;
using bench::verdict;

namespace {

constexpr double GrowthBoundMiB = 2;
constexpr double RunBoundMs = 1;
constexpr int BaseRuns = 1000;
constexpr int ClearEvery = 500;

struct Snapshot {
    qint64 rssKiB = 0;
    int files = 0;
    int threads = 0;
    double heapMiB = 0; // bytes the allocator has handed out and not got back
};

Snapshot snapshot() {
    const struct mallinfo2 heap = ::mallinfo2();
    return {bench::statusKiB("VmRSS"), bench::openFiles(), bench::threads(),
            double(heap.uordblks + heap.hblkhd) / double(bench::MiB)};
}

} // namespace

int runSoakSuite(const QStringList& args) {
    int runs = 10000;
    qsizetype at = 0;
    const bool parsed = args.isEmpty() ||
                        (args.size() == 2 && bench::takeCountOption(args, at, {{"--runs", &runs}}));
    if (!parsed || runs < BaseRuns + ClearEvery || runs % ClearEvery) {
        std::fprintf(stderr,
                     "usage: quorvane-bench soak [--runs N] (N a multiple of %d, "
                     "at least %d)\n",
                     ClearEvery, BaseRuns + ClearEvery);
        return 2;
    }
    bench::LoopbackServer server(16);
    bench::CaseFiles files;
    const QString bodyPath = files.dir.filePath(QStringLiteral("ping.txt"));
    if (!server.port() || !bench::writeFile(bodyPath, "ping\n") ||
        !files.write(server.url(), "Content-Type: text/plain\nX-Bench: 1\n", bodyPath)) {
        std::fprintf(stderr, "soak: cannot start the server or write the files\n");
        return 1;
    }
    std::printf("soak: %d runs of a TRACE and a POST of 5 bytes answered with 16, one window\n",
                runs);
    std::fflush(stdout);

    const std::unique_ptr<MainWindow> form = bench::openWindow(files, true);
    std::vector<double> times;
    times.reserve(size_t(runs));
    Snapshot base, last;
    for (int run = 1; run <= runs; ++run) {
        times.push_back(bench::clickAndWaitForEnd(*form) * 1000);
        // The server notes when each step happened; nobody reads them here,
        // and they must not grow the bench's own memory.
        server.takeEvents();
        if (!bench::lastLine(*form->logView()).startsWith("[CLIENT] dump success")) {
            std::fprintf(stderr, "soak: run %d ended with \"%s\"\n", run,
                         bench::lastLine(*form->logView()).left(80).constData());
            return 1;
        }
        if (run % ClearEvery == 0) {
            form->onLogKeyPressed(Qt::Key_F4, {});
            QCoreApplication::processEvents();
            if (run == BaseRuns)
                base = snapshot();
            last = snapshot();
            std::printf("soak.at %d runs: resident %.1f MiB (heap in use %.2f MiB), %d open "
                        "files, %d threads\n",
                        run, bench::mib(last.rssKiB), last.heapMiB, last.files, last.threads);
            std::fflush(stdout);
        }
    }
    const double growth = bench::mib(last.rssKiB - base.rssKiB);
    const double runMs = median(times);
    const bool growthHolds = growth <= GrowthBoundMiB;
    const bool filesHold = last.files <= base.files;
    const bool threadsHold = last.threads <= base.threads;
    const bool runHolds = runMs <= RunBoundMs;
    std::printf("soak.memory_growth %.2f MiB from run %d to run %d (bound %.1f MiB: %s)\n", growth,
                BaseRuns, runs, GrowthBoundMiB, verdict(growthHolds));
    std::printf("soak.open_files %d at run %d, %d at run %d (flat: %s)\n", base.files, BaseRuns,
                last.files, runs, verdict(filesHold));
    std::printf("soak.threads %d at run %d, %d at run %d (flat: %s)\n", base.threads, BaseRuns,
                last.threads, runs, verdict(threadsHold));
    std::printf("soak.run_median %.3f ms click to end, %zu runs (bound %.1f ms: %s)\n", runMs,
                times.size(), RunBoundMs, verdict(runHolds));
    std::fflush(stdout);
    return growthHolds && filesHold && threadsHold && runHolds ? 0 : 1;
}

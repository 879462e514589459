// quorvane-post --url URL [--body FILE] [--headers FILE]: one run of the
// post run's job as the window starts it, tracing off, in a process that
// loads what the exchange needs and nothing else (Qt Core and Network; no
// widgets, no display). Prints the bytes held, the seconds from making the
// job to holding its result and the peak memory the run took. The post
// suite times this process whole against a bare client and curl.

#include "BenchSupport.h"

#include "runner/PostRunJob.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>

namespace {

// Memory beyond the answer's own bytes that a run may take.
constexpr qint64 MemorySlackMiB = 64;

struct Options {
    QByteArray url;
    QString body;
    QString headers;
};

bool parseOptions(const QStringList& args, Options& options) {
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--url"))
            options.url = args[i + 1].toLocal8Bit();
        else if (args[i] == QLatin1String("--body"))
            options.body = args[i + 1];
        else if (args[i] == QLatin1String("--headers"))
            options.headers = args[i + 1];
        else
            return false;
    }
    return args.size() % 2 == 0 && !options.url.isEmpty();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    if (!parseOptions(app.arguments().mid(1), options)) {
        std::fprintf(stderr, "usage: quorvane-post --url URL [--body FILE] [--headers FILE]\n");
        return 2;
    }
    // The job reads its setting files from paths, as the window hands them.
    QTemporaryDir dir;
    const QString urlPath = dir.filePath(QStringLiteral("url.txt"));
    const QString emptyPath = dir.filePath(QStringLiteral("empty.txt"));
    if (!dir.isValid() || !bench::writeFile(urlPath, options.url + "\n") ||
        !bench::writeFile(emptyPath, {})) {
        std::fprintf(stderr, "quorvane-post: cannot write the setting files\n");
        return 2;
    }
    runner::RunInput input;
    input.urlPath = urlPath;
    input.headerPath = options.headers.isEmpty() ? emptyPath : options.headers;
    input.bodyPath = options.body.isEmpty() ? emptyPath : options.body;
    input.tracing = false;

    const qint64 rssBefore = bench::statusKiB("VmRSS");
    bench::JobRun run = bench::runJob(std::move(input));
    const qint64 hwmAfter = bench::statusKiB("VmHWM");
    const runner::RunResult& result = run.result;
    if (result.end != runner::RunResult::End::Taken ||
        result.bodyEnd != runner::RunResult::Body::Held) {
        std::fprintf(stderr, "quorvane-post: the run failed or held no body\n");
        return 1;
    }
    const qint64 held = result.body.size();
    // The peak above what the process held before the run began.
    const double peak = bench::mib(hwmAfter - rssBefore);
    const double bound = double(held) / double(bench::MiB) + double(MemorySlackMiB);
    std::printf("post.bytes %lld B\n", static_cast<long long>(held));
    std::printf("post.entries %lld\n", static_cast<long long>(run.entries));
    std::printf("post.seconds %.4f s\n", run.seconds);
    std::printf("post.peak_rss_mib %.1f MiB (bound %.1f MiB = answer + %lld MiB: %s)\n", peak,
                bound, static_cast<long long>(MemorySlackMiB), bench::verdict(peak <= bound));
    return peak <= bound ? 0 : 1;
}

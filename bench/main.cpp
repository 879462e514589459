// quorvane-bench [suite [arguments...]]: times the program's heavy paths and
// prints one figure per line as "name value unit". Without an argument every
// suite runs; the arguments after a suite's name are that suite's own.
// The exit code is 1 when a figure misses its bound, 2 on a usage error.

#include <QApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>

// Each suite lives in its own bench/*.cpp and returns 0 when its figures meet
// their bounds, 1 when one misses, 2 on a usage error. Add a suite by adding
// its line here.
bool runLogSuite();
int runManySuite(const QStringList& args);
int runPostSuite(const QStringList& args);
int runRunSuite(const QStringList& args);
int runSoakSuite(const QStringList& args);
int runStartSuite(const QStringList& args);

namespace {

int logSuite(const QStringList& args) {
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: quorvane-bench log\n");
        return 2;
    }
    return runLogSuite() ? 0 : 1;
}

struct Suite {
    const char* name;
    int (*run)(const QStringList& args);
};

const Suite Suites[] = {
    {"log", logSuite},      {"post", runPostSuite},   {"run", runRunSuite},
    {"soak", runSoakSuite}, {"start", runStartSuite}, {"many", runManySuite},
};

} // namespace

int main(int argc, char** argv) {
    // The benchmark needs no display; a platform chosen by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        int result = 0;
        for (const Suite& suite : Suites)
            result = std::max(result, suite.run({}));
        return result;
    }
    for (const Suite& suite : Suites) {
        if (args.front() == QLatin1String(suite.name))
            return suite.run(args.mid(1));
    }
    std::fprintf(stderr, "unknown suite: %s\nusage: quorvane-bench [suite [arguments...]]\nsuites:",
                 qPrintable(args.front()));
    for (const Suite& suite : Suites)
        std::fprintf(stderr, " %s", suite.name);
    std::fprintf(stderr, "\n");
    return 2;
}

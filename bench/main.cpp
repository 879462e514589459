// quorvane-bench [suite]: times the program's heavy paths and prints one
// figure per line as "name value unit". Without an argument every suite runs.
// The exit code is 1 when a figure misses its bound, 2 on a usage error.

#include <QApplication>
#include <QStringList>

#include <cstdio>

// Each suite lives in its own bench/*.cpp and returns false when a figure
// misses its bound. Add a suite by adding its line here.
bool runLogSuite();

namespace {

struct Suite {
    const char* name;
    bool (*run)();
};

const Suite kSuites[] = {
    {"log", runLogSuite},
};

} // namespace

int main(int argc, char** argv) {
    // The benchmark needs no display; a platform chosen by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QStringList args = app.arguments().mid(1);
    if (args.size() > 1) {
        std::fprintf(stderr, "usage: quorvane-bench [suite]\n");
        return 2;
    }
    bool ok = true;
    bool found = false;
    for (const Suite& suite : kSuites) {
        if (!args.isEmpty() && args.front() != QLatin1String(suite.name))
            continue;
        found = true;
        ok = suite.run() && ok;
    }
    if (!found) {
        std::fprintf(stderr, "unknown suite: %s\nsuites:", qPrintable(args.front()));
        for (const Suite& suite : kSuites)
            std::fprintf(stderr, " %s", suite.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    return ok ? 0 : 1;
}

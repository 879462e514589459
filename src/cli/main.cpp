// quorvane-run [options] [FOLDER]: one press of "Try to POST" from a terminal
// or a CI job, with the same setting files, the same run and the same log as
// the window's. It loads Qt Core and what the exchange needs, never a window
// system, so it runs where no display is.

#include "cli/RunDriver.h"
#include "cli/RunOptions.h"
#include "cli/StopSignals.h"
#include "runner/WorkingFolder.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    // A reader that goes away shows as a failed write, not as a death.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-run"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));

    const cli::Command command = cli::parseCommandLine(QCoreApplication::arguments().mid(1));
    switch (command.action) {
    case cli::Command::Action::Help:
        std::fputs(cli::usageText().toLocal8Bit().constData(), stdout);
        return cli::ExitPosted;
    case cli::Command::Action::Version:
        std::printf("quorvane-run %s\n", QUORVANE_VERSION);
        return cli::ExitPosted;
    case cli::Command::Action::UsageError:
        std::fprintf(stderr, "quorvane-run: %s\nTry 'quorvane-run --help'.\n",
                     command.error.toLocal8Bit().constData());
        return cli::ExitUsage;
    case cli::Command::Action::Run:
        break;
    }
    // Files named without a folder go to the working folder; messages name it.
    runner::noteWorkingFolder();

    cli::StopSignals stops;
    cli::RunDriver driver(command.options, STDOUT_FILENO, STDERR_FILENO);
    QObject::connect(&stops, &cli::StopSignals::stopRequested, &driver, &cli::RunDriver::stop);
    QObject::connect(&driver, &cli::RunDriver::ended, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    // Started from the loop, so even a run that ends inside start() ends it.
    QMetaObject::invokeMethod(&driver, &cli::RunDriver::start, Qt::QueuedConnection);
    return app.exec();
}

// quorvane-run [options] [FOLDER...]: one press of "Try to POST" per request
// folder from a terminal or a CI job, with the same setting files, the same
// run and the same log as the window's. It loads Qt Core and what the
// exchange needs, never a window system, so it runs where no display is.

#include "cli/Preflight.h"
#include "cli/RequestChecks.h"
#include "cli/RequestPlan.h"
#include "cli/RunOptions.h"
#include "cli/RunQueue.h"
#include "cli/StopSignals.h"
#include "cli/Terminal.h"
#include "runner/DisplayText.h"
#include "runner/WorkingFolder.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Standard input, output and error closed by whoever started us are opened
// on the null device, before anything else takes their numbers: the next
// descriptor made (Qt's own event descriptor, a socket) would otherwise
// become "standard output" and receive the log.
void openClosedStandardFds() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void sayAll(const QList<cli::ShownText>& lines) {
    cli::Terminal terminal(STDOUT_FILENO, STDERR_FILENO);
    for (const cli::ShownText& line : lines)
        terminal.say(line);
}

// Qt reads the arguments as UTF-8 and writes U+FFFD for bytes that are not:
// a folder or file named so would become another name, or none. Such an
// argument is refused, shown by its own bytes.
QList<cli::ShownText> argumentsNotUtf8(int argc, char** argv) {
    using cli::ShownText;
    QList<ShownText> errors;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (QString::fromUtf8(argument).toUtf8() != argument)
            errors.append(ShownText::ours("cannot use the argument ") +
                          runner::displayText(argument) +
                          ShownText::ours(": it is not valid UTF-8"));
    }
    return errors;
}

} // namespace

int main(int argc, char** argv) {
    openClosedStandardFds();
    // A reader that goes away shows as a failed write, not as a death.
    std::signal(SIGPIPE, SIG_IGN);
    // Qt's own event loop instead of GLib's: GLib's writes its wake-up
    // descriptor for every event posted to it and looks at its sources again
    // around each wake, where Qt's wakes once for all that came meanwhile;
    // each request costs fewer system calls.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-run"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));

    if (const QList<cli::ShownText> errors = argumentsNotUtf8(argc, argv); !errors.isEmpty()) {
        sayAll(errors);
        return cli::ExitRefused;
    }
    const cli::Command command = cli::parseCommandLine(QCoreApplication::arguments().mid(1));
    switch (command.action) {
    case cli::Command::Action::Help:
        std::fputs(cli::usageText().toLocal8Bit().constData(), stdout);
        return cli::ExitOk;
    case cli::Command::Action::Version:
        std::printf("quorvane-run %s\n", QUORVANE_VERSION);
        return cli::ExitOk;
    case cli::Command::Action::UsageError:
        std::fprintf(stderr, "quorvane-run: %s\nTry 'quorvane-run --help'.\n",
                     cli::shownText(command.error).text().toUtf8().constData());
        return cli::ExitRefused;
    case cli::Command::Action::Run:
        break;
    }
    const cli::RunOptions& options = command.options;
    // Files named without a folder go to the working folder; messages name it.
    runner::noteWorkingFolder();

    // Nothing is sent while anything is known to be wrong.
    cli::Plan plan = cli::planRequests(options);
    sayAll(plan.notes);
    runner::Values values = cli::valuesGiven(options, plan.errors);
    if (plan.errors.isEmpty())
        plan.errors = cli::checkBeforeSending(options, plan.requests);
    if (plan.errors.isEmpty())
        plan.errors = cli::prepareRequests(plan.requests, values);
    if (!plan.errors.isEmpty()) {
        sayAll(plan.errors);
        return cli::ExitRefused;
    }

    cli::StopSignals stops;
    cli::Terminal terminal(STDOUT_FILENO, STDERR_FILENO);
    terminal.setStopFd(stops.stopFd());
    cli::RunQueue queue(options, std::move(plan.requests), std::move(values), terminal);
    QObject::connect(&stops, &cli::StopSignals::stopRequested, &queue, &cli::RunQueue::stop);
    QObject::connect(&queue, &cli::RunQueue::ended, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    // Started from the loop, so even a run that ends inside start() ends it.
    QMetaObject::invokeMethod(&queue, &cli::RunQueue::start, Qt::QueuedConnection);
    return app.exec();
}

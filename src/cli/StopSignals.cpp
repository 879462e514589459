#include "cli/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void onStopSignal(int signalNumber) {
    const int saved = errno;
    const char byte = char(signalNumber);
    // A full pipe already holds a stop; nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

const int Watched[] = {SIGINT, SIGTERM};

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : Watched)
        ::sigaction(signalNumber, &action, nullptr);
}

StopSignals::~StopSignals() {
    if (!notifier_)
        return;
    for (const int signalNumber : Watched)
        ::signal(signalNumber, SIG_DFL);
    delete notifier_;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void StopSignals::readPipe() {
    char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1) {
        const int signalNumber = byte;
        if (reported_) {
            ::signal(signalNumber, SIG_DFL);
            ::raise(signalNumber);
            continue;
        }
        reported_ = true;
        emit stopRequested(signalNumber);
    }
}

} // namespace cli

#include "cli/StopSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

int pipeFds[2] = {-1, -1};
// The first stop signal's number; 0 until one came. Lock-free, so the
// handler may use it on whichever thread the signal lands.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int signalNumber) {
    const int saved = errno;
    if (firstSignal.exchange(signalNumber) != 0) {
        // Asked twice: the program ends now, whatever it is doing.
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        errno = saved;
        return;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

const int Watched[] = {SIGINT, SIGTERM};

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    firstSignal = 0;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::report);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Both stop signals wait while the handler runs, so the second one finds
    // the first noted.
    for (const int signalNumber : Watched)
        sigaddset(&action.sa_mask, signalNumber);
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

int StopSignals::stopFd() const {
    return pipeFds[0];
}

int StopSignals::received() {
    return firstSignal.load();
}

runner::ShownText signalName(int signalNumber) {
    using runner::ShownText;
    switch (signalNumber) {
    case SIGINT:
        return ShownText::ours("SIGINT");
    case SIGTERM:
        return ShownText::ours("SIGTERM");
    }
    return ShownText::ours("signal ") + ShownText::number(signalNumber);
}

void StopSignals::report() {
    // The byte stays in the pipe for the writes that poll it; the loop has
    // heard it once, which is all it needs.
    notifier_->setEnabled(false);
    emit stopRequested(firstSignal.load());
}

} // namespace cli

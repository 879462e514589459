#pragma once

#include "runner/DisplayText.h"

#include <QObject>

class QSocketNotifier;

namespace cli {

// SIGINT and SIGTERM, brought onto the event loop: the handler notes the
// first signal and writes one byte into a pipe (safe in a handler), and the
// loop reports it. The byte is never read, so the pipe's read end (stopFd)
// stays readable from the first signal on: a write that waits on a reader
// polls it too and gives up once a stop was asked for. A second signal ends
// the process the default way from within the handler, so it works even
// while the event loop is held up.
// One object at a time; its handlers stay until it is destroyed.
class StopSignals : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    // Readable once a stop signal came; -1 when no pipe could be made.
    int stopFd() const;
    // The first stop signal's number, 0 while none came: known at once, even
    // before the loop has heard of it.
    static int received();

signals:
    void stopRequested(int signalNumber);

private:
    void report();

    QSocketNotifier* notifier_ = nullptr;
};

// The name of a stop signal as a person knows it: "SIGINT".
runner::ShownText signalName(int signalNumber);

} // namespace cli

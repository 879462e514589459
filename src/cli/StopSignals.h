#pragma once

#include <QObject>

class QSocketNotifier;

namespace cli {

// SIGINT and SIGTERM, brought onto the event loop: the handler only writes
// the signal's number into a pipe (safe in a handler), and the loop reads it
// and reports it. A second signal of the kind already reported ends the
// process the default way, for a run that does not stop when asked.
// One object at a time; its handlers stay until it is destroyed.
class StopSignals : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    bool isWatching() const { return notifier_ != nullptr; }

signals:
    void stopRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
    bool reported_ = false;
};

} // namespace cli

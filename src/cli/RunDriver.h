#pragma once

#include "cli/RequestPlan.h"
#include "cli/RequestSettings.h"
#include "cli/RequestVerdict.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>

#include <memory>

namespace runner {
class PostRunJob;
}

namespace cli {

class Terminal;

// One post run from the terminal: starts the run's job as one press of "Try
// to POST" would, passes each log entry on to standard output (at once while
// it is live, kept until then), and at the end has the run judged
// (judgeRequest) and its outputs written (RequestOutputs::write) into
// report(), then sends finished().
// Everything happens on the event loop of the thread that made it; the run
// itself works on the job's thread.
class RunDriver : public QObject {
    Q_OBJECT

public:
    RunDriver(RequestPlan request, const RequestSettings& settings, Terminal& terminal,
              QObject* parent = nullptr);
    ~RunDriver() override;

    void start();
    // Stops the run at once, as Escape does in the window; it still ends
    // through its failure line and finished().
    void stop(int signalNumber);
    // From now on the log goes straight to standard output, after what was
    // kept for it so far.
    void goLive();
    bool isFinished() const { return finished_; }
    const RequestReport& report() const { return report_; }

signals:
    void finished();

private:
    void takeEntry(const QByteArray& entry);
    void finish();

    RequestPlan request_;
    RequestSettings settings_;
    Terminal& terminal_;
    std::unique_ptr<runner::PostRunJob> job_;
    QList<QByteArray> logEntries_; // kept only for --log; shared, not copied
    QByteArray waitingLog_;        // the log's text while another run has standard output
    bool live_ = false;
    QElapsedTimer clock_;
    int stopSignal_ = 0;
    bool finished_ = false;
    RequestReport report_;
};

} // namespace cli

#pragma once

#include "cli/RequestPlan.h"
#include "cli/RequestSettings.h"
#include "cli/RequestVerdict.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QTimer>

#include <memory>

namespace runner {
class PostRunJob;
}

namespace cli {

class Terminal;

// One post run from the terminal: starts the run's job as one press of "Try
// to POST" would, passes each log entry on to standard output (in blocks
// while it is live, kept until then), and at the end has the run judged
// (runner::judgeRun, then judgeRequest for the words) and its outputs
// written (RequestOutputs::write) into report(), then sends finished().
// Everything happens on the event loop of the thread that made it; the run
// itself works on the job's thread.
class RunDriver : public QObject {
    Q_OBJECT

public:
    RunDriver(RequestPlan request, const RequestSettings& settings, Terminal& terminal,
              QObject* parent = nullptr);
    ~RunDriver() override;

    void start();
    // Works the run on this thread instead and returns once finished() is
    // sent: for runs in turn, where the loop has nothing else to do. A stop
    // signal reaches it through `stopFd`; its log goes out while the server
    // keeps it waiting, as far as standard output takes it without waiting.
    void runHere(int stopFd);
    // Stops the run at once, as Escape does in the window; it still ends
    // through its failure line and finished().
    void stop(int signalNumber);
    // From now on the log goes straight to standard output, after what was
    // kept for it so far.
    void goLive();
    bool isFinished() const { return finished_; }
    const RequestReport& report() const { return report_; }
    // The values its expect.txt captured, once it has finished and passed.
    const QList<QPair<QByteArray, QByteArray>>& captured() const { return captured_; }

signals:
    void finished();

private:
    // On the run's thread: the entry waits in the inbox.
    void postEntry(const QByteArray& entry);
    // Takes in order what the run has logged since the last time.
    void takeArrived();
    void takeEntry(const QByteArray& entry);
    void finish();

    RequestPlan request_;
    RequestSettings settings_;
    Terminal& terminal_;
    // The run's log entries, left by its thread without waking this one (a
    // wake for each cost a request more than its exchange) and taken at each
    // tick and at the end. Made before the job, which logs until it is gone.
    QMutex inboxMutex_;
    QList<QByteArray> inbox_;
    QTimer tick_;
    std::unique_ptr<runner::PostRunJob> job_;
    bool keepsEntries_ = false;    // --log names a file: the entries are kept for it
    QList<QByteArray> logEntries_; // kept only for --log; shared, not copied
    QByteArray waitingLog_;        // the log's text while another run has standard output
    bool live_ = false;
    QElapsedTimer clock_;
    int stopSignal_ = 0;
    bool finished_ = false;
    RequestReport report_;
    QList<QPair<QByteArray, QByteArray>> captured_;
};

} // namespace cli

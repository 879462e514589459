#pragma once

#include "cli/RunOptions.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace runner {
class HeldResponse;
class PostRunJob;
struct RunResult;
} // namespace runner

namespace cli {

// One post run from the terminal: starts the run's job as one press of "Try
// to POST" would, writes each log entry to `outFd` as it arrives, and at the
// end writes the output files asked for, one outcome line to `errFd`, and
// reports the exit status (ended). Everything happens on the event loop of
// the thread that made it; the run itself works on the job's thread.
class RunDriver : public QObject {
    Q_OBJECT

public:
    RunDriver(RunOptions options, int outFd, int errFd, QObject* parent = nullptr);
    ~RunDriver() override;

    void start();
    // Stops the run at once, as Escape does in the window; it still ends
    // through its failure line and ended(), with 128 + the signal's number.
    void stop(int signalNumber);

signals:
    void ended(int exitCode);

private:
    void takeEntry(const QByteArray& entry);
    void finish();
    // Writes --dump, --header-dump and --log; false when one of them failed.
    bool writeOutputs(const runner::HeldResponse& held);
    void say(const QString& line);

    RunOptions options_;
    int outFd_;
    int errFd_;
    std::unique_ptr<runner::PostRunJob> job_;
    QList<QByteArray> logEntries_; // kept only for --log; shared, not copied
    bool outputBroken_ = false;    // standard output could not take an entry
    int stopSignal_ = 0;
    bool finished_ = false;
};

// What the outcome line says after "quorvane-run: ".
QString outcomeText(const runner::RunResult& result);

} // namespace cli

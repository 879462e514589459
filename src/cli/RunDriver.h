#pragma once

#include "cli/RequestPlan.h"
#include "cli/RunOptions.h"
#include "runner/Values.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace runner {
struct CheckReport;
struct Verdict;
class HeldResponse;
class PostRunJob;
struct RunInput;
struct RunResult;
} // namespace runner

namespace cli {

class Terminal;

// What every request of one call shares.
struct RequestSettings {
    bool tracing = true;
    runner::HttpTimeouts timeouts;
    // Bytes of a failing answer's body kept to show and to write.
    qint64 keepFailedAnswer = 0;
    QList<int> expectStatus;
    bool logToOut = true; // the log goes to standard output
    // The values {{NAME}} stands for: the command line's and those captured
    // so far; their secrets are masked in everything shown and written but
    // --dump.
    runner::Values values;
};
RequestSettings requestSettingsFor(const RunOptions& options);

// The run's input for one request: the window's limits, the waits lowered
// as the options ask, nothing held before and no fields read before.
runner::RunInput runInputFor(const RequestPlan& request, const RequestSettings& settings);

// How one request ended, for standard error and the report. Every text is
// shown text (the one rule for outside bytes already applied).
struct RequestReport {
    // NotRun: a stop kept it from starting; Skipped: a value it uses was
    // not captured.
    enum class Verdict { NotRun, Passed, Failed, Stopped, Skipped };
    Verdict verdict = Verdict::NotRun;
    // How it ended, without the program's name, e.g. "200 OK, 4 bytes held
    // (127.0.0.1:8080, 3 ms)" or "failed: connection refused (127.0.0.1:9)".
    QString outcome;
    // Said before the outcome: outputs not written, and why.
    QStringList notes;
    // The start of the answer the request failed on, line by line.
    QStringList answerLines;
    // The checks of its expect.txt that failed, each what was seen, and
    // every check's result, a line each.
    QStringList failedChecks;
    QStringList checkLines;
    bool outputFailed = false;
    double seconds = 0;
};

// One post run from the terminal: starts the run's job as one press of "Try
// to POST" would, passes each log entry on to standard output (through the
// terminal's held block while it is live, kept here until then), and at the
// end writes the output files asked for and sums up how it went (report()),
// then sends finished(). Everything happens on the event loop of the thread
// that made it; the run itself works on the job's thread.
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
    // The values its expect.txt captured, once it has finished and passed.
    const QList<QPair<QByteArray, QByteArray>>& captured() const { return captured_; }
    const RequestReport& report() const { return report_; }

signals:
    void finished();

private:
    // On the run's thread: the entry waits in the inbox.
    void postEntry(const QByteArray& entry);
    // Takes in order what the run has logged since the last time.
    void takeArrived();
    void takeEntry(const QByteArray& entry);
    void finish();
    QString outcomeText(const runner::RunOutcome& outcome, const runner::Verdict& verdict) const;
    void reportChecks(const runner::CheckReport& checks);
    static void holdExpectedAnswer(runner::HeldResponse& held, runner::RunResult& result);
    void writeOutputs(const runner::HeldResponse& held, const QByteArray& failedAnswer,
                      bool passed);
    void writeOutput(const OutputKindInfo& kind, QByteArrayView bytes, bool passed);
    void note(const QString& line) { report_.notes.append(line); }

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
    QList<QByteArray> logEntries_; // kept only for --log; shared, not copied
    QByteArray waitingLog_;        // the log's text while another run has standard output
    bool live_ = false;
    QElapsedTimer clock_;
    int stopSignal_ = 0;
    bool finished_ = false;
    RequestReport report_;
    QList<QPair<QByteArray, QByteArray>> captured_;
};

// The name of a stop signal as a person knows it: "SIGINT".
QString signalName(int signalNumber);

} // namespace cli

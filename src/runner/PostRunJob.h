#pragma once

#include "runner/HttpClient.h"
#include "runner/HttpLimits.h"
#include "runner/RunEnds.h"
#include "runner/RunOutcome.h"
#include "runner/RunProgress.h"
#include "runner/RunResult.h"
#include "runner/Transport.h"
#include "runner/Values.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace runner {

// What one press of "Try to POST" works from.
struct RunInput {
    QString urlPath;
    QString headerPath;
    QString bodyPath;
    // The setting fields as the previous run left them: a URL file without a
    // setting line keeps the URL, and a file that cannot be read keeps what
    // was read before the failure.
    QByteArray url;
    QList<QByteArray> headers;
    QByteArray body;
    // The body held before the run. The run hands it back unless a new one
    // replaces it; then the old block is released on the run's thread, so a
    // large one costs the window nothing. Nothing reads it while the run works.
    QByteArray heldBody;
    bool tracing = true;
    // Bytes of a failing answer's body kept in RunResult::failedBody (the
    // window's tool tip quotes the start of them, the terminal runner shows
    // and writes them); 0 keeps none.
    qint64 keepFailedAnswer = 0;
    HttpTimeouts timeouts;
    HttpLimits limits;
    TransportFactory transports; // null: plain TCP
    // Put into the lines the run sends, after each load; none (the window's
    // case) sends every byte as written. Secret values show as "***" in
    // every log entry.
    Values values;
};

// One post run, worked on a thread kept for runs (start()) or on the caller's
// (runHere()): reads the setting files, sends the TRACE and the POST, and
// takes in the answer. It reports every log entry in order as it happens
// (logEntry) and ends with one result (finished). After start(), both signals
// are sent from the run's thread, and finished() from start() itself when no
// thread can be started: connect them queued. finished comes last, and
// takeResult() is ready then.
class PostRunJob : public QObject {
    Q_OBJECT

public:
    explicit PostRunJob(RunInput input, QObject* parent = nullptr);
    // Cancels a run still at work and waits for it to end.
    ~PostRunJob() override;

    // Starts the run on a thread kept for runs (made on the first run, and
    // again only while another run is at work). When no thread can be made
    // (the system has no memory left for one), the run ends at once as out
    // of memory, still through finished().
    void start();
    // Works the run on the calling thread instead, for a caller with
    // nothing else to do meanwhile (the terminal runner's runs in turn: a
    // hand-off to a thread and back cost a small request more than its
    // exchange). It returns once the run has ended and finished() is sent.
    // No other thread can reach it: `stopFd` (-1: none), once readable,
    // stops it as cancel() would, and once a wait on the server has gone
    // `slowAfterMs`, waiting() lets the caller show the log so far.
    void runHere(int stopFd, int slowAfterMs);
    // Stops the exchange at once from any thread; the run still ends through
    // its own failure line and finished().
    void cancel();
    RunResult takeResult();
    // What the run waits for now; from any thread.
    RunProgress::Snapshot progress() const { return progress_.snapshot(); }
    // The threads kept for runs, made so far and not yet ended.
    static int threadsKept();

signals:
    void logEntry(const QByteArray& entry);
    // Only from runHere(): the server has kept the run waiting a while.
    void waiting();
    void finished();

private:
    // From the press on: the clock, and the deadline from the same moment.
    void begin();
    void run();
    void work(RunResult& result, RunStage& stage);
    // The POST half, from setting up the client to taking in the answer.
    void postAndHold(HttpClient& client, RunResult& result, RunStage& stage);
    // Ends the run, or only the body's hold, as RunEnds says for `stop` at
    // `stage`: its log line, its end and the outcome's reason (from the
    // client's facts at an exchange).
    void endWith(RunResult& result, RunStage stage, RunStop stop,
                 const HttpClient* client = nullptr);
    // The facts of the exchange just done, for the outcome.
    void takeExchange(RunResult& result, const HttpClient& client, RunOutcome::Exchange exchange);
    // The setting fields and the held body go back to the window: the result
    // is ready for finished().
    void settle(RunResult result);
    // Puts the values into `text`, the setting text read from the file of
    // `stage`, which starts on `line`. False when one is refused: the run
    // has ended then, as for a file that cannot be read.
    bool putValues(QByteArray& text, SettingKind kind, int line, RunResult& result, RunStage stage);
    void applyRequestHeaders(HttpClient& client, const QList<QByteArray>& lines);
    void fillRequestBody(const QByteArray& body);
    // Whatever an entry holds (the URL, a header line, the body, the
    // server's header echoing a secret), it shows no secret value.
    void log(const QByteArray& entry) { emit logEntry(maskSecrets(entry, input_.values)); }
    // A fixed line of the program's own: shared from where it lies, not
    // copied into a block of its own for every run.
    template <qsizetype N> void log(const char (&line)[N]) {
        log(QByteArray::fromRawData(line, N - 1));
    }

    RunInput input_;
    RunProgress progress_;
    // Shared with the run's client, which lives on the run's thread: cancel()
    // reaches it from any thread, and before the client exists too.
    CancelToken cancel_;
    RunResult result_;
    // From the press (start()) to the end, for the outcome.
    QElapsedTimer clock_;
    // Set when the run has returned; waited for instead of joining a thread.
    struct RunDone;
    std::shared_ptr<RunDone> done_;
};

} // namespace runner

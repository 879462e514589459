#include "cli/RunDriver.h"

#include "cli/RequestOutputs.h"
#include "cli/StopSignals.h"
#include "cli/Terminal.h"
#include "runner/HeldResponse.h"
#include "runner/LogText.h"
#include "runner/PostRunJob.h"
#include "runner/Verdict.h"

#include <utility>

namespace cli {

namespace {

// How often a live run's log is taken and shown while it works: a person
// watching a slow server sees it go; a fast run ends before the first tick.
constexpr int TickMs = 50;

} // namespace

RunDriver::RunDriver(RequestPlan request, const RequestSettings& settings, Terminal& terminal,
                     QObject* parent)
    : QObject(parent), request_(std::move(request)), settings_(settings), terminal_(terminal) {
    const QString& logPath = request_.output(OutputKind::Log).path;
    keepsEntries_ = !logPath.isEmpty() && logPath != StandardOutputName;
}

RunDriver::~RunDriver() = default;

void RunDriver::start() {
    clock_.start();
    job_ = std::make_unique<runner::PostRunJob>(runInputFor(request_, settings_));
    connect(job_.get(), &runner::PostRunJob::logEntry, this, &RunDriver::postEntry,
            Qt::DirectConnection);
    tick_.callOnTimeout(this, &RunDriver::takeArrived);
    tick_.start(TickMs);
    connect(job_.get(), &runner::PostRunJob::finished, this, &RunDriver::finish,
            Qt::QueuedConnection);
    job_->start();
}

void RunDriver::runHere(int stopFd) {
    clock_.start();
    job_ = std::make_unique<runner::PostRunJob>(runInputFor(request_, settings_));
    connect(job_.get(), &runner::PostRunJob::logEntry, this, &RunDriver::takeEntry,
            Qt::DirectConnection);
    connect(
        job_.get(), &runner::PostRunJob::waiting, this,
        [this] {
            if (live_)
                terminal_.flushOutReady();
        },
        Qt::DirectConnection);
    terminal_.holdOnly(true);
    job_->runHere(stopFd, TickMs);
    terminal_.holdOnly(false);
    // A stop signal ended it from within, where no slot could hear it.
    if (!stopSignal_)
        stopSignal_ = StopSignals::received();
    finish();
}

void RunDriver::stop(int signalNumber) {
    if (finished_ || stopSignal_)
        return;
    stopSignal_ = signalNumber;
    if (job_)
        job_->cancel();
}

void RunDriver::goLive() {
    live_ = true;
    if (!waitingLog_.isEmpty())
        terminal_.holdOut(std::exchange(waitingLog_, QByteArray()));
}

void RunDriver::postEntry(const QByteArray& entry) {
    const QMutexLocker lock(&inboxMutex_);
    inbox_.append(entry);
}

void RunDriver::takeArrived() {
    QList<QByteArray> arrived;
    {
        const QMutexLocker lock(&inboxMutex_);
        arrived.swap(inbox_);
    }
    for (const QByteArray& entry : arrived)
        takeEntry(entry);
    if (live_)
        terminal_.flushOut();
}

void RunDriver::takeEntry(const QByteArray& entry) {
    if (keepsEntries_)
        logEntries_.append(entry);
    if (!settings_.logToOut || !runner::logTakesEntry(entry))
        return;
    const QByteArrayView kept = runner::logKeptText(entry);
    if (!live_) {
        waitingLog_ += kept;
        waitingLog_ += runner::LogLineEnd;
    } else {
        // Held, to leave in blocks with the lines around it; a large entry
        // (a request body) is held shared, not copied.
        terminal_.holdOut(entry, kept.size());
        terminal_.holdOut(runner::LogLineEnd);
    }
}

void RunDriver::finish() {
    // Every entry came before the end: the log is whole, and out before an
    // output that may wait on its reader.
    tick_.stop();
    takeArrived();
    finished_ = true;
    const std::unique_ptr<runner::PostRunJob> job = std::move(job_);
    runner::RunResult result = job->takeResult();
    const double seconds = double(clock_.nsecsElapsed()) / 1e9;
    // Judged before what the result holds moves out.
    runner::PassRule rule;
    rule.expectStatus = settings_.expectStatus;
    if (request_.expectations)
        rule.expectations = &*request_.expectations;
    rule.values = &settings_.values;
    const runner::Verdict verdict = runner::judgeRun(result, rule);
    // What the window holds after this run, from a start with nothing held.
    runner::HeldResponse held;
    runner::holdRunAnswer(held, result);
    // The request's fields are not needed any more; a large body's memory
    // goes back before the files are written.
    result.requestBody = QByteArray();

    report_ = judgeRequest(result, held, settings_, stopSignal_, verdict);
    report_.seconds = seconds;
    RequestOutputs(request_, std::exchange(logEntries_, {}), terminal_, report_, settings_.values)
        .write(result, held);
    if (verdict.passed && verdict.checks)
        for (const runner::CaptureResult& capture : verdict.checks->captures)
            if (capture.found)
                captured_.append({capture.name.toUtf8(), capture.value});
    emit finished();
}

} // namespace cli

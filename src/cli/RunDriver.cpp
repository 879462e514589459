#include "cli/RunDriver.h"

#include "cli/RequestOutputs.h"
#include "cli/Terminal.h"
#include "runner/HeldResponse.h"
#include "runner/LogText.h"
#include "runner/PostRunJob.h"

#include <utility>

namespace cli {

namespace {

// An entry below this size goes out with its line end in one write.
constexpr qsizetype JoinedEntryMax = 64 * 1024;

} // namespace

RunDriver::RunDriver(RequestPlan request, const RequestSettings& settings, Terminal& terminal,
                     QObject* parent)
    : QObject(parent), request_(std::move(request)), settings_(settings), terminal_(terminal) {}

RunDriver::~RunDriver() = default;

void RunDriver::start() {
    clock_.start();
    job_ = std::make_unique<runner::PostRunJob>(runInputFor(request_, settings_));
    connect(job_.get(), &runner::PostRunJob::logEntry, this, &RunDriver::takeEntry,
            Qt::QueuedConnection);
    connect(job_.get(), &runner::PostRunJob::finished, this, &RunDriver::finish,
            Qt::QueuedConnection);
    job_->start();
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
        terminal_.writeOut(std::exchange(waitingLog_, QByteArray()));
}

void RunDriver::takeEntry(const QByteArray& entry) {
    const QString& logPath = request_.output(OutputKind::Log).path;
    if (!logPath.isEmpty() && logPath != StandardOutputName)
        logEntries_.append(entry);
    if (!settings_.logToOut || !runner::logTakesEntry(entry))
        return;
    const QByteArrayView kept = runner::logKeptText(entry);
    if (!live_) {
        waitingLog_ += kept;
        waitingLog_ += runner::LogLineEnd;
    } else if (kept.size() < JoinedEntryMax) {
        terminal_.writeOut(kept.toByteArray() + runner::LogLineEnd.toByteArray());
    } else if (terminal_.writeOut(kept)) {
        terminal_.writeOut(runner::LogLineEnd);
    }
}

void RunDriver::finish() {
    finished_ = true;
    const std::unique_ptr<runner::PostRunJob> job = std::move(job_);
    runner::RunResult result = job->takeResult();
    const double seconds = double(clock_.nsecsElapsed()) / 1e9;
    // What the window holds after this run, from a start with nothing held.
    runner::HeldResponse held;
    runner::holdRunAnswer(held, result);
    // The request's fields are not needed any more; a large body's memory
    // goes back before the files are written.
    result.requestBody = QByteArray();

    report_ = judgeRequest(result, held, settings_, stopSignal_);
    report_.seconds = seconds;
    RequestOutputs(request_, std::exchange(logEntries_, {}), terminal_, report_)
        .write(result, held);
    emit finished();
}

} // namespace cli

#include "app/PostRunner.h"

#include "app/RunStatus.h"
#include "runner/Verdict.h"

#include <QFileInfo>

#include <utility>

PostRunner::PostRunner(QStatusBar* bar, QWidget* window)
    : status_(new RunStatus(bar, window, this)) {
    // Escape ends a run the way a close does, but the window stays.
    connect(status_, &RunStatus::cancelRequested, this, &PostRunner::cancel);
}

PostRunner::~PostRunner() = default;

void PostRunner::start(const QString& urlPath, const QString& headerPath, const QString& bodyPath,
                       bool tracing) {
    runner::RunInput input;
    input.urlPath = urlPath;
    input.headerPath = headerPath;
    input.bodyPath = bodyPath;
    input.url = url_;
    input.headers = headers_;
    // The run hands the body back; meanwhile no one else reads it, and a
    // large body is then held once instead of twice.
    input.body = std::move(body_);
    input.heldBody = held_.takeBody();
    input.tracing = tracing;
    // Only as much of a failing answer's body as the status bar's tool tip
    // quotes.
    input.keepFailedAnswer = runner::AnswerLinesKept;
    // The checks beside the URL file in use, read afresh at every press as
    // the setting files are; they read a failing answer whole.
    expectations_ = runner::readExpectations(QFileInfo(urlPath).path());
    if (expectations_.present && expectations_.ok())
        input.keepFailedAnswer = runner::CheckedBytesMax;
    input.timeouts = timeouts_;
    input.limits = limits_;

    auto job = std::make_unique<runner::PostRunJob>(std::move(input));
    // Both come from the run's thread: queued, they arrive here in order.
    connect(job.get(), &runner::PostRunJob::logEntry, this, &PostRunner::logEntry,
            Qt::QueuedConnection);
    connect(job.get(), &runner::PostRunJob::finished, this, &PostRunner::finish,
            Qt::QueuedConnection);
    // Only a job that started counts as the run in progress.
    job->start();
    job_ = std::move(job);
    status_->start([job = job_.get()] { return job->progress(); });
}

void PostRunner::requestClose() {
    closeRequested_ = true;
    cancel();
}

void PostRunner::cancel() {
    if (job_)
        job_->cancel();
}

void PostRunner::finish() {
    // The job lives to the end of this handler, the window's part included.
    const std::unique_ptr<runner::PostRunJob> job = std::move(job_);
    runner::RunResult result = job->takeResult();

    url_ = std::move(result.url);
    headers_ = std::move(result.headers);
    body_ = std::move(result.requestBody);
    // Judged, and quoted, before the hold moves a new body out of the result.
    runner::PassRule rule;
    if (expectations_.present && expectations_.ok())
        rule.expectations = &expectations_.expectations;
    const runner::Verdict verdict = runner::judgeRun(result, rule);
    QStringList answer = failedAnswer(result, verdict.passed);
    runner::holdRunAnswer(held_, result);

    // The run's watch ends: the status bar says how the run ended, and
    // whether a body held from before is what F5 would print now. An odd
    // number of F3 presses waiting for the end turns tracing off after it.
    const bool tracingStaysOn = waitingKeys_.count(Qt::Key_F3) % 2 == 0;
    const QString checksUnread =
        expectations_.ok() ? QString()
                           : expectations_.message(QLatin1String(runner::ExpectationsFileName));
    LastRunText lastRun =
        lastRunText(result.outcome, held_.hasBody(), tracingStaysOn, &verdict, checksUnread);
    lastRun.answer = std::move(answer);
    status_->stop(lastRun);

    Ending ending;
    ending.end = result.end;
    ending.fileError = std::move(result.fileError);
    ending.outOfMemory = result.outOfMemory;
    ending.closeRequested = std::exchange(closeRequested_, false);
    // Keys wait for the run's end only to be handled after it; a window that
    // closes handles none.
    const QList<int> keys = std::exchange(waitingKeys_, {});
    if (!ending.closeRequested)
        ending.waitingKeys = keys;
    emit finished(ending);
}

void PostRunner::setClientLimits(const runner::HttpTimeouts& timeouts,
                                 const runner::HttpLimits& limits) {
    timeouts_ = timeouts;
    limits_ = limits;
}

// "Try to POST" on the window's side: lock the buttons, start the run as a
// job, put each of its log entries into the log as it arrives, hold what it
// brings, unlock. The run itself lives in runner/PostRunJob.

#include "app/RunStatus.h"
#include "app/MainWindow.h"
#include "console/LogView.h"
#include "runner/PostRunJob.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

void MainWindow::BtnSendQuerryClick() {
    if (RunActive())
        return;
    DisableButtons();
    // The run's first entry would give the log the focus anyway, but only
    // once it has crossed over from the run's thread; a function key pressed
    // before that must not land on whatever widget the locked button passed
    // its focus to.
    mLogg->setFocus();
    RunCommand([this] { StartPostRun(); });
    // A run that could not even be set up leaves nothing to wait for.
    if (!RunActive())
        EnableButtons();
}

void MainWindow::StartPostRun() {
    runner::RunInput input;
    input.urlPath = EditURLpath->text();
    input.headerPath = EditHeaderPath->text();
    input.bodyPath = EditBodyPath->text();
    input.url = RequestURL;
    input.headers = RequestHeaders;
    // The run hands the body back; meanwhile no one else reads it, and a
    // large body is then held once instead of twice.
    input.body = std::move(RequestBody);
    input.heldBody = Held.takeBody();
    input.tracing = DoTracing;
    input.timeouts = ClientTimeouts;
    input.limits = ClientLimits;

    auto job = std::make_unique<runner::PostRunJob>(std::move(input));
    // Each entry is a command of its own: one too large for memory ends with
    // the error box and is dropped, and the next entry goes on.
    connect(
        job.get(), &runner::PostRunJob::logEntry, this,
        [this](const QByteArray& entry) { RunCommand([&] { AddLog(entry); }); },
        Qt::QueuedConnection);
    connect(
        job.get(), &runner::PostRunJob::finished, this,
        [this] { RunCommand([this] { PostRunDone(); }); }, Qt::QueuedConnection);
    // Only a job that started counts as the run in progress.
    job->start();
    Job = std::move(job);
    RunWatch->start([job = Job.get()] { return job->progress(); });
}

void MainWindow::PostRunDone() {
    RunWatch->stop();
    const std::unique_ptr<runner::PostRunJob> job = std::move(Job);
    runner::RunResult result = job->takeResult();
    using End = runner::RunResult::End;

    RequestURL = std::move(result.url);
    RequestHeaders = std::move(result.headers);
    RequestBody = std::move(result.requestBody);
    // The run hands back the body to hold: the new one, none, or the one
    // held before (after a failure, or beside a new header with an empty body).
    if (result.end == End::Posted)
        Held.replaceHeader(std::move(result.header));
    Held.replaceBody(std::move(result.body));
    // Every end brings all eight buttons back, "URL is null." and a setting
    // file that cannot be read included: the choosers are how the user
    // mends the files.
    EnableButtons();
    if (result.end == End::FileUnreadable)
        Dialogs->showError(this, errorBoxText(result.fileError));
    if (result.outOfMemory)
        ShowOutOfMemoryBox();

    if (ClosePending) {
        PendingKeys.clear();
        emit postRunFinished();
        close();
        return;
    }
    // Keys pressed on the log while the run worked, in the order pressed.
    const QList<int> keys = std::exchange(PendingKeys, {});
    for (const int key : keys)
        HandleFunctionKey(key);
    emit postRunFinished();
}

void MainWindow::SetClientLimits(const runner::HttpTimeouts& timeouts,
                             const runner::HttpLimits& limits) {
    ClientTimeouts = timeouts;
    ClientLimits = limits;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (RunActive()) {
        // Stop the exchange at once; the window closes as soon as the run has
        // logged its end.
        ClosePending = true;
        Job->cancel();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

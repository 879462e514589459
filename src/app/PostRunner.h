#pragma once

#include "runner/Expectations.h"
#include "runner/HeldResponse.h"
#include "runner/HttpLimits.h"
#include "runner/PostRunJob.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QStatusBar;
class QWidget;
class RunStatus;

// "Try to POST" from the start of a run to its end, on the window's thread:
// the run itself as a job on the runner's thread (runner::PostRunJob), the
// status bar's watch while it works (RunStatus, with Escape to cancel), what
// the run brings to hold, and what waits for its end: function keys pressed
// on the log and a close of the window. The window starts it and listens: one
// logEntry per log entry as it happens, then finished once the result is held.
class PostRunner : public QObject {
    Q_OBJECT

public:
    // How a run ended, as the window acts on it.
    struct Ending {
        runner::RunResult::End end = runner::RunResult::End::NotEnded;
        QString fileError;           // the error box's message, for End::FileUnreadable
        bool outOfMemory = false;    // the window shows "Out of memory."
        bool closeRequested = false; // the window was closed during the run: it closes now
        QList<int> waitingKeys;      // function keys pressed during the run, in order
    };

    // bar: the status bar the watch writes to; window: where Escape cancels.
    PostRunner(QStatusBar* bar, QWidget* window);
    // A run still at work is cancelled and waited for before what it would
    // hand back goes away.
    ~PostRunner() override;

    // Starts a run from the three setting files, with the setting fields the
    // last run left. Whatever stops the run from being set up is thrown, and
    // then nothing runs.
    void start(const QString& urlPath, const QString& headerPath, const QString& bodyPath,
               bool tracing);
    // True from a started run until its finished().
    bool active() const { return job_ != nullptr; }
    // During a run: the key is handed back in the run's Ending.
    void keepKeyForEnd(int key) { waitingKeys_.append(key); }
    // During a run: stop the exchange at once; the Ending asks the window to
    // close once the run has logged its end.
    void requestClose();

    // What the last successful POST brought, between runs.
    const runner::HeldResponse& held() const { return held_; }

    // How long a run's client waits and how much it takes in; tests shorten them.
    void setClientLimits(const runner::HttpTimeouts& timeouts, const runner::HttpLimits& limits);

signals:
    void logEntry(const QByteArray& entry);
    // The result is held and the status bar says how the run ended.
    void finished(const PostRunner::Ending& ending);

private:
    void cancel();
    // The job's end: takes and holds its result, then finished().
    void finish();

    runner::HeldResponse held_;
    // What the next run starts from: the setting fields as the last run left
    // them, and the client's limits.
    QByteArray url_;
    QList<QByteArray> headers_;
    QByteArray body_;
    runner::HttpTimeouts timeouts_;
    runner::HttpLimits limits_;
    // The running press's expect.txt, read with its setting files.
    runner::ExpectationsParse expectations_;

    RunStatus* status_; // the status bar's watch during a run, a child of this
    QList<int> waitingKeys_;
    bool closeRequested_ = false;
    // Last, so that it ends before the state above goes away.
    std::unique_ptr<runner::PostRunJob> job_;
};

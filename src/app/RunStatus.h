#pragma once

#include "runner/RunOutcome.h"
#include "runner/RunProgress.h"

#include <QObject>
#include <QString>

#include <functional>

class QShortcut;
class QStatusBar;
class QTimer;
class QWidget;

// The status bar's text while a run works: what it waits for, for how long,
// how much has come in, and that Escape cancels, e.g.
// "Posting to 127.0.0.1:8080 ... 12 s, 3.2 MiB received. Esc cancels."
// (byte counts as runner::byteCountText gives them).
QString runStatusText(const runner::RunProgress::Snapshot& progress);
// The status bar's line once a run has ended: runner::outcomeWords behind
// "Last run: ", "Last run failed: " or "Last run ", then what the window adds
// to it: that a body from an earlier run is still held (bodyHeld: one is held
// now), and F3 for a server that answered the TRACE but not as it must, while
// tracing stays on after the run (tracingStaysOn: no F3 waits to turn it off).
// `full` has the outcome's detail (server, time) after its headline, e.g.
// "Last run failed: 401 Unauthorized (127.0.0.1:8080, 9 ms). Earlier answer
// still held."; `brief` leaves it out, for a bar too narrow for the whole.
// `shortest` leaves out what the window adds about earlier answers too, so
// that advice (F3) still shows in a narrow bar.
struct LastRunText {
    QString full;
    QString brief;
    QString shortest;
};
LastRunText lastRunText(const runner::RunOutcome& outcome, bool bodyHeld, bool tracingStaysOn);

// Watches a run for the window: shows runStatusText in the status bar at
// once and about once a second, and cancels the run when Escape is pressed
// anywhere in the window; once the run has ended, the status bar says how it
// ended until the next run starts. Outside a run, Escape goes where it always
// went.
class RunStatus : public QObject {
    Q_OBJECT

public:
    using ProgressSource = std::function<runner::RunProgress::Snapshot()>;

    // bar: the status bar it writes to; window: where Escape cancels.
    RunStatus(QStatusBar* bar, QWidget* window, QObject* parent = nullptr);

    // A run starts; `progress` is asked at every update until stop().
    void start(ProgressSource progress);
    // The run has ended: the status bar shows `lastRun` until the next
    // start(): the full line where it fits, else the brief one, else the
    // shortest, its end cut off where even that is too long; the full line is the bar's tool tip,
    // as plain text.
    void stop(const LastRunText& lastRun);

signals:
    // Escape was pressed during the run.
    void cancelRequested();

private:
    void update();

    QStatusBar* bar_;
    QTimer* timer_;
    QShortcut* escape_;
    ProgressSource progress_;
};

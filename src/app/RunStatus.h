#pragma once

#include "runner/RunOutcome.h"
#include "runner/RunProgress.h"
#include "runner/RunResult.h"
#include "runner/Verdict.h"

#include <QObject>
#include <QString>
#include <QStringList>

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
// to it: F3 for a server that answered the TRACE but not as it must, while
// tracing stays on after the run (tracingStaysOn: no F3 waits to turn it
// off), and that a body from an earlier run is still held (bodyHeld: one is
// held now). `full` has the outcome's detail (server, time) after its
// headline, e.g. "Last run failed: 401 Unauthorized (127.0.0.1:8080, 9 ms).
// Earlier answer still held."; `brief` leaves it out, for a bar too narrow
// for the whole. For a bar too narrow even for that, `shortest` is the start
// of the line without the advice and without what is held, to be cut at its
// end to fit, and `advice` (F3's, or empty) follows it whole, so that what
// the user may do stays in sight whatever the server's words.
//
// The tool tip shows `full`, then `details` line by line (none yet), then
// `answer` quoted: the start of the body of the answer the run failed on,
// as runner::answerLines gives it (failedAnswer). All of them are display
// text already.
struct LastRunText {
    QString full;
    QString brief;
    QString shortest;
    QString advice;
    QStringList details;
    QStringList answer;
};
//
// With a verdict (the run was judged with checks, expect.txt), the line says
// how the checks went after the headline ("201 Created, 289 bytes held, 3
// checks passed", "... held: body lacks "created" (1 of 3 checks)") and
// `details` lists every check's result; checksUnread, when expect.txt was
// there but could not be read, says why, and the run does not pass.
LastRunText lastRunText(const runner::RunOutcome& outcome, bool bodyHeld, bool tracingStaysOn,
                        const runner::Verdict* verdict = nullptr,
                        const QString& checksUnread = QString());
// The start of the body of the answer `result` failed on, as the tool tip
// quotes it: a refused TRACE's, a 4xx or 5xx's (as far as
// RunInput::keepFailedAnswer kept it), or the body of an answer taken that
// still fails (a 401, the redirect limit). Empty for a run that passed or
// failed on no answer, and for an empty body. Reads result.body: call it
// before runner::holdRunAnswer takes that.
QStringList failedAnswer(const runner::RunResult& result, bool passed);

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
    // shortest cut at its end to fit, then the advice. The tool tip shows
    // the full line and what follows it (LastRunText), made rich text only
    // to keep its spaces and line breaks; the bar's accessible description
    // is the same text, plain, for a screen reader.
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

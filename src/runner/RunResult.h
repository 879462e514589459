#pragma once

#include "runner/RunOutcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace runner {

class HeldResponse;

// How a run ended and what the window keeps of it.
struct RunResult {
    enum class End {
        NotEnded,       // no run has ended here yet
        LoadFailed,     // a setting file could not be opened
        FileUnreadable, // a setting file opened but could not be read
        OutOfMemory,    // memory ran out before the exchanges (a setting file too large)
        UrlNull,        // the URL is empty after the loads
        TraceFailed,    // the TRACE failed; no POST was sent
        PostFailed,     // the POST failed
        Taken,          // the POST's answer was taken: header (and maybe body) to hold
    };
    // What became of the final answer's body after a taken POST answer.
    enum class Body {
        Empty,      // no byte: the body held before stays
        Held,       // `body` is the new held body
        DoesNotFit, // too large for the held block: nothing is held any more
    };

    End end = End::NotEnded;
    QString fileError; // the error box's message, for End::FileUnreadable
    // Memory ran out at some step: the run ended there, through that step's
    // own line if it has one, and the window shows "Out of memory.".
    bool outOfMemory = false;

    // The setting fields after the loads.
    QByteArray url;
    QList<QByteArray> headers;
    QByteArray requestBody;

    // For End::Taken.
    QByteArray header;
    Body bodyEnd = Body::Empty;
    // The body to hold from now on, whatever the end: the new one, none
    // (does not fit), or the one held before.
    QByteArray body;

    // The answer that made the run fail (a refused TRACE, a 4xx or 5xx, a
    // redirect that could not be followed), when RunInput::keepFailedAnswer
    // asked for it: its head byte for byte as it came (status line, fields
    // and the empty line, each line end as the server wrote it) and the
    // start of its body, at most that many bytes; failedBodyCut tells that
    // more came or was announced. Empty when no answer made the run fail.
    QByteArray failedHead;
    QByteArray failedBody;
    bool failedBodyCut = false;
    // That body broke off, or ended short of its announced length.
    bool failedBodyBroken = false;

    // How the run ended, for the status bar and the terminal runner.
    RunOutcome outcome;
};

// What is held after a run, from what was held before it: a taken answer's
// header replaces the held header, and the result's body (the new one, none,
// or the one held before, which the run handed back) becomes the held body.
// The result's header and body are moved out.
void holdRunAnswer(HeldResponse& held, RunResult& result);

} // namespace runner

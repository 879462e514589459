#pragma once

#include "runner/DisplayText.h"
#include "runner/Expectations.h"
#include "runner/RunResult.h"
#include "runner/Values.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace runner {

// What the user asked a run to pass on. Nothing asked: the POST's answer
// taken, and an answer (RunOutcome::passed()).
struct PassRule {
    // These codes of the POST's own answer, whole (quorvane-run's
    // --expect-status); empty: as nothing asked.
    QList<int> expectStatus;
    // The folder's expect.txt, when it has one: every check holds and every
    // capture finds something. A file with a status line says which codes
    // pass; without one, expectStatus (or nothing asked) still does.
    const Expectations* expectations = nullptr;
    // Secrets the checks' words never quote (quorvane-run's --var-env).
    const Values* values = nullptr;
};

// How a run is judged: the one verdict the window's status bar,
// quorvane-run's standard error, exit status and report all give.
struct Verdict {
    bool passed = false;
    // The checks made, when the rule had expectations.
    std::optional<CheckReport> checks;
};

// Judges a result before what it holds is moved out (holdRunAnswer).
Verdict judgeRun(const RunResult& result, const PassRule& rule);

// Every check's and capture's result, a line each: "passed: status 201
// (expect.txt:2)", "failed: json $.id: expected 43, got 42 (expect.txt:5)",
// "captured: token (expect.txt:3)"; failedCheckLines() only those that
// failed, without "failed: ". The secrets of `values` (none when null) are
// masked: a failure may quote the server, which may echo one.
QList<ShownText> checkResultLines(const CheckReport& checks, const Values* values = nullptr);
QList<ShownText> failedCheckLines(const CheckReport& checks, const Values* values = nullptr);
// "1 of 4 checks failed".
ShownText failedChecksCount(const CheckReport& checks);
// CheckReport::summary() as shown text: "3 checks passed", ...
ShownText checksSummary(const CheckReport& checks);
// Why expect.txt was refused, naming the file as `file`.
ShownText expectationsRefusal(const ExpectationsParse& parse, const ShownText& file);

} // namespace runner

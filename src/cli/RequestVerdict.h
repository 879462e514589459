#pragma once

#include "cli/RequestSettings.h"
#include "cli/Terminal.h"

#include <QList>

namespace runner {
class HeldResponse;
struct RunResult;
struct Verdict;
} // namespace runner

namespace cli {

// How one request ended, for standard error and the report.
struct RequestReport {
    // NotRun: a stop kept it from starting; Skipped: a value it uses was
    // not captured.
    enum class Verdict { NotRun, Passed, Failed, Stopped, Skipped };
    Verdict verdict = Verdict::NotRun;
    // How it ended, without the program's name, e.g. "200 OK, 4 bytes held
    // (127.0.0.1:8080, 3 ms)" or "failed: connection refused (127.0.0.1:9)".
    ShownText outcome;
    // Said before the outcome: outputs not written, and why.
    QList<ShownText> notes;
    // The start of the answer the request failed on, line by line.
    QList<ShownText> answerLines;
    // The checks of its expect.txt that failed, each what was seen, and
    // every check's result, a line each.
    QList<ShownText> failedChecks;
    QList<ShownText> checkLines;
    bool outputFailed = false;
    double seconds = 0;
};

// The verdict on a run that ended, in words, with the start of the answer
// it failed on and its checks: a report's verdict, outcome, answerLines and
// check lines. `verdict` is runner::judgeRun's on the result; `held` is what
// the run left held (runner::holdRunAnswer, from nothing held); stopSignal
// is the stop signal that came during the run, 0 when none did. The
// settings' secrets are masked. Decided from these alone: no process, no
// file.
RequestReport judgeRequest(const runner::RunResult& result, const runner::HeldResponse& held,
                           const RequestSettings& settings, int stopSignal,
                           const runner::Verdict& verdict);

} // namespace cli

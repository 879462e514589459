/*
 * Turns a finished run into the verdict and words shown for it. judgeRequest masks secrets in the
 * shown fields of a copy of the outcome and takes the start of the answer a failed run ended on.
 * It also lists the check results. outcomeText chooses one outcome line, checking in order for a
 * stop signal that cancelled the run, a pass, failing checks, and otherwise a plain failure with
 * hints.
 */
#include "cli/RequestVerdict.h"

#include "cli/StopSignals.h"
#include "runner/HeldResponse.h"
#include "runner/RunOutcome.h"
#include "runner/RunResult.h"
#include "runner/Values.h"
#include "runner/Verdict.h"

namespace cli {

namespace {

ShownText outcomeText(const runner::RunOutcome& outcome, const RequestSettings& settings,
                      const runner::Verdict& verdict, int stopSignal) {
    const ShownText line = runner::outcomeLine(outcome);
    const bool expecting = !settings.expectStatus.isEmpty();
    // A signal counts only when the run was cancelled; a run that ended anyway is judged as usual.
    if (stopSignal && outcome.cancelled())
        return ShownText::ours("stopped by ") + signalName(stopSignal) + ShownText::ours(": ") +
               line;
    const runner::CheckReport* checks = verdict.checks ? &*verdict.checks : nullptr;
    if (verdict.passed) {
        if (checks)
            return line + ShownText::ours(", ") + runner::checksSummary(*checks);
        // ", as expected" is added only under --expect-status.
        return expecting ? line + ShownText::ours(", as expected") : line;
    }
    ShownText text = ShownText::ours("failed: ");
    // The checks said no: how many, each named on a line of its own after.
    if (checks && checks->answered && !checks->passed())
        return text + line + ShownText::ours(": ") + runner::failedChecksCount(*checks);
    // The expected codes are named only when the POST exchange got a status line back, e.g.
    // "failed: expected 200, got " before the outcome line.
    if (expecting && outcome.exchange == runner::RunOutcome::Exchange::Post &&
        !outcome.statusLine.isEmpty())
        text += ShownText::ours("expected ") + runner::statusCodesText(settings.expectStatus) +
                ShownText::ours(", got ");
    text += line;
    if (outcome.traceRefused())
        text += ShownText::ours(" (send with --no-trace to skip the TRACE)");
    // Checks that had no answer to read are flagged here rather than counted.
    if (checks && !checks->answered)
        text += ShownText::ours("; checks not made");
    return text;
}

} // namespace

RequestReport judgeRequest(const runner::RunResult& result, const runner::HeldResponse& held,
                           const RequestSettings& settings, int stopSignal,
                           const runner::Verdict& verdict) {
    RequestReport report;
    const bool passed = verdict.passed;
    // Nothing shown carries a secret: the server may echo one.
    const runner::Values& values = settings.values;
    // Masking a copy leaves result itself untouched.
    runner::RunOutcome outcome = result.outcome;
    outcome.statusLine = runner::maskSecrets(outcome.statusLine, values);
    outcome.server = runner::maskSecrets(outcome.server, values);
    outcome.location = runner::maskSecrets(outcome.location, values);
    // A failed head means the run ended on an answer; its possibly cut body is shown only if the
    // verdict failed. Otherwise a taken answer that failed shows its held body, never marked cut.
    if (!result.failedHead.isEmpty()) {
        if (!passed)
            report.answerLines = runner::answerLines(runner::maskSecrets(result.failedBody, values),
                                                     result.failedBodyCut);
    } else if (!passed && outcome.taken) {
        report.answerLines = runner::answerLines(runner::maskSecrets(held.body(), values), false);
    }
    report.outcome = outcomeText(outcome, settings, verdict, stopSignal);
    if (verdict.checks) {
        report.failedChecks = runner::failedCheckLines(*verdict.checks, &values);
        report.checkLines = runner::checkResultLines(*verdict.checks, &values);
    }
    // A pass outranks a stop; Stopped needs both a signal and a cancelled run.
    if (passed)
        report.verdict = RequestReport::Verdict::Passed;
    else if (stopSignal && outcome.cancelled())
        report.verdict = RequestReport::Verdict::Stopped;
    else
        report.verdict = RequestReport::Verdict::Failed;
    return report;
}

} // namespace cli

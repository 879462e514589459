#include "cli/RequestVerdict.h"

#include "cli/StopSignals.h"
#include "runner/HeldResponse.h"
#include "runner/RunOutcome.h"
#include "runner/RunResult.h"

namespace cli {

namespace {

// "404", "200 or 201", "200, 201 or 204".
ShownText codesText(const QList<int>& codes) {
    ShownText text;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        if (i > 0)
            text += ShownText::ours(i + 1 == codes.size() ? " or " : ", ");
        text += ShownText::number(codes[i]);
    }
    return text;
}

ShownText outcomeText(const runner::RunResult& result, const RequestSettings& settings, bool passed,
                      int stopSignal) {
    const runner::RunOutcome& outcome = result.outcome;
    const ShownText line = runner::outcomeLine(outcome);
    const bool expecting = !settings.expectStatus.isEmpty();
    if (stopSignal && outcome.cancelled())
        return ShownText::ours("stopped by ") + signalName(stopSignal) + ShownText::ours(": ") +
               line;
    if (passed)
        return expecting ? line + ShownText::ours(", as expected") : line;
    ShownText text = ShownText::ours("failed: ");
    if (expecting && outcome.exchange == runner::RunOutcome::Exchange::Post &&
        !outcome.statusLine.isEmpty())
        text += ShownText::ours("expected ") + codesText(settings.expectStatus) +
                ShownText::ours(", got ");
    text += line;
    if (outcome.traceRefused())
        text += ShownText::ours(" (send with --no-trace to skip the TRACE)");
    return text;
}

} // namespace

RequestReport judgeRequest(const runner::RunResult& result, const runner::HeldResponse& held,
                           const RequestSettings& settings, int stopSignal) {
    RequestReport report;
    const runner::RunOutcome& outcome = result.outcome;
    // Without --expect-status, as the window judges; with it, the POST's own
    // answer, whole, with a code asked for: a 401 refusing the URL's
    // credentials is such an answer, the redirect limit's is not.
    using Reason = runner::RunOutcome::Reason;
    const bool passed = settings.expectStatus.isEmpty()
                            ? outcome.passed()
                            : outcome.exchange == runner::RunOutcome::Exchange::Post &&
                                  (outcome.reason == Reason::None ||
                                   outcome.reason == Reason::CredentialsRefused) &&
                                  !outcome.statusLine.isEmpty() &&
                                  settings.expectStatus.contains(outcome.statusCode);
    if (!result.failedHead.isEmpty()) {
        if (!passed)
            report.answerLines = runner::answerLines(result.failedBody, result.failedBodyCut);
    } else if (!passed && outcome.taken) {
        report.answerLines = runner::answerLines(held.body(), false);
    }
    report.outcome = outcomeText(result, settings, passed, stopSignal);
    if (passed)
        report.verdict = RequestReport::Verdict::Passed;
    else if (stopSignal && outcome.cancelled())
        report.verdict = RequestReport::Verdict::Stopped;
    else
        report.verdict = RequestReport::Verdict::Failed;
    return report;
}

} // namespace cli

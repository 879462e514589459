#include "cli/RequestSettings.h"

#include "runner/PostRunJob.h"

namespace cli {

namespace {

// What a run keeps of a failing answer's body: enough to show, and with
// --error-dump enough to write the whole of any sensible error page.
constexpr qint64 FailedAnswerShownKept = 4096;
constexpr qint64 FailedAnswerWrittenKept = 16 * 1024 * 1024;

} // namespace

RequestSettings requestSettingsFor(const RunOptions& options) {
    RequestSettings settings;
    settings.tracing = options.tracing;
    runner::HttpTimeouts& timeouts = settings.timeouts;
    if (options.connectTimeoutMs > 0)
        timeouts.connectMs = qMin(timeouts.connectMs, options.connectTimeoutMs);
    // The run itself holds every wait to what is left of it, so a wait cut
    // short by the whole time ends as the whole time, not as that wait.
    timeouts.totalMs = options.maxTimeMs;
    settings.expectStatus = options.expectStatus;
    settings.logToOut = logOnStandardOutput(options);
    return settings;
}

runner::RunInput runInputFor(const RequestPlan& request, const RequestSettings& settings) {
    runner::RunInput input;
    input.urlPath = request.urlPath;
    input.headerPath = request.headerPath;
    input.bodyPath = request.bodyPath;
    input.tracing = settings.tracing;
    // An answer the run fails on may still be the one expected (--expect-status,
    // or checks that read it whole: a 404 asked for with "status 404"); --dump
    // then writes all of its body, up to what a taken answer may hold.
    const bool dumps = !request.output(OutputKind::Body).path.isEmpty();
    const bool expected = !settings.expectStatus.isEmpty() || request.expectations;
    if (expected && dumps)
        input.keepFailedAnswer = runner::HttpLimits().bodyMax;
    else if (!request.output(OutputKind::FailedAnswer).path.isEmpty())
        input.keepFailedAnswer = FailedAnswerWrittenKept;
    else
        input.keepFailedAnswer = FailedAnswerShownKept;
    if (request.expectations)
        input.keepFailedAnswer = qMax(input.keepFailedAnswer, runner::CheckedBytesMax);
    input.timeouts = settings.timeouts;
    input.values = settings.values;
    return input;
}

} // namespace cli

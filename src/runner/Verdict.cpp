#include "runner/Verdict.h"

#include "runner/ResponseParser.h"

#include <algorithm>

namespace runner {

namespace {

bool hasStatusCheck(const Expectations& expectations) {
    return std::any_of(expectations.checks.cbegin(), expectations.checks.cend(),
                       [](const Check& check) { return check.kind == Check::Kind::Status; });
}

// The POST's own answer decided the end: one the client took, or one whose
// status made the run fail; not the redirect limit's, not a TRACE's.
bool postAnswered(const RunOutcome& outcome) {
    using Reason = RunOutcome::Reason;
    return outcome.exchange == RunOutcome::Exchange::Post && !outcome.statusLine.isEmpty() &&
           (outcome.reason == Reason::None || outcome.reason == Reason::CredentialsRefused);
}

} // namespace

bool statusPasses(const RunOutcome& outcome, const QList<int>& expectStatus) {
    if (expectStatus.isEmpty())
        return outcome.passed();
    return postAnswered(outcome) && expectStatus.contains(outcome.statusCode);
}

AnswerFacts answerFactsOf(const RunResult& result) {
    const RunOutcome& outcome = result.outcome;
    AnswerFacts facts;
    facts.elapsedMs = outcome.elapsedMs;
    facts.status = outcome.statusCode;
    if (!postAnswered(outcome))
        return facts;
    if (outcome.taken) {
        // A body that did not fit, or that the server cut short of what it
        // announced, is not the answer as sent.
        if (result.bodyEnd == RunResult::Body::DoesNotFit || outcome.announced >= 0)
            return facts;
        facts.header = result.header;
        if (result.bodyEnd == RunResult::Body::Held)
            facts.body = result.body;
        facts.whole = true;
        return facts;
    }
    ResponseHead head;
    if (result.failedHead.isEmpty() || result.failedBodyCut ||
        parseHead(result.failedHead, head).status != ParseStatus::Done)
        return facts;
    facts.header = head.rawText();
    facts.body = result.failedBody;
    facts.whole = true;
    return facts;
}

Verdict judgeRun(const RunResult& result, const PassRule& rule) {
    Verdict verdict;
    if (!rule.expectations) {
        verdict.passed = statusPasses(result.outcome, rule.expectStatus);
        return verdict;
    }
    verdict.checks = checkAnswer(*rule.expectations, answerFactsOf(result), rule.values);
    const bool statusOk =
        hasStatusCheck(*rule.expectations) || statusPasses(result.outcome, rule.expectStatus);
    verdict.passed = statusOk && verdict.checks->passed();
    return verdict;
}

namespace {

QString at(int line) {
    return QStringLiteral(" (") + QLatin1String(ExpectationsFileName) + QLatin1Char(':') +
           QString::number(line) + QLatin1Char(')');
}

} // namespace

QStringList failedCheckLines(const CheckReport& checks) {
    QStringList lines;
    for (const CheckResult& check : checks.checks)
        if (!check.passed)
            lines.append(check.failure + at(check.line));
    for (const CaptureResult& capture : checks.captures)
        if (!capture.found)
            lines.append(capture.failure + at(capture.line));
    return lines;
}

QStringList checkResultLines(const CheckReport& checks) {
    QStringList lines;
    for (const CheckResult& check : checks.checks)
        lines.append(check.passed ? QStringLiteral("passed: ") + check.written + at(check.line)
                                  : QStringLiteral("failed: ") + check.failure + at(check.line));
    for (const CaptureResult& capture : checks.captures)
        lines.append(capture.found
                         ? QStringLiteral("captured: ") + capture.name + at(capture.line)
                         : QStringLiteral("failed: ") + capture.failure + at(capture.line));
    if (!checks.answered)
        lines.append(QStringLiteral("checks not made: no whole answer"));
    return lines;
}

QString failedChecksCount(const CheckReport& checks) {
    const qsizetype all = checks.checks.size() + checks.captures.size();
    return QString::number(failedCheckLines(checks).size()) + QStringLiteral(" of ") +
           QString::number(all) + QLatin1String(all == 1 ? " check failed" : " checks failed");
}

} // namespace runner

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

// The status code part alone: the answer taken and an answer, or with
// codes asked for, the POST's own whole answer with one of them.
bool statusPasses(const RunOutcome& outcome, const QList<int>& expectStatus) {
    if (expectStatus.isEmpty())
        return outcome.passed();
    return postAnswered(outcome) && expectStatus.contains(outcome.statusCode);
}

// The POST's final answer as the checks see it: whole only when its head
// and every byte of its body are at hand (a taken answer, or one the run
// failed on, kept whole).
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
    if (result.failedHead.isEmpty() || result.failedBodyCut || result.failedBodyBroken ||
        parseHead(result.failedHead, head).status != ParseStatus::Done)
        return facts;
    facts.header = head.rawText();
    facts.body = result.failedBody;
    facts.whole = true;
    return facts;
}

} // namespace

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

struct CheckWords {
    static ShownText of(const QString& text, const Values* values = nullptr) {
        if (!values)
            return ShownText(text);
        return ShownText(QString::fromUtf8(maskSecrets(text.toUtf8(), *values)));
    }
};

namespace {

ShownText at(int line) {
    return ShownText::ours(" (") + ShownText::ours(ExpectationsFileName) + ShownText::ours(":") +
           ShownText::number(line) + ShownText::ours(")");
}

} // namespace

QList<ShownText> failedCheckLines(const CheckReport& checks, const Values* values) {
    QList<ShownText> lines;
    for (const CheckResult& check : checks.checks)
        if (!check.passed)
            lines.append(CheckWords::of(check.failure, values) + at(check.line));
    for (const CaptureResult& capture : checks.captures)
        if (!capture.found)
            lines.append(CheckWords::of(capture.failure, values) + at(capture.line));
    return lines;
}

QList<ShownText> checkResultLines(const CheckReport& checks, const Values* values) {
    QList<ShownText> lines;
    for (const CheckResult& check : checks.checks)
        lines.append(check.passed ? ShownText::ours("passed: ") +
                                        CheckWords::of(check.written, values) + at(check.line)
                                  : ShownText::ours("failed: ") +
                                        CheckWords::of(check.failure, values) + at(check.line));
    for (const CaptureResult& capture : checks.captures)
        lines.append(capture.found
                         ? ShownText::ours("captured: ") + CheckWords::of(capture.name) +
                               at(capture.line)
                         : ShownText::ours("failed: ") + CheckWords::of(capture.failure, values) +
                               at(capture.line));
    if (!checks.answered)
        lines.append(ShownText::ours("checks not made: no whole answer"));
    return lines;
}

ShownText failedChecksCount(const CheckReport& checks) {
    const qsizetype all = checks.checks.size() + checks.captures.size();
    qsizetype failed = 0;
    for (const CheckResult& check : checks.checks)
        failed += !check.passed;
    for (const CaptureResult& capture : checks.captures)
        failed += !capture.found;
    return ShownText::number(qint64(failed)) + ShownText::ours(" of ") +
           ShownText::number(qint64(all)) +
           ShownText::ours(all == 1 ? " check failed" : " checks failed");
}

ShownText checksSummary(const CheckReport& checks) {
    return CheckWords::of(checks.summary());
}

ShownText expectationsRefusal(const ExpectationsParse& parse, const ShownText& file) {
    return CheckWords::of(parse.message(file.text()));
}

} // namespace runner

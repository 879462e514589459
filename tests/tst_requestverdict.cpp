// quorvane-run's verdict on a run that ended, decided from the run's result
// alone: whether the request passed, the words standard error and the report
// give for it, and the lines of the answer it failed on. Each row is a run's
// end made by hand, named for the wrong verdict it would catch.

#include "cli/RequestVerdict.h"
#include "runner/HeldResponse.h"
#include "runner/RunResult.h"
#include "runner/Verdict.h"

#include <QTest>

#include <csignal>

using cli::RequestReport;
using runner::RunOutcome;
using runner::RunResult;
using Reason = RunOutcome::Reason;
using Exchange = RunOutcome::Exchange;
using Verdict = RequestReport::Verdict;

// Registering the three enums lets them be held in QTest data columns and read back with QFETCH
// and QTEST.
Q_DECLARE_METATYPE(Reason)
Q_DECLARE_METATYPE(Exchange)
Q_DECLARE_METATYPE(Verdict)

namespace {

// How the run ended: which exchange, why, with which answer; a taken
// answer's body is held, the body of an answer the run failed on is kept.
struct RunEnd {
    // Only Trace changes what resultOf builds: a failed answer on it gives End::TraceFailed, while
    // any other exchange gives End::PostFailed.
    Exchange exchange = Exchange::Post;
    Reason reason = Reason::None;
    int code = 0; // 0: no answer came
    // When false and code is not 0, the answer is one the run failed on rather than one it took.
    bool taken = false;
    // Becomes result.body when taken and result.failedBody when failed on; with code 0 and not
    // taken it goes nowhere.
    QByteArray body;
};

// Builds one of three shapes: a taken answer gives End::Taken with a fixed header and the held
// body; an untaken answer with a code gives a failed end whose head is only the status line; code
// 0 and not taken leaves the end as RunResult's default. For example {Post, None, 500, false,
// "broke\r\nhere"} gives End::PostFailed, failedHead "HTTP/1.1 500 Reason\r\n\r\n" and failedBody
// "broke\r\nhere".
RunResult resultOf(const RunEnd& end) {
    RunResult result;
    RunOutcome& outcome = result.outcome;
    outcome.exchange = end.exchange;
    outcome.reason = end.reason;
    // A fixed server, so a row with no answer can expect the outcome to end with its port, "8080".
    outcome.server = "127.0.0.1:8080";
    if (end.code != 0) {
        outcome.statusCode = end.code;
        // The reason phrase is the literal word "Reason", which is why expected outcomes read "200
        // Reason".
        outcome.statusLine = "HTTP/1.1 " + QByteArray::number(end.code) + " Reason";
    }
    outcome.taken = end.taken;
    if (end.taken) {
        result.end = RunResult::End::Taken;
        result.header = "Content-Type: text/plain\r\n";
        result.body = end.body;
        // A taken answer with no body counts as Body::Empty rather than Held; outcome.held gets
        // the byte count, 2 for "ok".
        result.bodyEnd = end.body.isEmpty() ? RunResult::Body::Empty : RunResult::Body::Held;
        outcome.held = end.body.size();
    } else if (end.code != 0) {
        result.end = end.exchange == Exchange::Trace ? RunResult::End::TraceFailed
                                                     : RunResult::End::PostFailed;
        result.failedHead = outcome.statusLine + "\r\n\r\n";
        result.failedBody = end.body;
    }
    return result;
}

} // namespace

class TestRequestVerdict : public QObject {
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
};

// The first five columns are the run's end passed to resultOf, expectStatus and stopSignal are the
// settings, and the last three are what the report must show.
void TestRequestVerdict::verdict_data() {
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<int>>("expectStatus");
    QTest::addColumn<int>("stopSignal");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("outcomeStart"); // how the outcome begins
    QTest::addColumn<QString>("outcomeEnd");   // how it ends
    QTest::addColumn<QStringList>("answerLines");

    const QList<int> none;
    const QStringList noLines;
    // Spreads a RunEnd over the first five columns so each row reads as one brace list; the order
    // of the << chain must match the addColumn order.
    const auto row = [](const char* name, RunEnd end, const QList<int>& expect, int stopSignal,
                        Verdict verdict, const char* start, const char* finish,
                        const QStringList& lines) {
        QTest::newRow(name) << end.exchange << end.reason << end.code << end.taken << end.body
                            << expect << stopSignal << verdict << QString(start) << QString(finish)
                            << lines;
    };

    row("a taken answer passes", {Exchange::Post, Reason::None, 200, true, "ok"}, none, 0,
        Verdict::Passed, "200 Reason", ")", noLines);
    // CredentialsRefused makes a taken answer fail, and its body is still quoted.
    row("a taken 401 fails, its body quoted",
        {Exchange::Post, Reason::CredentialsRefused, 401, true, "denied"}, none, 0, Verdict::Failed,
        "failed: 401", ")", {"denied"});
    row("the redirect limit's taken answer fails",
        {Exchange::Post, Reason::TooManyRedirects, 301, true, ""}, none, 0, Verdict::Failed,
        "failed: stopped after", ")", noLines);
    row("an answer the run failed on fails, its body quoted",
        {Exchange::Post, Reason::None, 500, false, "broke\r\nhere"}, none, 0, Verdict::Failed,
        "failed: 500 Reason", ")", (QStringList{"broke", "here"}));
    // The ESC byte must come out as the four characters \x1b, so a body cannot send control
    // sequences to a terminal.
    row("a quoted body cannot steer the terminal",
        {Exchange::Post, Reason::None, 500, false, "\x1b[2J"}, none, 0, Verdict::Failed,
        "failed: ", ")", {"\\x1b[2J"});
    row("a refused TRACE fails with the advice to skip it",
        {Exchange::Trace, Reason::None, 501, false, ""}, none, 0, Verdict::Failed,
        "failed: TRACE refused: 501", " (send with --no-trace to skip the TRACE)", noLines);

    // With expected codes, a failed answer whose code is among them passes and its body is not
    // quoted.
    row("an expected code the run failed on passes, quoting nothing",
        {Exchange::Post, Reason::None, 404, false, "gone"}, {404}, 0, Verdict::Passed, "404 Reason",
        ", as expected", noLines);
    // The expected codes are named in the order given, joined by ", " and a final " or ".
    row("a taken answer with a code not asked for fails, naming the codes",
        {Exchange::Post, Reason::None, 200, true, "ok"}, {201, 204, 404}, 0, Verdict::Failed,
        "failed: expected 201, 204 or 404, got 200 Reason", ")", {"ok"});
    // An expected code does not rescue a refused TRACE, and the advice to skip it stays.
    row("an expected code on the TRACE does not pass",
        {Exchange::Trace, Reason::None, 501, false, ""}, {501}, 0, Verdict::Failed,
        "failed: TRACE refused: 501", " (send with --no-trace to skip the TRACE)", noLines);
    row("the redirect limit's answer does not pass on its code",
        {Exchange::Post, Reason::TooManyRedirects, 301, true, ""}, {301}, 0, Verdict::Failed,
        "failed: expected 301, got stopped after", ")", noLines);
    row("a 401 refusing credentials passes when asked for",
        {Exchange::Post, Reason::CredentialsRefused, 401, true, ""}, {401}, 0, Verdict::Passed,
        "401 Reason", ", as expected", noLines);
    // An expected code does not pass when the reason is ClosedEarly; the outcome names the code
    // and then the early close.
    row("an answer cut short does not pass on its code",
        {Exchange::Post, Reason::ClosedEarly, 200, false, ""}, {200}, 0, Verdict::Failed,
        "failed: expected 200, got 200 Reason, then the connection closed early", ")", noLines);
    row("no answer does not pass with codes asked for",
        {Exchange::Post, Reason::ConnectionRefused, 0, false, ""}, {200}, 0, Verdict::Failed,
        "failed: connection refused by 127.0.0.1:8080", "8080", noLines);

    // A signal turns the verdict into Stopped only when the reason is Cancelled; the next row
    // keeps Passed under SIGTERM.
    row("a run a signal cancelled is stopped, naming the signal",
        {Exchange::Post, Reason::Cancelled, 0, false, ""}, none, SIGINT, Verdict::Stopped,
        "stopped by SIGINT: cancelled after", " ms", noLines);
    row("a run that ended by itself after a signal is judged on its end",
        {Exchange::Post, Reason::None, 200, true, "ok"}, none, SIGTERM, Verdict::Passed,
        "200 Reason", ")", noLines);
    row("a cancel without a signal fails", {Exchange::Post, Reason::Cancelled, 0, false, ""}, none,
        0, Verdict::Failed, "failed: cancelled after", " ms", noLines);
}

// The run is judged twice: runner::judgeRun applies the PassRule, and cli::judgeRequest combines
// that verdict with the held answer, the settings and the signal into the report; expectStatus
// goes into both settings and rule so the two agree.
void TestRequestVerdict::verdict() {
    QFETCH(Exchange, exchange);
    QFETCH(Reason, reason);
    QFETCH(int, code);
    QFETCH(bool, taken);
    QFETCH(QByteArray, body);
    QFETCH(QList<int>, expectStatus);
    QFETCH(int, stopSignal);

    RunResult result = resultOf({exchange, reason, code, taken, body});
    cli::RequestSettings settings;
    settings.expectStatus = expectStatus;
    runner::PassRule rule;
    rule.expectStatus = expectStatus;
    const runner::Verdict verdict = runner::judgeRun(result, rule);
    runner::HeldResponse held;
    // held must be filled from the result before judgeRequest reads it.
    runner::holdRunAnswer(held, result);

    const RequestReport report = cli::judgeRequest(result, held, settings, stopSignal, verdict);
    QTEST(report.verdict, "verdict");
    const QString outcome = report.outcome.text();
    QFETCH(QString, outcomeStart);
    QFETCH(QString, outcomeEnd);
    // Only the start and the end are compared, so the middle, such as the time before " ms", is
    // free.
    QVERIFY2(outcome.startsWith(outcomeStart), qPrintable(outcome));
    QVERIFY2(outcome.endsWith(outcomeEnd), qPrintable(outcome));
    // textsOf turns the answer lines into plain strings to compare with the column.
    QTEST(runner::textsOf(report.answerLines), "answerLines");
}

QTEST_GUILESS_MAIN(TestRequestVerdict)
#include "tst_requestverdict.moc"

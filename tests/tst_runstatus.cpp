/*
 * Checks what the window's status bar says about a run, which posts to a URL and may send a TRACE
 * first. The pure formatters runStatusText and lastRunText are checked against table rows. The
 * window itself is driven against a LoopbackServer or a ClosedPort through a PostRunFixture, and
 * the tests read the bar's message, its tool tip and the accessible description while a run waits,
 * after it ends, and after Escape. The helpers in the anonymous namespace read the tool tip as
 * plain text, turn lines with port and time placeholders into anchored patterns, and hold the rule
 * for how a long line may be shortened to fit. The window tests compare log bytes from before and
 * after a run, to show that status text never reaches the log.
 */
#include "app/RunStatus.h"
#include "console/LogView.h"
#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"
#include "support/PostRunFixture.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextDocument>
#include <QtTest>

// Without this registration RunOutcome could not be a QTest column type, so lastRunText_data could
// not add it and lastRunText could not QFETCH it.
Q_DECLARE_METATYPE(runner::RunOutcome)

namespace {

using Stage = runner::RunProgress::Stage;

// The exact log line the client writes when the post fails. statusDuringRunThenCancelled expects
// it last in the log after Escape ends a POST wait.
const QByteArray PostFailed = "[CLIENT] ERROR : Exception on HTTP post !!";
// The TRACE counterpart of PostFailed, expected last in the log when Escape ends a TRACE wait.
const QByteArray TraceFailed = "[CLIENT] ERROR : Failed to tracing server !";

// An answer that has begun and then stops: the head and part of the body.
const QByteArray StartedAnswer = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789";

// Shown and active, so that a key reaches the window as a user's does. The
// start-up at the first show sets the default paths; the fixture's come back
// after it.
bool showActive(PostRunFixture& f) {
    f.form.show();
    f.form.activateWindow();
    // If the window never becomes active, returning false makes the caller's QVERIFY fail, instead
    // of sending keys that would reach no window.
    if (!QTest::qWaitForWindowActive(&f.form))
        return false;
    // All three paths point into the fixture's directory, so the run reads the URL, header and
    // body files kept there and not the start-up defaults.
    f.form.urlPathBox()->setText(f.dir.filePath("url.txt"));
    f.form.headerPathBox()->setText(f.dir.filePath("headers.txt"));
    f.form.bodyPathBox()->setText(f.dir.filePath("body.txt"));
    return true;
}

// A run's duration as the outcome line gives it.
const QString Took = QStringLiteral("\\d+ m?s");

// The tool tip as a person reads it: Qt shows it as rich text.
QString tipText(const QStatusBar* bar) {
    // Parsing the tip as HTML turns entities back into the characters they stand for. Tests then
    // compare against the text a reader sees, while hostileStatusLines checks the raw markup
    // separately.
    QTextDocument document;
    document.setHtml(bar->toolTip());
    return document.toPlainText();
}

// Its lines: the status line, then what is quoted of the answer.
QStringList tipLines(const QStatusBar* bar) {
    // An empty tip still splits into one empty string, so first() in checkLastRun always has an
    // element. mid(1) on that list gives the empty list that rows without quoted lines expect.
    return tipText(bar).split('\n');
}

// What a screen reader is given for the bar.
QString accessibleDescription(QStatusBar* bar) {
    // When no accessible interface is found, the result is an empty string. The comparison with
    // the tip text then only passes if the tip is empty too.
    QAccessibleInterface* bars = QAccessible::queryAccessibleInterface(bar);
    return bars ? bars->text(QAccessible::Description) : QString();
}

// The leading space belongs to the advice, so endsWith and chop in checkLastRun treat the space
// and the sentence as one unit.
const QString F3Advice = QStringLiteral(" F3 turns tracing off.");

// The line without its detail, the server and the time in parentheses
// before its first full stop: what the bar shows when the whole is too wide.
QString briefOf(const QString& full) {
    static const QRegularExpression detail(QStringLiteral(" \\([^()]*\\)\\."));
    QRegularExpressionMatch match = detail.match(full);
    if (!match.hasMatch())
        return full;
    return full.left(match.capturedStart()) + '.' + full.mid(match.capturedEnd());
}

// The status bar shows the line the pattern matches in full, as the first
// line of its tool tip, and in its text either the same, or the line without
// its detail, or the start of that, cut to fit, followed by F3's advice
// where the line has it. A screen reader is given the tool tip's text,
// plain.
void checkLastRun(QStatusBar* bar, const QString& pattern) {
    // The tool tip's first line is taken as the full line, because tipText is plain text and a
    // failing answer's quoted body only comes after it.
    const QString full = tipLines(bar).first();
    const QString shown = bar->currentMessage();
    // The pattern is anchored at both ends, so it must match the whole line and not just a part of
    // it.
    QVERIFY2(QRegularExpression('^' + pattern + '$').match(full).hasMatch(), qPrintable(full));
    QCOMPARE(accessibleDescription(bar), tipText(bar));
    // If the whole line is shown, there is nothing more to check. The width test below only
    // applies to the shortened forms.
    if (shown == full)
        return;
    const QString brief = briefOf(full);
    // Any shortened form must fit the bar's width in pixels, measured with the bar's own font.
    QVERIFY(bar->fontMetrics().horizontalAdvance(shown) < bar->width());
    if (shown == brief)
        return;
    QString cut = shown;
    // When the full line carries F3's advice, the cut form must still end with it. The advice is
    // removed before looking for the ellipsis, because the cut happens in front of the advice.
    if (full.contains(F3Advice)) {
        QVERIFY2(shown.endsWith(F3Advice), qPrintable(shown));
        cut.chop(F3Advice.size());
    }
    // U+2026 is the single-character ellipsis that marks where the brief form was cut.
    QVERIFY2(cut.endsWith(QChar(0x2026)), qPrintable(shown));
    // With the ellipsis dropped, what remains must be a prefix of the brief form. For example,
    // "Last run failed: TRACE refused: 501 Tracing Disabled By…" passes when the brief begins with
    // that text.
    QVERIFY2(brief.startsWith(cut.chopped(1)), qPrintable(shown));
}

// A pattern for exactly `line`, where %PORT% stands for `port` and %TIME%
// for any run's time.
QString linePattern(QString line, quint16 port) {
    QStringList parts = line.replace("%PORT%", QString::number(port)).split("%TIME%");
    for (QString& part : parts)
        part = QRegularExpression::escape(part);
    // Joining with Took puts the duration pattern exactly where each %TIME% was.
    return parts.join(Took);
}

// A character that acts instead of showing: a control, C1 included, or a
// mark that reorders text or breaks it into lines.
bool actsInsteadOfShowing(QChar c) {
    // The ranges are: the C0 controls, which include tab, CR and LF; DEL and the C1 block; the
    // Arabic letter mark; the zero-width characters and direction marks; the line and paragraph
    // separators with the embeddings and overrides; the word joiner and isolates; and the byte
    // order mark. The callers check text that has already been split at LF.
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x061c || (u >= 0x200b && u <= 0x200f) ||
           (u >= 0x2028 && u <= 0x202e) || (u >= 0x2060 && u <= 0x206f) || u == 0xfeff;
}

// Returns an empty string when nothing in the text acts. Otherwise it returns a message for
// QVERIFY2 with the first such code point in four hex digits, its index and the text. For example,
// "a\x1bb" gives "U+001b at 1 in: a\x1bb".
QString firstActing(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (actsInsteadOfShowing(text[i]))
            return QStringLiteral("U+%1 at %2 in: ")
                       .arg(int(text[i].unicode()), 4, 16, QChar('0'))
                       .arg(i) +
                   text;
    }
    return QString();
}

} // namespace

// What the status bar says while a run waits, and Escape ending the run.
class TestRunStatus : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs each slot once per row of the table that the matching _data slot fills. Slots
    // without a _data partner run once.
    void statusText_data();
    void statusText();
    void lastRunText_data();
    void lastRunText();
    void statusDuringRunThenCancelled_data();
    void statusDuringRunThenCancelled();
    void lastRunInStatusBar_data();
    void lastRunInStatusBar();
    void checksInStatusBar_data();
    void checksInStatusBar();
    void hostileStatusLines_data();
    void hostileStatusLines();
    void longLinesShowWhatMatters_data();
    void longLinesShowWhatMatters();
    void noticeThenLastRunThenWait();
    void escapeOutsideARunChangesNothing();
};

void TestRunStatus::statusText_data() {
    // The stage is stored as an int column and cast back to Stage in statusText, so the table
    // needs no metatype for the enum.
    QTest::addColumn<int>("stage");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<QString>("text");

    // One server string is used for every row that names a server, so only the stage, time and
    // size change the expected text.
    const QByteArray server = "127.0.0.1:8080";
    // 12999 ms is rounded down to 12 s rather than to 13 s. 3355443 bytes divided by 1048576 is
    // about 3.19999, which shows as 3.2 MiB with one decimal.
    QTest::newRow("posting, MiB with one decimal, seconds rounded down")
        << int(Stage::Post) << server << qint64(12999) << qint64(3355443)
        << "Posting to 127.0.0.1:8080 ... 12 s, 3.2 MiB received. Esc cancels.";
    QTest::newRow("tracing, nothing received yet")
        << int(Stage::Trace) << server << qint64(0) << qint64(0)
        << "Tracing 127.0.0.1:8080 ... 0 s, 0 bytes received. Esc cancels.";
    // Exactly one byte takes the singular "byte", and every other count takes "bytes", 0 included.
    QTest::newRow("one byte is singular")
        << int(Stage::Post) << server << qint64(1000) << qint64(1)
        << "Posting to 127.0.0.1:8080 ... 1 s, 1 byte received. Esc cancels.";
    // 1023 is the largest count still shown as a plain number of bytes.
    QTest::newRow("1023 bytes not yet KiB")
        << int(Stage::Post) << server << qint64(0) << qint64(1023)
        << "Posting to 127.0.0.1:8080 ... 0 s, 1023 bytes received. Esc cancels.";
    // At 1024 the unit changes to KiB, with one decimal, so the text reads 1.0 KiB.
    QTest::newRow("1024 bytes are KiB")
        << int(Stage::Post) << server << qint64(0) << qint64(1024)
        << "Posting to 127.0.0.1:8080 ... 0 s, 1.0 KiB received. Esc cancels.";
    // The qint64 start keeps the product in 64 bits, because 3 * 1024^3 = 3221225472 would
    // overflow an int. Halved, it is 1610612736 bytes, which is 1536 MiB and so is shown as 1.5
    // GiB.
    QTest::newRow("GiB past 1024 MiB")
        << int(Stage::Post) << server << qint64(120000) << qint64(3) * 1024 * 1024 * 1024 / 2
        << "Posting to 127.0.0.1:8080 ... 120 s, 1.5 GiB received. Esc cancels.";
    // The Load stage sends nothing, so the text drops both the server and the byte count. 2500 ms
    // is still rounded down to 2 s.
    QTest::newRow("reading the files names no server")
        << int(Stage::Load) << QByteArray() << qint64(2500) << qint64(0)
        << "Reading the setting files ... 2 s. Esc cancels.";
    // Each control byte and each byte of a multibyte sequence is written as a lowercase \xNN, so
    // ESC, BEL and the three bytes of the override become visible text.
    QTest::newRow("a server named with control bytes and marks is escaped")
        << int(Stage::Trace) << QByteArray("ho\x1b]0;t\x07st\xe2\x80\xae:80") << qint64(0)
        << qint64(0)
        << "Tracing ho\\x1b]0;t\\x07st\\xe2\\x80\\xae:80 ... 0 s, 0 bytes received. Esc cancels.";
    // With an empty server, the post stage falls back to "the URL" instead of an empty name.
    QTest::newRow("a URL that names no server")
        << int(Stage::Post) << QByteArray() << qint64(0) << qint64(0)
        << "Posting to the URL ... 0 s, 0 bytes received. Esc cancels.";
}

void TestRunStatus::statusText() {
    QFETCH(int, stage);
    QFETCH(QByteArray, server);
    QFETCH(qint64, elapsedMs);
    QFETCH(qint64, received);
    QFETCH(QString, text);
    // The fields are given in the table's order: stage, server, elapsed milliseconds and bytes
    // received.
    QCOMPARE(runStatusText({Stage(stage), server, elapsedMs, received}), text);
}

void TestRunStatus::statusDuringRunThenCancelled_data() {
    // The expected wait lines are already escaped patterns with %1 for the port. 51 bytes is
    // StartedAnswer in full: 17 bytes of status line, 22 bytes of Content-Length line, 2 bytes of
    // blank line and 10 body bytes.
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QString>("waiting");
    QTest::addColumn<QByteArray>("failureLine");

    // The TRACE's answer stops after its head and ten body bytes.
    QTest::newRow("waiting for the TRACE")
        << true
        << "Tracing 127\\.0\\.0\\.1:%1 \\.\\.\\. \\d+ s, 51 bytes received\\. Esc cancels\\."
        << TraceFailed;
    // Only the verb and the failure line differ from the TRACE row. The byte count is the same
    // because the server sends the same started answer.
    QTest::newRow("waiting for the POST")
        << false
        << "Posting to 127\\.0\\.0\\.1:%1 \\.\\.\\. \\d+ s, 51 bytes received\\. Esc cancels\\."
        << PostFailed;
}

void TestRunStatus::statusDuringRunThenCancelled() {
    QFETCH(bool, tracing);
    QFETCH(QString, waiting);
    QFETCH(QByteArray, failureLine);

    // keepOpen sends StartedAnswer and then holds the connection, so the run keeps waiting for the
    // 990 body bytes that never come.
    LoopbackServer server({CannedReply::keepOpen(StartedAnswer)});
    PostRunFixture f;
    MainWindow& form = f.form;
    f.settings("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
    f.setTracing(tracing);
    QVERIFY(showActive(f));
    // A notice is set before the run, so the test can see the wait line replace it.
    form.statusBar()->showMessage("the notice");
    // The log is captured here, so that `added` below holds only the lines that this run wrote.
    const QByteArray logBefore = form.logView()->bytes();

    // The spy is connected before the click, so a finished signal emitted quickly cannot be
    // missed.
    QSignalSpy ended(&form, &MainWindow::postRunFinished);
    form.sendButton()->click();
    // The run is active straight after the click, before any event is processed.
    QVERIFY(form.runActive());
    // QRegularExpression has no placeholder of its own. arg fills the row's %1 with the port, and
    // the pattern is then anchored to the whole message.
    const QRegularExpression expected('^' + waiting.arg(server.port()) + '$');
    QTRY_VERIFY2(expected.match(form.statusBar()->currentMessage()).hasMatch(),
                 qPrintable(form.statusBar()->currentMessage()));

    // The long default time-outs hold the run: only Escape ends it soon.
    QTest::keyClick(form.logView(), Qt::Key_Escape);
    // The wait is bounded at ten seconds. A missing signal fails the test instead of hanging on
    // the long default time-outs.
    QVERIFY(ended.wait(10 * 1000));
    // Escape ends the run but must not close or hide the window.
    QVERIFY(form.isVisible());
    // A cancel gets its own wording with the elapsed time, and no server or status.
    checkLastRun(form.statusBar(), "Last run cancelled after " + Took + "\\.");
    // The run's own lines and nothing else: the status never reaches the log.
    const QByteArray added = form.logView()->bytes().mid(logBefore.size());
    // Both endings are accepted because the line before the failure names the step that was
    // running. Either way, the row's failure line must be last.
    QVERIFY2(
        added.endsWith("[CLIENT] Tracing server URL ..\r\n" + failureLine + "\r\n") ||
            added.endsWith("[CLIENT] Trying to post by HTTP object ..\r\n" + failureLine + "\r\n"),
        added.constData());
    // Neither the wait text nor the outcome line may be copied into the log.
    QVERIFY(!added.contains("Esc cancels"));
    QVERIFY(!added.contains("Last run"));
    // After the cancel, the fixture counts 8 enabled buttons, so the window is ready for another
    // run.
    QCOMPARE(f.enabledButtons(), 8);
}

void TestRunStatus::lastRunText_data() {
    using Outcome = runner::RunOutcome;
    using Reason = Outcome::Reason;
    using Exchange = Outcome::Exchange;
    // bodyHeld tells lastRunText whether an earlier answer is still held. tracingStaysOn decides
    // whether F3's advice may appear.
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("bodyHeld");
    QTest::addColumn<bool>("tracingStaysOn");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("brief");

    // An outcome from 127.0.0.1:8080 that took 12 ms; an answer with a 2xx
    // status line was taken.
    const auto outcome = [](Reason reason, Exchange exchange, const QByteArray& statusLine,
                            qint64 held = 0) {
        // Every made outcome has the same server and 12 ms, so the rows differ only in reason,
        // exchange, status and held bytes.
        Outcome made;
        made.reason = reason;
        made.exchange = exchange;
        made.server = "127.0.0.1:8080";
        made.statusLine = statusLine;
        // Only a POST whose status line starts with "HTTP/1.1 2" counts as taken. Rows that need a
        // non-2xx answer to count as taken set it themselves.
        made.taken = exchange == Exchange::Post && statusLine.startsWith("HTTP/1.1 2");
        made.held = held;
        made.elapsedMs = 12;
        return made;
    };
    const Reason none = Reason::None;
    const Exchange post = Exchange::Post;
    const Exchange trace = Exchange::Trace;

    // A 2xx answer with a body reports its size as held. The brief form drops only the server and
    // time.
    QTest::newRow("a success names the body it brought")
        << outcome(none, post, "HTTP/1.1 201 Created", 289) << true << true
        << "Last run: 201 Created, 289 bytes held (127.0.0.1:8080, 12 ms)."
        << "Last run: 201 Created, 289 bytes held.";
    // A 204 brings no body. Because bodyHeld is true, the line says the earlier body stays;
    // success wording says "body".
    QTest::newRow("a success without a body leaves the older one for F5")
        << outcome(none, post, "HTTP/1.1 204 No Content") << true << true
        << "Last run: 204 No Content, no body (127.0.0.1:8080, 12 ms). Earlier body still held."
        << "Last run: 204 No Content, no body. Earlier body still held.";
    // The same 204 without an earlier body adds no sentence about anything held.
    QTest::newRow("a success without a body and none before claims nothing held")
        << outcome(none, post, "HTTP/1.1 204 No Content") << false << true
        << "Last run: 204 No Content, no body (127.0.0.1:8080, 12 ms)."
        << "Last run: 204 No Content, no body.";
    Outcome dropped = outcome(none, post, "HTTP/1.1 200 OK");
    // bodyDropped makes the line say the body was too large, instead of naming a size held.
    dropped.bodyDropped = true;
    QTest::newRow("a body too large leaves nothing held")
        << dropped << false << true
        << "Last run: 200 OK, body too large to hold (127.0.0.1:8080, 12 ms)."
        << "Last run: 200 OK, body too large to hold.";
    // A 5xx answer is a failure. With nothing held, the line ends after the server and time.
    QTest::newRow("a failure with nothing held claims nothing held")
        << outcome(none, post, "HTTP/1.1 500 Internal Server Error") << false << true
        << "Last run failed: 500 Internal Server Error (127.0.0.1:8080, 12 ms)."
        << "Last run failed: 500 Internal Server Error.";
    // A failure with an earlier answer held says "answer", where a success would say "body".
    QTest::newRow("a failure keeps the answer held before")
        << outcome(none, post, "HTTP/1.1 401 Unauthorized") << true << true
        << "Last run failed: 401 Unauthorized (127.0.0.1:8080, 12 ms). Earlier answer still held."
        << "Last run failed: 401 Unauthorized. Earlier answer still held.";
    Outcome refused = outcome(Reason::CredentialsRefused, post, "HTTP/1.1 401 Unauthorized", 6);
    // The answer is marked as taken with 6 bytes held. The credentials reason is added to the
    // status text, and "still held" is not added.
    refused.statusCode = 401;
    refused.taken = true;
    QTest::newRow("a refused password read as a success")
        << refused << true << true
        << "Last run failed: 401 Unauthorized: the server refused the URL's credentials "
           "(127.0.0.1:8080, 12 ms)."
        << "Last run failed: 401 Unauthorized: the server refused the URL's credentials.";
    Outcome loop = outcome(Reason::TooManyRedirects, post, "HTTP/1.1 302 Found");
    loop.statusCode = 302;
    // 14 redirects ended the run. The last 302 was taken with an empty body, so the line says the
    // earlier body is still held.
    loop.redirects = 14;
    loop.taken = true;
    QTest::newRow("a redirect loop read as a success, its empty body hiding the one before")
        << loop << true << true
        << "Last run failed: stopped after 14 redirects; the last answer is held: 302 Found "
           "(127.0.0.1:8080, 12 ms). Earlier body still held."
        << "Last run failed: stopped after 14 redirects; the last answer is held: 302 Found. "
           "Earlier body still held.";
    // A TRACE that the server answered with a refusal, with tracing staying on, gets F3's advice
    // after the parenthesis.
    QTest::newRow("a TRACE the server answered points to F3")
        << outcome(none, trace, "HTTP/1.1 501 Not Implemented") << false << true
        << "Last run failed: TRACE refused: 501 Not Implemented (127.0.0.1:8080, 12 ms). "
           "F3 turns tracing off."
        << "Last run failed: TRACE refused: 501 Not Implemented. F3 turns tracing off.";
    // When F3's advice and the held answer both appear, the advice comes first in both forms.
    QTest::newRow("a TRACE refused with an answer held: F3 first, then what is held")
        << outcome(none, trace, "HTTP/1.1 501 Not Implemented") << true << true
        << "Last run failed: TRACE refused: 501 Not Implemented (127.0.0.1:8080, 12 ms). "
           "F3 turns tracing off. Earlier answer still held."
        << "Last run failed: TRACE refused: 501 Not Implemented. F3 turns tracing off. "
           "Earlier answer still held.";
    // With tracingStaysOn false, the same kind of refusal gets no advice, because pressing F3
    // again would not help.
    QTest::newRow("a TRACE answered while F3 waits to turn it off does not point to F3")
        << outcome(none, trace, "HTTP/1.1 405 Not Allowed") << false << false
        << "Last run failed: TRACE refused: 405 Not Allowed (127.0.0.1:8080, 12 ms)."
        << "Last run failed: TRACE refused: 405 Not Allowed.";
    Outcome moved = outcome(Reason::TraceRedirected, trace, "HTTP/1.1 200 OK");
    // The parenthesis of a redirected TRACE holds the location, the status and the server with the
    // time. The brief form drops all of it.
    moved.location = "http://127.0.0.1:8080/login";
    QTest::newRow("a TRACE redirected points to F3")
        << moved << true << true
        << "Last run failed: TRACE redirected; a TRACE may not redirect (to "
           "http://127.0.0.1:8080/login, 200 OK, 127.0.0.1:8080, 12 ms). F3 turns tracing off. "
           "Earlier answer still held."
        << "Last run failed: TRACE redirected; a TRACE may not redirect. F3 turns tracing off. "
           "Earlier answer still held.";
    // No status line means no parenthesis, so the full and brief forms are the same, and F3 is not
    // advised.
    QTest::newRow("a TRACE that reached no server does not point to F3")
        << outcome(Reason::ConnectionRefused, trace, {}) << false << true
        << "Last run failed: connection refused by 127.0.0.1:8080."
        << "Last run failed: connection refused by 127.0.0.1:8080.";
    // A broken body is no refusal of TRACE, so there is no advice. The detail is still dropped
    // from the brief form.
    QTest::newRow("a TRACE whose answer broke the rules does not point to F3")
        << outcome(Reason::BrokenAnswer, trace, "HTTP/1.1 200 OK") << false << true
        << "Last run failed: 200 OK with a broken body (127.0.0.1:8080, 12 ms)."
        << "Last run failed: 200 OK with a broken body.";
    Outcome cancelled = outcome(Reason::Cancelled, trace, {});
    // 4000 ms is shown as 4 s. A cancel line names no server, so it has no parenthesis.
    cancelled.elapsedMs = 4000;
    QTest::newRow("a cancel is no failure, and no reason to turn tracing off")
        << cancelled << false << true << "Last run cancelled after 4 s."
        << "Last run cancelled after 4 s.";
    // The cancelled outcome is reused as a POST. With bodyHeld true, the cancel line adds that the
    // earlier answer is still held.
    cancelled.exchange = post;
    QTest::newRow("a cancel keeps the answer held before")
        << cancelled << true << true << "Last run cancelled after 4 s. Earlier answer still held."
        << "Last run cancelled after 4 s. Earlier answer still held.";
    Outcome tooLarge = outcome(Reason::SettingFileTooLarge, Exchange::None, {});
    // The server is cleared and only the file's base name appears. 1024^3 bytes is shown as 1.0
    // GiB.
    tooLarge.server.clear();
    tooLarge.settingFile = "/home/u/set_body.txt";
    tooLarge.settingFileSize = qint64(1024) * 1024 * 1024;
    QTest::newRow("a setting file too large: its name and size")
        << tooLarge << false << true
        << "Last run failed: out of memory reading set_body.txt (1.0 GiB)."
        << "Last run failed: out of memory reading set_body.txt (1.0 GiB).";
}

void TestRunStatus::lastRunText() {
    QFETCH(runner::RunOutcome, outcome);
    QFETCH(bool, bodyHeld);
    QFETCH(bool, tracingStaysOn);
    QFETCH(QString, full);
    QFETCH(QString, brief);

    // The qualifier is needed because, inside this member, the unqualified name lastRunText would
    // find the slot and not the free function.
    const LastRunText text = ::lastRunText(outcome, bodyHeld, tracingStaysOn);
    QCOMPARE(text.full, full);
    QCOMPARE(text.brief, brief);
}

void TestRunStatus::lastRunInStatusBar_data() {
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<bool>("holdBefore");
    // The user and password in the URL ("user:pass@"), or none.
    QTest::addColumn<QByteArray>("userInfo");
    // The answer the server gives to every request; none: nothing listens on the port.
    QTest::addColumn<QByteArray>("answer");
    // The column holds a pattern with %1 for the port, because a refused row uses ClosedPort's
    // port and not the server's.
    QTest::addColumn<QString>("line"); // %1: the port
    // The tool tip's lines under the line: the failing answer's body quoted.
    QTest::addColumn<QStringList>("quoted");

    // The helper builds an HTTP/1.1 answer whose Content-Length is the body's size, so the run
    // reads the whole body and nothing more.
    const auto status = [](const QByteArray& statusLine, const QByteArray& body) {
        return "HTTP/1.1 " + statusLine + "\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\n\r\n" + body;
    };
    const QString failed403 =
        "Last run failed: 403 Forbidden \\(127\\.0\\.0\\.1:%1, " + Took + "\\)\\.";
    const QString failed500 =
        "Last run failed: 500 Internal Server Error \\(127\\.0\\.0\\.1:%1, " + Took + "\\)\\.";

    // A success quotes nothing, even when its body is held.
    QTest::newRow("success: the new body is held, and not quoted")
        << false << true << QByteArray() << status("201 Created", "hello")
        << "Last run: 201 Created, 5 bytes held \\(127\\.0\\.0\\.1:%1, " + Took + "\\)\\."
        << QStringList();
    QTest::newRow("401: the status, its body, and that the older answer stays")
        << false << true << QByteArray() << status("401 Unauthorized", "nope")
        << "Last run failed: 401 Unauthorized \\(127\\.0\\.0\\.1:%1, " + Took +
               "\\)\\. Earlier answer still held\\."
        << QStringList{"| nope"};
    // The server always answers 401 with a challenge. The client asks once more with the URL's
    // credentials and then reports the refusal, quoting the 4-byte body.
    QTest::newRow("a refused password read as a success: the body it brought")
        << false << true << QByteArray("user:wrong@")
        << QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                      "Content-Length: 4\r\n\r\nnope")
        << "Last run failed: 401 Unauthorized: the server refused the URL's credentials "
           "\\(127\\.0\\.0\\.1:%1, " +
               Took + "\\)\\."
        << QStringList{"| nope"};
    // With an empty body, the earlier body of "old" is still held, but it must not appear as a
    // quote.
    QTest::newRow("a refused password without a body does not quote the body held before")
        << false << true << QByteArray("user:wrong@")
        << QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                      "Content-Length: 0\r\n\r\n")
        << "Last run failed: 401 Unauthorized: the server refused the URL's credentials "
           "\\(127\\.0\\.0\\.1:%1, " +
               Took + "\\)\\. Earlier body still held\\."
        << QStringList();
    QTest::newRow("TRACE refused by 501: F3 is the way on, no body to quote")
        << true << false << QByteArray() << status("501 Not Implemented", "")
        << "Last run failed: TRACE refused: 501 Not Implemented \\(127\\.0\\.0\\.1:%1, " + Took +
               "\\)\\. F3 turns tracing off\\."
        << QStringList();
    // The body's trailing LF ends the only line, so exactly one quoted line follows and no empty
    // one.
    QTest::newRow("TRACE refused with a reason in its body")
        << true << false << QByteArray()
        << status("405 Method Not Allowed", "TRACE is disabled on this gateway.\n")
        << "Last run failed: TRACE refused: 405 Method Not Allowed \\(127\\.0\\.0\\.1:%1, " + Took +
               "\\)\\. F3 turns tracing off\\."
        << QStringList{"| TRACE is disabled on this gateway."};
    // The empty answer makes the test use ClosedPort, so the run never reaches a server.
    QTest::newRow("refused: no server was reached")
        << true << false << QByteArray() << QByteArray()
        << "Last run failed: connection refused by 127\\.0\\.0\\.1:%1\\." << QStringList();

    QTest::newRow("403: the API's JSON error is what the server said")
        << false << false << QByteArray()
        << status("403 Forbidden", "{\"error\": \"missing or wrong X-Api-Key\"}") << failed403
        << QStringList{"| {\"error\": \"missing or wrong X-Api-Key\"}"};
    // Twenty lines, 1.2 KiB in all: ten are shown, and the window keeps no
    // more than its tool tip shows.
    QByteArray page = "<html>\r\n  <body>\r\n";
    // The two opening lines are quoted with their leading spaces, and CR LF is removed.
    QStringList pageQuoted{"| <html>", "|   <body>"};
    for (int i = 0; i < 18; ++i) {
        const QByteArray row = "    <p>line " + QByteArray::number(i) +
                               " of a long error page, padded to be long enough</p>\r\n";
        page += row;
        // Rows 0 to 7 fill the quote to ten lines. Each single-digit row is 66 bytes, so row 8
        // starts at 18 + 8 * 66 = 546, and the closing count is 1027 - 546 = 481.
        if (pageQuoted.size() < 10)
            pageQuoted.append("|     <p>line " + QString::number(i) +
                              " of a long error page, padded to be long enough</p>");
    }
    // What was kept past the tenth line: the window keeps 1027 bytes, its
    // first KiB and room for the rest of a character.
    pageQuoted.append("| [...] over " + QString::number(1027 - page.indexOf("    <p>line 8 ")) +
                      " more bytes");
    // The page is 1214 bytes in all. Only the first 1027 bytes are kept, so the count covers the
    // rest of the kept window and not the whole page.
    QTest::newRow("a long HTML error page: ten lines, its spaces kept, then how much more")
        << false << false << QByteArray() << status("500 Internal Server Error", page) << failed500
        << pageQuoted;
    // Without a line break, the quote is the first 1024 bytes. 1027 - 1024 = 3 kept bytes are
    // left, and the count says "over" because more arrived.
    QTest::newRow("one line past 1 KiB: its first KiB, then that more came")
        << false << false << QByteArray() << status("403 Forbidden", QByteArray(3000, 'x'))
        << failed403 << QStringList{"| " + QString(1024, 'x'), "| [...] over 3 more bytes"};
    // The two-byte character would start at byte 1023 and end past 1024, so it is left out whole
    // and 1023 bytes are quoted. 1027 - 1023 = 4 bytes are counted.
    QTest::newRow("a character across the first KiB's end is left out whole")
        << false << false << QByteArray()
        << status("403 Forbidden", QByteArray(1023, 'x') + "\xc3\xb6" + QByteArray(100, 'y'))
        << failed403 << QStringList{"| " + QString(1023, 'x'), "| [...] over 4 more bytes"};
    // ESC and BEL are escaped, and CR LF and LF both end a line. The trailing LF adds no empty
    // quoted line.
    QTest::newRow("ESC and BEL in the body are escaped, lines split at LF")
        << false << false << QByteArray()
        << status("500 Internal Server Error", "\x1b[2J\x1b]0;owned\x07gone\r\nnext\n") << failed500
        << QStringList{"| \\x1b[2J\\x1b]0;owned\\x07gone", "| next"};
    // The tags must show as characters. The tool tip is rich text, so they cannot reach it
    // unescaped.
    QTest::newRow("tags in the body stay text in the tool tip")
        << false << false << QByteArray()
        << status("500 Internal Server Error", "<h1><font color=red>PAID</font></h1>") << failed500
        << QStringList{"| <h1><font color=red>PAID</font></h1>"};
    // The explicit length of 4 is needed because the literal starts with a NUL. Each byte that is
    // not printable is shown in \xNN form.
    QTest::newRow("a binary body is shown byte by byte, escaped")
        << false << false << QByteArray()
        << status("500 Internal Server Error", QByteArray("\x00\x01\xfe\xff", 4)) << failed500
        << QStringList{"| \\x00\\x01\\xfe\\xff"};
    // Content-Length 0 means that no lines follow the status line in the tip.
    QTest::newRow("an empty body quotes nothing")
        << false << false << QByteArray() << status("500 Internal Server Error", "") << failed500
        << QStringList();
}

void TestRunStatus::lastRunInStatusBar() {
    QFETCH(bool, tracing);
    QFETCH(bool, holdBefore);
    QFETCH(QByteArray, userInfo);
    QFETCH(QByteArray, answer);
    QFETCH(QString, line);
    QFETCH(QStringList, quoted);

    LoopbackServer server;
    ClosedPort closed;
    // Both objects exist in every row, but the port of the one that matches the row is used.
    const quint16 port = answer.isEmpty() ? closed.port() : server.port();
    // A 401 asking for the URL's password is asked again with it.
    for (int request = 0; request < 2 && !answer.isEmpty(); ++request)
        server.addReply(answer);
    PostRunFixture f;
    QVERIFY(showActive(f));
    // The 3-byte answer held before the run is what makes "Earlier ... still held" possible.
    if (holdBefore)
        f.hold("Content-Length: 3\r\n", "old");
    f.settings("http://" + userInfo + "127.0.0.1:" + QByteArray::number(port) + "/");
    f.setTracing(tracing);

    // run returns the log bytes that the run added, and only those are searched below.
    const QByteArray added = f.run();
    QStatusBar* bar = f.form.statusBar();
    checkLastRun(bar, line.arg(port));
    // After the outcome line, the tip holds exactly the quoted body lines, in order.
    QCOMPARE(tipLines(bar).mid(1), quoted);
    // The body is the tool tip's alone: the log keeps its lines.
    QVERIFY(!added.contains("Last run"));
    // The "| " quote marker never appears in the log, so the body shows only in the tool tip.
    QVERIFY(!added.contains("| "));
    // A screen reader gets the same lines, plain, without the tool tip's markup.
    const QString description = accessibleDescription(bar);
    // The description has the same lines as the plain tip. Its first line must still be the
    // outcome line.
    QCOMPARE(description.split('\n').mid(1), quoted);
    QVERIFY2(description.startsWith("Last run"), qPrintable(description));
}

void TestRunStatus::checksInStatusBar_data() {
    // The bytes of expect.txt are written beside the URL file, one check per line.
    QTest::addColumn<QByteArray>("expect"); // expect.txt beside the URL file
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("line");        // the full line; %PORT%, %TIME%
    QTest::addColumn<QStringList>("details"); // the tool tip's lines after it

    // The helper builds a JSON answer with the body's exact length, so the held sizes in the lines
    // are the body lengths.
    const auto json = [](int code, const QByteArray& reason, const QByteArray& body) {
        return "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason +
               "\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // The body {"status":"created","id":7} is 27 bytes, which is the size in the expected lines.
    const QByteArray created = json(201, "Created", R"({"status":"created","id":7})");
    // Three passing checks are counted in the line. The tip lists each one with its file and line
    // number.
    QTest::newRow("checks that held said nothing of them")
        << QByteArray("status 201\nbody contains \"created\"\njson $.id == 7\n") << created
        << "Last run: 201 Created, 27 bytes held, 3 checks passed (127.0.0.1:%PORT%, %TIME%)."
        << QStringList{"passed: status 201 (expect.txt:1)",
                       "passed: body contains \"created\" (expect.txt:2)",
                       "passed: json $.id == 7 (expect.txt:3)"};
    QTest::newRow("a 200 failing its checks read as a success")
        << QByteArray("# the order is made\nstatus 200 201\njson $.status == \"created\"\n")
        << json(200, "OK", R"({"status":"pending"})")
        << "Last run failed: 200 OK, 20 bytes held: json $.status: expected \"created\", got "
           "\"pending\" (1 of 2 checks) (127.0.0.1:%PORT%, %TIME%)."
        << QStringList{"passed: status 200 201 (expect.txt:2)",
                       "failed: json $.status: expected \"created\", got \"pending\" "
                       "(expect.txt:3)",
                       "| {\"status\":\"pending\"}"};
    // The checks ask for a 404, so the answer passes and the line uses success wording, with no
    // quote.
    QTest::newRow("a 404 asked for by the checks read as a failure")
        << QByteArray("status 404\nbody contains no such order\n")
        << json(404, "Not Found", "no such order")
        << "Last run: 404 Not Found, 2 checks passed (127.0.0.1:%PORT%, %TIME%)."
        << QStringList{"passed: status 404 (expect.txt:1)",
                       "passed: body contains no such order (expect.txt:2)"};
    QTest::newRow("an expect.txt that cannot be read passed unchecked")
        << QByteArray("status 201\nbodyy x\n") << created
        << "Last run failed: 201 Created, 27 bytes held; checks not made: expect.txt:2: unknown "
           "check 'bodyy' (status, header, body, json, time or capture) (127.0.0.1:%PORT%, "
           "%TIME%)."
        << QStringList{"expect.txt:2: unknown check 'bodyy' (status, header, body, json, time or "
                       "capture)"};
}

// The same verdict as quorvane-run's: expect.txt beside the URL file in use
// decides, and the tool tip lists every check.
void TestRunStatus::checksInStatusBar() {
    QFETCH(QByteArray, expect);
    QFETCH(QByteArray, answer);
    QFETCH(QString, line);
    QFETCH(QStringList, details);

    LoopbackServer server;
    // One reply serves the single POST, because tracing is turned off below.
    server.addReply(answer);
    PostRunFixture f;
    QVERIFY(showActive(f));
    f.settings("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
    // The expect.txt is written after settings, beside the URL file in the fixture's directory.
    f.write("expect.txt", expect);
    f.setTracing(false);

    // The returned log bytes are used to show that no check line reaches the log.
    const QByteArray added = f.run();
    QStatusBar* bar = f.form.statusBar();
    checkLastRun(bar, linePattern(line, server.port()));
    QCOMPARE(tipLines(bar).mid(1), details);
    // The log keeps its lines: no check reaches it.
    QVERIFY(!added.contains("expect.txt"));
}

void TestRunStatus::hostileStatusLines_data() {
    QTest::addColumn<bool>("tracing");
    // The one answer's status line and fields, without the empty line.
    QTest::addColumn<QByteArray>("head");
    // The whole line the tool tip must show; %PORT% is the server's port
    // and %TIME% the run's time.
    QTest::addColumn<QString>("line");

    // Every expected line ends with the same server and time part. linePattern later fills in the
    // port and the time pattern.
    const QString at = QStringLiteral(" (127.0.0.1:%PORT%, %TIME%).");
    // The lambda gives the failure wording around the server's words, which are already in escaped
    // form.
    const auto failed = [&](const QString& words) { return "Last run failed: " + words + at; };
    // The CR LF in front ends the status line. The test adds the blank line that ends the head.
    const QByteArray noBody = "\r\nContent-Length: 0";

    QTest::newRow("ESC sequences cannot clear a terminal or move its cursor")
        << false << "HTTP/1.1 500 \x1b[2J\x1b[H\x1b]0;owned\x07" + noBody
        << failed("500 \\x1b[2J\\x1b[H\\x1b]0;owned\\x07");
    QTest::newRow("BEL rings nothing")
        << false << "HTTP/1.1 500 Ring\a" + noBody << failed("500 Ring\\x07");
    // A CR in the middle is shown as \x0d, so it cannot move the cursor back over the line.
    QTest::newRow("a raw CR inside the line cannot overwrite it")
        << false << "HTTP/1.1 500 Broken\r200 OK" + noBody << failed("500 Broken\\x0d200 OK");
    // Only the CR LF ends the line. The extra CR before it belongs to the reason and is shown.
    QTest::newRow("a second CR before the line end is shown")
        << false << "HTTP/1.1 500 Bad\r" + noBody << failed("500 Bad\\x0d");
    // The explicit length of 16 keeps the NUL and the "b" after it: "HTTP/1.1 500 " is 13 bytes
    // and "a", NUL, "b" are 3.
    QTest::newRow("NUL does not cut the line short")
        << false << QByteArray("HTTP/1.1 500 a\0b", 16) + noBody << failed("500 a\\x00b");
    // 0x9b alone is not valid UTF-8 and is escaped as a byte.
    QTest::newRow("C1 CSI as a raw byte")
        << false << "HTTP/1.1 500 \x9b[2J" + noBody << failed("500 \\x9b[2J");
    // The same control is escaped when it comes as a valid two-byte sequence: both bytes are
    // written out.
    QTest::newRow("C1 CSI encoded in UTF-8")
        << false << "HTTP/1.1 500 \xc2\x9b[2J" + noBody << failed("500 \\xc2\\x9b[2J");
    // All three bytes of the override are escaped, so the text after them keeps its order.
    QTest::newRow("a right-to-left override cannot turn the line around")
        << false << "HTTP/1.1 500 \xe2\x80\xaeKO" + noBody << failed("500 \\xe2\\x80\\xaeKO");
    // The server's backslash is doubled, so a sent "\x1b" cannot look like an escape made by the
    // window.
    QTest::newRow("a backslash from the server cannot pass for an escape")
        << false << "HTTP/1.1 500 \\x1b" + noBody << failed("500 \\\\x1b");
    // Runs of spaces are not collapsed, neither in the stored line nor when rich text shows it.
    QTest::newRow("spaces in a reason phrase stay as sent")
        << false << "HTTP/1.1 500 Server  Broke   Down" + noBody
        << failed("500 Server  Broke   Down");
    // Valid UTF-8 that has no acting characters is decoded and shown as the characters themselves.
    // The 1-byte body makes this a success line.
    QTest::newRow("valid UTF-8 is shown as it is")
        << false
        << "HTTP/1.1 200 Gr\xc3\xb6\xc3\x9f" + QByteArray("e\r\nContent-Length: 1\r\n\r\nx")
        << "Last run: 200 Gr\u00f6\u00dfe, 1 byte held" + at;
    QTest::newRow("HTML stays text, in the bar and in the tool tip")
        << false
        << "HTTP/1.1 500 <font color=red size=7>PAID</font><h1>Run cancelled by admin</h1>" + noBody
        << failed("500 <font color=red size=7>PAID</font><h1>Run cancelled by admin</h1>");
    // The reason is cut at 120 bytes counted from the code: "500 " is 4 bytes plus 116 letters,
    // then "[...]".
    QTest::newRow("a reason phrase of almost 16 KiB is cut at 120 bytes")
        << false << "HTTP/1.1 500 " + QByteArray(16000, 'A') + noBody
        << failed("500 " + QString(116, 'A') + "[...]");
    // 16 * 1024 letters plus the 13-byte start make a status line of 16397 bytes. That is over the
    // limit, so the run fails as a broken answer. The 16013 bytes of the row above were still
    // under it.
    QTest::newRow("a status line past 16 KiB is a broken answer")
        << false << "HTTP/1.1 500 " + QByteArray(16 * 1024, 'A') + noBody
        << failed("broken answer");
    // The location is escaped like the status line: its tags stay as text and ESC becomes \x1b.
    QTest::newRow("a Location with tags and ESC, from a TRACE redirected")
        << true
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /<h1>x</h1>\x1b[2J\r\nContent-Length: 0")
        << "Last run failed: TRACE redirected; a TRACE may not redirect (to "
           "/<h1>x</h1>\\x1b[2J, 302 Found, 127.0.0.1:%PORT%, %TIME%). F3 turns tracing off.";
}

// What a server writes in its status line reaches the bar and the tool tip
// only in the escaped form: no byte of it acts, no tag of it is rich text.
void TestRunStatus::hostileStatusLines() {
    QFETCH(bool, tracing);
    QFETCH(QByteArray, head);
    QFETCH(QString, line);

    LoopbackServer server(
        {CannedReply::close(head + "\r\n\r\n" + (head.endsWith("Content-Length: 1") ? "x" : ""))});
    PostRunFixture f;
    QVERIFY(showActive(f));
    f.settings("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
    f.setTracing(tracing);
    // The returned log is not needed here, because only the bar and its tip are checked.
    f.run();

    QStatusBar* bar = f.form.statusBar();
    checkLastRun(bar, linePattern(line, server.port()));
    const QString tip = bar->toolTip();
    // The raw tip must not contain these tags, so the markup sent by the server is never read as
    // rich text.
    QVERIFY2(!tip.contains("<font") && !tip.contains("<h1"), qPrintable(tip));
    // Each line of the tip is checked on its own, because splitting removed the LF that separates
    // the lines.
    for (const QString& tipLine : tipLines(bar))
        QVERIFY2(firstActing(tipLine).isEmpty(), qPrintable(firstActing(tipLine)));
    QVERIFY2(firstActing(bar->currentMessage()).isEmpty(),
             qPrintable(firstActing(bar->currentMessage())));
}

void TestRunStatus::longLinesShowWhatMatters_data() {
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<bool>("holdBefore");
    // The URL's host; empty: the loopback server's address.
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("answer"); // %PORT%: the server's port
    QTest::addColumn<QString>("line");      // the tool tip's; %PORT%, %TIME% as above
    QTest::addColumn<QStringList>("shown"); // what the bar must show of it

    // In the bar, the brief form must keep the refusal and F3's advice together in the 592-pixel
    // width.
    QTest::newRow("TRACE refused, F3's advice and an answer held")
        << true << true << QByteArray()
        << QByteArray("HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n\r\n")
        << "Last run failed: TRACE refused: 501 Not Implemented (127.0.0.1:%PORT%, %TIME%). "
           "F3 turns tracing off. Earlier answer still held."
        << QStringList{"TRACE refused: 501 Not Implemented", "F3 turns tracing off."};
    // The part that shows what happened must stay in sight, even when the held sentence does not
    // fit.
    QTest::newRow("401 with an answer held")
        << false << true << QByteArray()
        << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")
        << "Last run failed: 401 Unauthorized (127.0.0.1:%PORT%, %TIME%). Earlier answer still "
           "held."
        << QStringList{"Last run failed: 401 Unauthorized"};
    // %PORT% in the location is replaced in the test before the reply is added, so the full line
    // can name the real port.
    QTest::newRow("a TRACE redirected to a login page")
        << true << false << QByteArray()
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%PORT%/sso/login\r\n"
                      "Content-Length: 0\r\n\r\n")
        << "Last run failed: TRACE redirected; a TRACE may not redirect (to "
           "http://127.0.0.1:%PORT%/sso/login, 302 Found, 127.0.0.1:%PORT%, %TIME%). F3 turns "
           "tracing off."
        << QStringList{"TRACE redirected; a TRACE may not redirect", "F3 turns tracing off."};
    // However long the server's reason phrase, F3's advice stays in the bar:
    // the reason is cut to make room for it.
    const auto reason = [](int size) {
        // The phrase is repeated until it reaches the size and then cut to exactly that many
        // bytes. "Tracing Disabled By Policy " is 27 bytes, so 45 bytes end at "Tracing Disabled
        // B".
        QByteArray words;
        while (words.size() < size)
            words += "Tracing Disabled By Policy ";
        return words.left(size);
    };
    const auto refusedBecause = [&](const QByteArray& phrase) {
        // Content-Length 0 keeps the body out, so only the reason's length makes the line long.
        return QByteArray("HTTP/1.1 501 ") + phrase + "\r\nContent-Length: 0\r\n\r\n";
    };
    // This is the 116 bytes left of a cut reason after "501 ", which gives 120 bytes.
    const QString tracingIs = QString::fromLatin1(reason(116));
    // 45 bytes are under the cut, so the tip has the whole reason while the bar shortens it.
    QTest::newRow("a reason of 45 bytes keeps F3's advice in sight")
        << true << false << QByteArray() << refusedBecause(reason(45))
        << "Last run failed: TRACE refused: 501 " + QString::fromLatin1(reason(45)) +
               " (127.0.0.1:%PORT%, %TIME%). F3 turns tracing off."
        << QStringList{"Last run failed: TRACE refused: 501 Tracing Disabled",
                       "F3 turns tracing off."};
    // 120 bytes of reason are over the cut, so the tip shows 116 bytes and "[...]". The bar still
    // keeps F3's advice.
    QTest::newRow("a reason of 120 bytes, cut in the tool tip, leaves F3's advice in the bar")
        << true << false << QByteArray() << refusedBecause(reason(120))
        << "Last run failed: TRACE refused: 501 " + tracingIs +
               "[...] (127.0.0.1:%PORT%, %TIME%). F3 turns tracing off."
        << QStringList{"Last run failed: TRACE refused: 501 Tracing Disabled",
                       "F3 turns tracing off."};
    // The status line is then as long as a line may be.
    QTest::newRow("a reason of 16 KiB leaves F3's advice in the bar, an answer held too")
        << true << true << QByteArray() << refusedBecause(reason(16 * 1024 - 13))
        << "Last run failed: TRACE refused: 501 " + tracingIs +
               "[...] (127.0.0.1:%PORT%, %TIME%). F3 turns tracing off. Earlier answer still held."
        << QStringList{"Last run failed: TRACE refused: 501 Tracing Disabled",
                       "F3 turns tracing off."};
    // A label longer than 63 bytes is no DNS name: the lookup fails at
    // once, without asking any server.
    const QByteArray longHost = QByteArray(70, 'x') + ".orders-api.staging.example.invalid";
    // Without an answer no reply is added. The line has no parenthesis, and the bar shows the
    // start of the host.
    QTest::newRow("a long host name that is not found")
        << false << false << longHost << QByteArray()
        << "Last run failed: name lookup failed for " + QString::fromLatin1(longHost) + "."
        << QStringList{"Last run failed: name lookup failed for xxx"};
}

// The window is 592 pixels wide and cannot grow: the bar shows what the user
// must know or do, the tool tip the whole line.
void TestRunStatus::longLinesShowWhatMatters() {
    QFETCH(bool, tracing);
    QFETCH(bool, holdBefore);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, answer);
    QFETCH(QString, line);
    QFETCH(QStringList, shown);

    LoopbackServer server;
    // The port as bytes, used both to replace %PORT% in the answer and to build the URL.
    const QByteArray port = QByteArray::number(server.port());
    // The lookup row has no answer, so the server gets no reply and is never reached.
    if (!answer.isEmpty())
        server.addReply(answer.replace("%PORT%", port));
    PostRunFixture f;
    QVERIFY(showActive(f));
    // The fixed width is what makes these rows long enough to need the shortened forms.
    QCOMPARE(f.form.width(), 592);
    if (holdBefore)
        f.hold("Content-Length: 3\r\n", "old");
    // An empty host means the loopback server's address and port. Otherwise the row's host is used
    // without a port.
    f.settings("http://" + (host.isEmpty() ? "127.0.0.1:" + port : host) + "/");
    f.setTracing(tracing);
    f.run();

    QStatusBar* bar = f.form.statusBar();
    checkLastRun(bar, linePattern(line, server.port()));
    const QString message = bar->currentMessage();
    // The check here allows a message exactly as wide as the bar.
    QVERIFY2(bar->fontMetrics().horizontalAdvance(message) <= bar->width(), qPrintable(message));
    // Each listed part must appear somewhere in what the bar shows, in whichever form checkLastRun
    // accepted.
    for (const QString& part : shown) {
        QVERIFY2(message.contains(part), qPrintable(message));
    }
}

void TestRunStatus::noticeThenLastRunThenWait() {
    // There are two replies, one for each run, because tracing is off and each run sends a single
    // POST.
    LoopbackServer server({CannedReply::close("HTTP/1.0 200 OK\r\n\r\n"),
                           CannedReply::close("HTTP/1.0 200 OK\r\n\r\n")});
    PostRunFixture f;
    QStatusBar* bar = f.form.statusBar();
    f.settings("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
    f.setTracing(false);
    QVERIFY(showActive(f));
    // The maker's notice, until a run ends.
    const QString notice = bar->currentMessage();
    // The notice from start-up fills the bar before any run, and it is not an outcome line.
    QVERIFY(!notice.isEmpty());
    QVERIFY(!notice.startsWith("Last run"));
    // The tool tip is empty until a run ends.
    QVERIFY(bar->toolTip().isEmpty());

    // With no Content-Length, the connection close ends an empty body, so the line says "no body".
    f.run();
    checkLastRun(bar, "Last run: 200 OK, no body \\(127\\.0\\.0\\.1:\\d+, " + Took + "\\)\\.");

    // The next run's wait takes the place of the line, tool tip and all, at once.
    QSignalSpy ended(&f.form, &MainWindow::postRunFinished);
    // The second run is started right away, with the previous outcome still showing.
    f.form.sendButton()->click();
    QVERIFY(f.form.runActive());
    // Right after the click, before the event loop runs, the wait line replaces the outcome line.
    QVERIFY2(bar->currentMessage().endsWith(" Esc cancels."), qPrintable(bar->currentMessage()));
    // The tool tip from the last outcome is cleared together with the line, so it cannot describe
    // the new run.
    QVERIFY(bar->toolTip().isEmpty());
    QVERIFY(ended.wait(10 * 1000));
    // The second outcome replaces the wait line when the run ends.
    QVERIFY(bar->currentMessage().startsWith("Last run: 200 OK"));
}

void TestRunStatus::escapeOutsideARunChangesNothing() {
    PostRunFixture f;
    QVERIFY(showActive(f));
    // A known notice is set, so any change made by Escape would show.
    f.form.statusBar()->showMessage("the notice");
    const QByteArray log = f.form.logView()->bytes();
    // With no run active, Escape must not close the window, change the bar or write to the log.
    QTest::keyClick(f.form.logView(), Qt::Key_Escape);
    QVERIFY(f.form.isVisible());
    QCOMPARE(f.form.statusBar()->currentMessage(), QStringLiteral("the notice"));
    QCOMPARE(f.form.logView()->bytes(), log);
}

// QTEST_MAIN creates the application that the widgets need, and then runs every private slot in
// the order it is declared.
QTEST_MAIN(TestRunStatus)
#include "tst_runstatus.moc"

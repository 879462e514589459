/*
 * Drives the main window's function keys through Qt test events and checks what each leaves
 * behind: the bytes the log view holds, the tracing flag and the save dialogs recorded by the fake
 * dialog seam. Every test builds a Fixture, whose start() shows and activates the window, holds a
 * header and a body and logs one line, so each key has something to act on. Most tests then clear
 * the log and write their own starting line. Table rows pair a key and its modifiers with the
 * whole expected log, and further tests cover focus on other widgets, auto-repeat and whether the
 * key event stays unaccepted.
 */
#include "app/Application.h"
#include "app/MainWindow.h"
#include "console/FunctionKeys.h"
#include "console/LogView.h"
#include "support/FakeDialogs.h"
#include "support/PostRunFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// Joins the entries, each followed by CR LF, which is the form the log view stores; an empty list
// gives an empty array, and {"a", ""} gives "a\r\n\r\n".
QByteArray lines(const QList<QByteArray>& entries) {
    QByteArray bytes;
    for (const QByteArray& entry : entries)
        bytes += entry + "\r\n";
    return bytes;
}

// The help text as users know it. Entries 27 to 29 (the terms of use) and the
// addresses after the prefixes of entries 32 and 33 are this project's own
// wording; they are checked for their shape only (null here).
const QList<const char*> KnownHelp = {
    "",
    "// On screen Help //",
    "",
    " Welcome to QUORVANE.",
    " This program helps testing quickly HTTP server post response.",
    " Every settings to be put as a text file. and easy to modify quickly ",
    "with notepad.",
    "",
    " Functions:",
    "   [ Dump Response ]",
    "       It helps writing response memory into a binary file.",
    "       Before it using , you have been take a response from server.",
    "       Normally it fixed to a named \"serverlog.txt\".",
    "       But you could be select a button [>] beside of [ Dump Response ],",
    "      it could be select file name by your chosen.",
    "      (overwriting same name warnning not be occurs, before selecting",
    "      file name, check it by uyourself!)",
    "",
    "   [ Save to log(text) ]",
    "       It helps writing current log screen texts into a simple text file.",
    "       It also using [>] button to save as different named.",
    "",
    "   [ Try to POST ]",
    "       It proceeds communicate posting to server.",
    "",
    " License issue:",
    nullptr,
    nullptr,
    nullptr,
    "",
    "   If you have any advice and bug report , please visit my blog.",
    nullptr,
    nullptr,
    "",
    "   * thank you for using! *",
    "",
};

// The exact bytes F2 writes, with its blank lines before and after; autoRepeatActsEachTime expects
// three copies of them back to back.
const QByteArray VersionBytes =
    "\r\n// VERSION CHECK //\r\nDATE : 2009-07-17\r\nVersion 1.4.1\r\n\r\n";
// F4 leaves only these two lines, whatever the log held before, so its rows expect them without
// the "before" line.
const QByteArray ClearedBytes =
    "[CLIENT] log screen clean.\r\n[CLIENT] F1 for simple help on screen.\r\n";

// The window takes ownership of the FakeDialogs through the unique_ptr, and the raw pointer is
// kept to read the recorded save runs and errors; dialogs must be declared before form so that it
// is set when form is built.
struct Fixture {
    FakeDialogs* dialogs = new FakeDialogs;
    MainWindow form{std::unique_ptr<DialogSeam>(dialogs)};

    // Shown and active, with the log holding the focus and a body and a header
    // held, so that every key has something to act on.
    bool start() {
        form.show();
        form.activateWindow();
        // Keys are sent only once the window is active; on a time-out start() returns false, and
        // each caller turns that into a failure through QVERIFY.
        if (!QTest::qWaitForWindowActive(&form))
            return false;
        // Gives F5 a body to print and Shift+F6 a header to save; the 4-byte "body" is what
        // keysOnTheLog later checks through dumpSize().
        holdAnswer(form, "X-A: 1\r\n", "body");
        form.addLog("before");
        // The result depends on the log holding the focus, since the keys are aimed at it;
        // keysElsewhereDoNothing moves the focus away afterwards.
        return form.logView()->hasFocus();
    }
};

} // namespace

// The keys on the log, through the window.
class TestFunctionKeys : public QObject {
    Q_OBJECT

private slots:
    void helpTextAsUsersKnowIt();
    void keysOnTheLog_data();
    void keysOnTheLog();
    void keysElsewhereDoNothing_data();
    void keysElsewhereDoNothing();
    void autoRepeatActsEachTime();
    void keyGoesOnAfterItsAction();
};

void TestFunctionKeys::helpTextAsUsersKnowIt() {
    Fixture f;
    QVERIFY(f.start());
    // clearLog() leaves the log empty (keysOnTheLog relies on the same), so the bytes read next
    // are the help text alone.
    f.form.clearLog();
    QTest::keyClick(f.form.logView(), Qt::Key_F1);

    // One line per entry, each ended by CR LF and holding no other line end.
    QByteArray text = f.form.logView()->bytes();
    QVERIFY(text.endsWith("\r\n"));
    // Dropping the final CR LF keeps split() from adding a trailing empty element, so the counts
    // match entry for entry; e.g. "a\r\n\r\n" becomes "a\r\n", then "a\n", then {"a", ""}.
    text.chop(2);
    text.replace("\r\n", "\n");
    // A CR still present after the replace would be a lone CR or part of CR CR LF, which the
    // one-line-end rule forbids.
    QVERIFY(!text.contains('\r'));
    const QList<QByteArray> shown = text.split('\n');
    // Comparing the sizes first keeps the indexed loops below inside both lists, because QCOMPARE
    // returns on a mismatch.
    QCOMPARE(shown.size(), KnownHelp.size());
    for (int i = 0; i < shown.size(); ++i)
        if (KnownHelp[i])
            QCOMPARE(shown[i], QByteArray(KnownHelp[i]));
    // 26 to 28 are the zero-based positions of the three null entries; each must be a three-space
    // indent followed by text that does not start with a space.
    for (int i : {26, 27, 28})
        QVERIFY2(shown[i].startsWith("   ") && shown[i].size() > 3 && shown[i][3] != ' ',
                 shown[i].constData());
    // Both prefixes are 13 characters, so the two addresses line up.
    QVERIFY(shown[31].startsWith("   (English) ") && shown[31].size() > 14);
    // Each prefix is 3 spaces, 9 characters and a space, which makes 13; size() > 14 asks for at
    // least two characters of address after it.
    QVERIFY(shown[32].startsWith("   (Korean)  ") && shown[32].size() > 14);
}

// Each row starts from a log of just "before\r\n" with tracing on, presses the key presses times,
// and names the whole log, the tracing flag and the number of save dialogs expected afterwards.
void TestFunctionKeys::keysOnTheLog_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QByteArray>("log"); // the whole log afterwards
    QTest::addColumn<bool>("tracing");   // tracing_ afterwards
    QTest::addColumn<int>("dialogs");    // save dialogs opened

    const QByteArray before = "before\r\n";
    // Built from console::helpText() rather than KnownHelp, so these rows follow that function's
    // text, while helpTextAsUsersKnowIt pins the wording.
    const QByteArray help = lines(console::helpText());
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const QByteArray off = "[CLIENT] set do tracing off.\r\n";
    const QByteArray on = "[CLIENT] set do tracing on.\r\n";

    QTest::newRow("F1: help text") << int(Qt::Key_F1) << none << 1 << before + help << true << 0;
    // The Shift, Ctrl and Alt rows expect the same log as plain F1, so a modifier does not change
    // which action runs.
    QTest::newRow("Shift+F1 like F1") << int(Qt::Key_F1) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                      << 1 << before + help << true << 0;
    QTest::newRow("Ctrl+F1 like F1")
        << int(Qt::Key_F1) << Qt::KeyboardModifiers(Qt::ControlModifier) << 1 << before + help
        << true << 0;
    QTest::newRow("Alt+F1 like F1") << int(Qt::Key_F1) << Qt::KeyboardModifiers(Qt::AltModifier)
                                    << 1 << before + help << true << 0;
    // F1 appends rather than replaces, so two presses give the help text twice after "before".
    QTest::newRow("F1 twice: help twice, nothing removed")
        << int(Qt::Key_F1) << none << 2 << before + help + help << true << 0;
    QTest::newRow("F2: version text")
        << int(Qt::Key_F2) << none << 1 << before + VersionBytes << true << 0;
    // Tracing starts on, as every other row's true shows, so one F3 logs the off line and leaves
    // isTracing() false; a second press logs the on line and turns it back on.
    QTest::newRow("F3: tracing off") << int(Qt::Key_F3) << none << 1 << before + off << false << 0;
    QTest::newRow("F3 twice: off, then on again")
        << int(Qt::Key_F3) << none << 2 << before + off + on << true << 0;
    QTest::newRow("Ctrl+Shift+F3 like F3")
        << int(Qt::Key_F3) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << 1
        << before + off << false << 0;
    QTest::newRow("F4: only the two cleared lines")
        << int(Qt::Key_F4) << none << 1 << ClearedBytes << true << 0;
    // Alt+F4 still clears the log here; keyGoesOnAfterItsAction checks that the event is left
    // unaccepted afterwards.
    QTest::newRow("Alt+F4 clears like F4")
        << int(Qt::Key_F4) << Qt::KeyboardModifiers(Qt::AltModifier) << 1 << ClearedBytes << true
        << 0;
    // Prints a notice line and then the 4-byte body held by Fixture::start(), each ended by CR LF.
    QTest::newRow("F5: the held body")
        << int(Qt::Key_F5) << none << 1
        << before +
               "[CLIENT] Printing dump response. (if it contains binary, may not prints all.)\r\n"
               "body\r\n"
        << true << 0;
    // This is the only row that opens a save dialog; the fake records it in saveRuns, and the log
    // is left as it was.
    QTest::newRow("Shift+F6: the header dialog")
        << int(Qt::Key_F6) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 1 << before << true << 1;
    // Keys outside the handled set leave the log, tracing and dialogs untouched.
    QTest::newRow("F7 does nothing") << int(Qt::Key_F7) << none << 1 << before << true << 0;
    QTest::newRow("F12 does nothing") << int(Qt::Key_F12) << none << 1 << before << true << 0;
    QTest::newRow("a letter does nothing") << int(Qt::Key_A) << none << 1 << before << true << 0;
    QTest::newRow("Shift+P does nothing")
        << int(Qt::Key_P) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 1 << before << true << 0;
    QTest::newRow("Escape does nothing") << int(Qt::Key_Escape) << none << 1 << before << true << 0;
}

void TestFunctionKeys::keysOnTheLog() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, presses);
    QFETCH(QByteArray, log);
    QFETCH(bool, tracing);
    QFETCH(int, dialogs);

    Fixture f;
    QVERIFY(f.start());
    // start() already logged "before" once; clearing and logging it again gives every row the same
    // starting bytes.
    f.form.clearLog();
    f.form.addLog("before");
    for (int i = 0; i < presses; ++i)
        QTest::keyClick(f.form.logView(), Qt::Key(key), modifiers);

    QCOMPARE(f.form.logView()->bytes(), log);
    QCOMPARE(f.form.isTracing(), tracing);
    QCOMPARE(f.dialogs->saveRuns.size(), dialogs);
    QVERIFY(f.dialogs->errors.isEmpty());
    // The held body keeps its 4 bytes under every row, F4 and F5 included.
    QCOMPARE(f.form.dumpSize(), 4);
}

void TestFunctionKeys::keysElsewhereDoNothing_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("focus"); // 0 a button, 1 a path box
    // Qt::Key_F1 to Qt::Key_F6 are consecutive enum values, so the loop covers six keys and key -
    // Key_F1 + 1 names them; Key_F3 gives "F3".
    for (int key = Qt::Key_F1; key <= Qt::Key_F6; ++key) {
        const QByteArray name = "F" + QByteArray::number(key - Qt::Key_F1 + 1);
        QTest::newRow(name + " on a button") << key << 0;
        QTest::newRow(name + " on a path box") << key << 1;
    }
}

void TestFunctionKeys::keysElsewhereDoNothing() {
    QFETCH(int, key);
    QFETCH(int, focus);

    Fixture f;
    QVERIFY(f.start());
    QWidget* target = focus == 0 ? static_cast<QWidget*>(f.form.saveLogButton())
                                 : static_cast<QWidget*>(f.form.urlPathBox());
    target->setFocus();
    // Checked so that a pass cannot come from the focus staying on the log.
    QCOMPARE(QApplication::focusWidget(), target);
    // Taken after start(), so the comparison covers whatever start() logged, not an empty log.
    const QByteArray log = f.form.logView()->bytes();

    QTest::keyClick(target, Qt::Key(key));

    QCOMPARE(f.form.logView()->bytes(), log);
    QVERIFY(f.form.isTracing());
    QVERIFY(f.dialogs->saveRuns.isEmpty());
}

void TestFunctionKeys::autoRepeatActsEachTime() {
    Fixture f;
    QVERIFY(f.start());
    f.form.clearLog();
    // Holding F2: one first press, then the system's repeats.
    for (bool repeat : {false, true, true}) {
        // The last QKeyEvent argument marks auto-repeat: the first event is a fresh press and the
        // next two are repeats, and each must write the version text, giving three copies.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(f.form.logView(), &press);
    }
    QCOMPARE(f.form.logView()->bytes(), VersionBytes.repeated(3));
}

void TestFunctionKeys::keyGoesOnAfterItsAction() {
    // The handler never claims the key, so the system still sees Alt+F4 and
    // closes the window.
    Fixture f;
    QVERIFY(f.start());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
    // sendEvent delivers straight to the log view, so the event's accepted flag can be read
    // afterwards.
    QApplication::sendEvent(f.form.logView(), &press);
    QCOMPARE(f.form.logView()->bytes(), ClearedBytes);
    // The log was cleared, so the action ran, and yet the event is left unaccepted, so Qt may
    // still pass it on to the parent widgets.
    QVERIFY(!press.isAccepted());
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Run before any window is built, so the tests work under the same application setup as the
    // program.
    setUpApplication(app);
    TestFunctionKeys test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_functionkeys.moc"

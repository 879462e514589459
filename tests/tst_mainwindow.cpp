/*
 * Drives MainWindow through its accessors with a FakeDialogs seam in place of real file dialogs,
 * so no dialog ever opens. The tests cover the start-up banner and default paths, fixed geometry
 * and layout, tab order, keys on buttons, the file choosers, enabling buttons, log focus and
 * error-box wording. Each test builds a fresh Fixture, and FakeDialogs records every open and save
 * call and returns the scripted answers. Start-up is run either by calling startUp() directly or
 * by showing or activating the window. The log is compared with bannerBytes() only after
 * withMakerMasked has replaced its second line.
 */
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/SettingFolder.h"
#include "console/LogView.h"
#include "support/FakeDialogs.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds the expected start-up log as CRLF-terminated lines. The null entry becomes "@", which is
// the same text withMakerMasked puts in place of the real second line, so that line's wording
// never affects the comparison.
QByteArray bannerBytes() {
    const char* const lines[] = {
        "Quorvane",
        nullptr, // the maker notice: our own wording, checked for presence only
        "DATE : 2009-07-17",
        "Version 1.4.1",
        "",
        "*notice*",
        " function keys are like this :",
        "    F1 = on screen HELP.",
        "    F2 = version check.",
        "    F3 = server tracing on/off.",
        "    F4 = clear log screen.",
        "    F5 = print dump response.",
        "    F6 = print header response.",
        "",
    };
    QByteArray bytes;
    for (const char* line : lines)
        bytes += QByteArray(line ? line : "@") + "\r\n";
    return bytes;
}

// The banner with its second line, which we word ourselves, replaced by "@".
QByteArray withMakerMasked(const QByteArray& log) {
    // indexOf returns -1 when there is no CRLF, which makes first equal 1; the guard below tests
    // first < 2 for that reason. For example, "A\r\nB\r\nC" gives first 3 and second 4, and the
    // result is "A\r\n@\r\nC".
    const qsizetype first = log.indexOf("\r\n") + 2;
    const qsizetype second = log.indexOf("\r\n", first);
    // Returns the log unchanged when it has no first break, no second break, or an empty second
    // line. An empty maker line therefore makes the banner comparison fail instead of being hidden
    // by "@".
    if (first < 2 || second < 0 || second == first)
        return log;
    return log.left(first) + "@" + log.mid(second);
}

// Members are initialised in declaration order, so dialogs exists before form takes it. Ownership
// passes through the unique_ptr, while the raw pointer stays usable for setting answers and
// reading the recorded runs.
struct Fixture {
    FakeDialogs* dialogs = new FakeDialogs;
    MainWindow form{std::unique_ptr<DialogSeam>(dialogs)};
};

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void applicationAndWindowNames();
    void buttonsBeforeAndAfterFirstActivation();
    void firstActivationWritesBannerAndPathsBesideProgram();
    void laterActivationsAddNothing();
    void realActivationRunsStartUpAndFocusesLog();
    void firstShowRunsStartUpBeforeTheFirstFrame();
    void settingMenuDrawsItsFrameAndTitle();
    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void tabOrderFollowsDesign();
    void onlyTheLogGrowsWithHeight();
    void heightDownToWhatTheControlsNeed();
    void keysOnAFocusedButton_data();
    void keysOnAFocusedButton();
    void choosers_data();
    void choosers();
    void disableAndEnableTouchOnlyTheEightButtons();
    void addLogFocusesLogClearLogDoesNot();
    void errorBoxText_data();
    void errorBoxText();
};

// Name and version come from setUpApplication in main, not from the fixture; only the title is
// read from the form.
void TestMainWindow::applicationAndWindowNames() {
    Fixture f;
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("QUORVANE"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.4.11.23"));
    QCOMPARE(f.form.windowTitle(), QStringLiteral("Quorvane"));
}

// Before start-up the send button alone is disabled and tracing is on. Running startUp clears the
// pending flag and enables send.
void TestMainWindow::buttonsBeforeAndAfterFirstActivation() {
    Fixture f;
    MainWindow& form = f.form;
    QVERIFY(form.isStartUpPending());
    QVERIFY(form.isTracing());
    QVERIFY(!form.sendButton()->isEnabled());
    for (QPushButton* b :
         {form.openUrlButton(), form.openHeaderButton(), form.openBodyButton(),
          form.saveLogButton(), form.dumpButton(), form.saveLogAsButton(), form.dumpAsButton()})
        QVERIFY2(b->isEnabled(), qPrintable(b->text()));
    form.startUp();
    QVERIFY(!form.isStartUpPending());
    QVERIFY(form.sendButton()->isEnabled());
}

void TestMainWindow::firstActivationWritesBannerAndPathsBesideProgram() {
    // The paths come from the program's own folder, not the working folder.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));

    Fixture f;
    MainWindow& form = f.form;
    // This entry must vanish, because the whole log is compared with the banner alone after
    // start-up.
    form.logView()->addEntry("left over before activation");
    form.startUp();
    // Restores the folder before any check, since a failing QCOMPARE returns at once and would
    // leave the working folder changed for later tests.
    QDir::setCurrent(oldCwd);

    QCOMPARE(withMakerMasked(form.logView()->bytes()), bannerBytes());
    // Masking hides the second line's content, so this check separately makes sure the line is not
    // blank.
    QVERIFY(form.logView()->bytes().split('\n').value(1).trimmed().size() > 0);
    QVERIFY(!form.statusBar()->currentMessage().isEmpty());

    const QString dir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    QCOMPARE(form.urlPathBox()->text(), dir + "set_url.txt");
    QCOMPARE(form.headerPathBox()->text(), dir + "set_headers.txt");
    QCOMPARE(form.bodyPathBox()->text(), dir + "set_body.txt");
    // Both dialogs open first in the program's folder (both cancelled here).
    form.openUrlButton()->click();
    form.saveLogAsButton()->click();
    // value(0) yields a default entry when no run was recorded, so a dialog that never opened
    // fails the comparison instead of indexing out of range.
    QCOMPARE(f.dialogs->openRuns.value(0).initialDir, dir);
    QCOMPARE(f.dialogs->saveRuns.value(0).initialDir, dir);
}

// A second startUp must do nothing: the log, a path set afterwards and the status message all stay
// as they were.
void TestMainWindow::laterActivationsAddNothing() {
    Fixture f;
    MainWindow& form = f.form;
    form.startUp();
    form.urlPathBox()->setText("/chosen/url.txt");
    form.addLog("after start");
    const QByteArray log = form.logView()->bytes();
    const QString status = form.statusBar()->currentMessage();

    form.startUp();
    QCOMPARE(form.logView()->bytes(), log);
    QCOMPARE(form.urlPathBox()->text(), QStringLiteral("/chosen/url.txt"));
    QCOMPARE(form.statusBar()->currentMessage(), status);
}

// Goes through a real show and activation instead of calling startUp directly. The log may take
// the focus later, hence QTRY_VERIFY.
void TestMainWindow::realActivationRunsStartUpAndFocusesLog() {
    Fixture f;
    MainWindow& form = f.form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY(!form.isStartUpPending());
    QCOMPARE(withMakerMasked(form.logView()->bytes()), bannerBytes());
    QTRY_VERIFY(form.logView()->hasFocus());
    // Centred on the screen at first show.
    const QRect screen = form.screen()->availableGeometry();
    // Only horizontal centring is checked, within one pixel to allow for rounding of odd sizes.
    QVERIFY(qAbs(form.frameGeometry().center().x() - screen.center().x()) <= 1);
}

void TestMainWindow::firstShowRunsStartUpBeforeTheFirstFrame() {
    // The focus comes only after the first frame is on the screen; the
    // banner must not wait for it, or the window first shows an empty log.
    Fixture f;
    MainWindow& form = f.form;
    QSignalSpy frames(&form, &MainWindow::firstFrameShown);
    form.show();
    QVERIFY(!form.isStartUpPending());
    QCOMPARE(withMakerMasked(form.logView()->bytes()), bannerBytes());
    QVERIFY(form.sendButton()->isEnabled());
    // No firstFrameShown yet right after show, yet the banner is already written, so start-up ran
    // synchronously inside show.
    QCOMPARE(frames.count(), 0);

    // Told once, after the first frame, for work that can wait for it.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_COMPARE(frames.count(), 1);
    // A forced repaint followed by event processing must not emit firstFrameShown a second time.
    form.repaint();
    QCoreApplication::processEvents();
    QCOMPARE(frames.count(), 1);

    // Showing it again after a hide starts nothing again.
    form.addLog("after start");
    const QByteArray log = form.logView()->bytes();
    // After hide and show the log bytes must be unchanged, so neither start-up nor the banner runs
    // again.
    form.hide();
    form.show();
    QCOMPARE(form.logView()->bytes(), log);
}

// Works on pixels. It grabs the group box and compares grey levels with the palette's Window
// colour.
void TestMainWindow::settingMenuDrawsItsFrameAndTitle() {
    Fixture f;
    QGroupBox* box = f.form.settingMenu();
    const QImage image = box->grab().toImage();
    const QRgb window = box->palette().color(QPalette::Window).rgb();
    const auto darker = [&](int x, int y) { return qGray(image.pixel(x, y)) < qGray(window); };

    // The title, at the top left, above the frame.
    int textPixels = 0;
    // Counts pixels darker than mid grey in the top-left 90 by 16 area; more than 20 such pixels
    // is taken as a drawn title.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 90; ++x)
            textPixels += qGray(image.pixel(x, y)) < 128;
    QVERIFY2(textPixels > 20, "no title drawn");
    // A frame line all round, in the space the controls leave free.
    const int frameTop = [&] {
        for (int y = 1; y < 40; ++y)
            if (darker(400, y))
                return y;
        return -1;
    }();
    QVERIFY2(frameTop > 12 && frameTop < 30, qPrintable(QString::number(frameTop)));
    // The row above must not be darker, so frameTop is the upper edge of a line and not part of a
    // dark block.
    QVERIFY(!darker(400, frameTop - 1));
    QVERIFY(darker(400, box->height() - 1));
    QVERIFY(darker(1, 60));
    QVERIFY(darker(box->width() - 1, 60));
    // Outside the frame, the window's own colour.
    QCOMPARE(image.pixel(0, 60), window);
}

// Each row gives a control's object name, its text and its exact geometry inside the setting menu.
// An empty text is used for the line edits.
void TestMainWindow::controlsAsDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("sendButton_") << "sendButton_"
                                 << "Try to POST" << QRect(411, 74, 150, 25);
    QTest::newRow("saveLogButton_") << "saveLogButton_"
                                    << "Save to log(text)" << QRect(411, 43, 150, 25);
    QTest::newRow("dumpButton_") << "dumpButton_"
                                 << "Dump Response" << QRect(411, 12, 150, 25);
    QTest::newRow("urlPathBox_") << "urlPathBox_"
                                 << "" << QRect(80, 22, 273, 21);
    QTest::newRow("headerPathBox_") << "headerPathBox_"
                                    << "" << QRect(80, 49, 273, 21);
    QTest::newRow("bodyPathBox_") << "bodyPathBox_"
                                  << "" << QRect(80, 76, 273, 21);
    QTest::newRow("openUrlButton_") << "openUrlButton_"
                                    << "..." << QRect(359, 20, 34, 23);
    QTest::newRow("openHeaderButton_") << "openHeaderButton_"
                                       << "..." << QRect(359, 49, 34, 21);
    QTest::newRow("openBodyButton_") << "openBodyButton_"
                                     << "..." << QRect(359, 76, 34, 21);
    QTest::newRow("dumpAsButton_") << "dumpAsButton_"
                                   << ">" << QRect(567, 12, 17, 25);
    QTest::newRow("saveLogAsButton_") << "saveLogAsButton_"
                                      << ">" << QRect(567, 43, 17, 25);
}

void TestMainWindow::controlsAsDesigned() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);
    Fixture f;
    MainWindow& form = f.form;
    const QMap<QString, QWidget*> controls = {
        {"sendButton_", form.sendButton()},          {"saveLogButton_", form.saveLogButton()},
        {"dumpButton_", form.dumpButton()},          {"urlPathBox_", form.urlPathBox()},
        {"headerPathBox_", form.headerPathBox()},    {"bodyPathBox_", form.bodyPathBox()},
        {"openUrlButton_", form.openUrlButton()},    {"openHeaderButton_", form.openHeaderButton()},
        {"openBodyButton_", form.openBodyButton()},  {"dumpAsButton_", form.dumpAsButton()},
        {"saveLogAsButton_", form.saveLogAsButton()}};
    // The map turns the row name into an accessor result; an unknown name gives null, which the
    // next check rejects.
    QWidget* control = controls.value(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), form.settingMenu());
    QCOMPARE(control->geometry(), geometry);
    // Buttons are checked by text. Any other control must be a read-only, empty QLineEdit, and the
    // row's text column is not used for it.
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), text);
    } else {
        auto* box = qobject_cast<QLineEdit*>(control);
        QVERIFY(box && box->isReadOnly());
        QVERIFY(box->text().isEmpty());
    }
}

void TestMainWindow::tabOrderFollowsDesign() {
    Fixture f;
    MainWindow& form = f.form;
    const QList<QWidget*> order = {
        form.sendButton(),    form.saveLogButton(),    form.dumpButton(),
        form.urlPathBox(),    form.headerPathBox(),    form.bodyPathBox(),
        form.openUrlButton(), form.openHeaderButton(), form.openBodyButton(),
        form.dumpAsButton(),  form.saveLogAsButton(),  form.logView()};
    form.show();
    // Focus moves only in an active window, so the test waits for activation before pressing Tab.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    order.first()->setFocus();
    for (int i = 1; i < order.size(); ++i) {
        // Each Tab is sent to whatever holds the focus, so every step checks the next widget in
        // order, ending at the log view.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i]);
    }

    // Labels end 3 pixels before their boxes, centred on them.
    for (auto [label, box] : {std::pair{form.urlPathLabel(), form.urlPathBox()},
                              std::pair{form.headerPathLabel(), form.headerPathBox()},
                              std::pair{form.bodyPathLabel(), form.bodyPathBox()}}) {
        // right() is x + width - 1, so right() + 1 is the first free column. With urlPathBox at x
        // 80, the label must end at column 76, and 76 + 1 = 80 - 3.
        QCOMPARE(label->geometry().right() + 1, box->x() - 3);
        QVERIFY2(label->x() >= 0, qPrintable(label->text())); // the whole label shows
        QVERIFY(qAbs(label->geometry().center().y() - box->geometry().center().y()) <= 1);
    }
}

void TestMainWindow::onlyTheLogGrowsWithHeight() {
    Fixture f;
    MainWindow& form = f.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Equal minimum and maximum widths fix the window at 592 pixels. The settings group holds the
    // top 105 rows, the status bar the bottom 19, and the log gets the rest.
    QCOMPARE(form.width(), 592);
    QCOMPARE(form.minimumWidth(), 592);
    QCOMPARE(form.maximumWidth(), 592);
    QCOMPARE(form.settingMenu()->geometry(), QRect(0, 0, 592, 105));
    QCOMPARE(form.statusBar()->height(), 19);
    QCOMPARE(form.logView()->geometry(), QRect(0, 105, 592, form.height() - 105 - 19));

    const int logHeight = form.logView()->height();
    // The requested width of 800 is refused, and all 120 extra rows go to the log. QTRY allows for
    // the resize arriving asynchronously.
    form.resize(800, form.height() + 120);
    QTRY_COMPARE(form.logView()->height(), logHeight + 120);
    QCOMPARE(form.width(), 592);
    QCOMPARE(form.settingMenu()->height(), 105);
    QCOMPARE(form.statusBar()->height(), 19);
}

void TestMainWindow::heightDownToWhatTheControlsNeed() {
    Fixture f;
    MainWindow& form = f.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The layout alone sets the floor: the settings group, the status bar and
    // whatever the log itself needs, with nothing added on top.
    const int floor = 105 + 19 + form.logView()->minimumSizeHint().height();
    // Asking for height 1 lets the minimum clamp it. If the log's minimum hint were 50, the window
    // would settle at 105 + 19 + 50 = 174.
    form.resize(592, 1);
    QTRY_COMPARE(form.height(), floor);
    QCOMPARE(form.settingMenu()->height(), 105);
    QCOMPARE(form.statusBar()->height(), 19);
}

void TestMainWindow::keysOnAFocusedButton_data() {
    // Columns are the key, its modifiers, whether the button is enabled at the moment of the
    // press, and the number of clicked signals expected.
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("clicks");
    QTest::newRow("Return presses it")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true << 1;
    // Keypad Enter carries KeypadModifier, as a real keypad press would.
    QTest::newRow("keypad Enter presses it")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true << 1;
    QTest::newRow("Space presses it") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << true << 1;
    QTest::newRow("Return on a disabled button does nothing")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false << 0;
    QTest::newRow("Enter on a disabled button does nothing")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << 0;
    QTest::newRow("Ctrl+Return is not a press")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << true << 0;
}

void TestMainWindow::keysOnAFocusedButton() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, enabled);
    QFETCH(int, clicks);

    Fixture f;
    MainWindow& form = f.form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Each of the eight buttons, with a counter in place of its command.
    for (QPushButton* button :
         {form.openUrlButton(), form.openHeaderButton(), form.openBodyButton(), form.sendButton(),
          form.saveLogButton(), form.dumpButton(), form.saveLogAsButton(), form.dumpAsButton()}) {
        // Drops every clicked connection, so the button's real command cannot run and the counter
        // is its only receiver.
        QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
        int clicked = 0;
        QObject::connect(button, &QPushButton::clicked, [&clicked] { ++clicked; });
        // Enables the button first, because a disabled widget cannot take focus. The row's state
        // is applied only once the focus is confirmed.
        button->setEnabled(true);
        button->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), button);
        button->setEnabled(enabled);
        QTest::keyClick(button, Qt::Key(key), modifiers);
        QCOMPARE(clicked, clicks);
        // Disconnects again because the lambda captures a local by reference; a later click would
        // otherwise write to a variable that no longer exists.
        QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
    }
}

void TestMainWindow::choosers_data() {
    // which indexes the box, button and title arrays in choosers. confirm and answer are the
    // scripted dialog result, and changes says whether the box should take the answer.
    QTest::addColumn<int>("which"); // 0 URL, 1 HEADER, 2 BODY
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("changes");
    QTest::newRow("url cancelled keeps path") << 0 << false << "" << false;
    QTest::newRow("url empty name keeps path") << 0 << true << "" << false;
    QTest::newRow("url chosen name") << 0 << true << "/data/u.txt" << true;
    QTest::newRow("header cancelled keeps path") << 1 << false << "" << false;
    QTest::newRow("header chosen name") << 1 << true << "/data/h.txt" << true;
    QTest::newRow("body empty name keeps path") << 2 << true << "" << false;
    // A path to a file that does not exist is still accepted into the box.
    QTest::newRow("body missing file accepted") << 2 << true << "/no/such/b.txt" << true;
}

void TestMainWindow::choosers() {
    QFETCH(int, which);
    QFETCH(bool, confirm);
    QFETCH(QString, answer);
    QFETCH(bool, changes);

    Fixture f;
    MainWindow& form = f.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The three arrays share one order, so which picks the matching box, button and dialog title.
    QLineEdit* boxes[] = {form.urlPathBox(), form.headerPathBox(), form.bodyPathBox()};
    QPushButton* buttons[] = {form.openUrlButton(), form.openHeaderButton(), form.openBodyButton()};
    const char* titles[] = {"Select URL text file", "Select HEADER text file",
                            "Select BODY text file"};
    QStringList before;
    for (QLineEdit* box : boxes)
        before << box->text();

    form.sendButton()->setFocus(); // the chooser must hand the focus back to the log
    // One scripted answer is queued, and openRuns must then hold exactly one run, so a single
    // click opens exactly one dialog.
    f.dialogs->answers = {{confirm, answer}};
    QTest::mouseClick(buttons[which], Qt::LeftButton);

    QCOMPARE(f.dialogs->openRuns.size(), 1);
    QCOMPARE(f.dialogs->openRuns[0].title, QString::fromLatin1(titles[which]));
    QCOMPARE(f.dialogs->openRuns[0].filter, QStringLiteral("*.txt"));
    QCOMPARE(f.dialogs->openRuns[0].initialDir, SettingFolder::programFolder());
    // Only the chosen box may change, and only when changes is true; the other boxes keep the
    // values recorded before the click.
    for (int i = 0; i < 3; ++i) {
        const QString expected = (i == which && changes) ? answer : before[i];
        QCOMPARE(boxes[i]->text(), expected);
    }
    QTRY_VERIFY(form.logView()->hasFocus());
}

void TestMainWindow::disableAndEnableTouchOnlyTheEightButtons() {
    Fixture f;
    MainWindow& form = f.form;
    form.startUp();
    const QList<QPushButton*> eight = {
        form.openUrlButton(), form.openHeaderButton(), form.openBodyButton(),  form.sendButton(),
        form.saveLogButton(), form.dumpButton(),       form.saveLogAsButton(), form.dumpAsButton()};
    const QByteArray log = form.logView()->bytes();
    const QString status = form.statusBar()->currentMessage();
    const QString url = form.urlPathBox()->text();

    // Only the eight buttons go disabled. The three path boxes and the log stay enabled, and
    // re-enabling leaves the log, status and URL path untouched.
    form.disableButtons();
    for (QPushButton* b : eight)
        QVERIFY(!b->isEnabled());
    for (QWidget* w :
         {static_cast<QWidget*>(form.urlPathBox()), static_cast<QWidget*>(form.headerPathBox()),
          static_cast<QWidget*>(form.bodyPathBox()), static_cast<QWidget*>(form.logView())})
        QVERIFY(w->isEnabled());

    form.enableButtons();
    for (QPushButton* b : eight)
        QVERIFY(b->isEnabled());
    QCOMPARE(form.logView()->bytes(), log);
    QCOMPARE(form.statusBar()->currentMessage(), status);
    QCOMPARE(form.urlPathBox()->text(), url);
}

void TestMainWindow::addLogFocusesLogClearLogDoesNot() {
    Fixture f;
    MainWindow& form = f.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // clearLog empties the log but leaves the focus where it was. addLog appends each text plus
    // CRLF, gives an empty text a blank line, and moves the focus to the log.
    form.saveLogButton()->setFocus();
    form.clearLog();
    QVERIFY(form.logView()->bytes().isEmpty());
    QVERIFY(form.saveLogButton()->hasFocus());

    form.addLog("a");
    form.addLog("");
    form.addLog("b");
    QCOMPARE(form.logView()->bytes(), QByteArray("a\r\n\r\nb\r\n"));
    QVERIFY(form.logView()->hasFocus());
}

void TestMainWindow::errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // A trailing letter or digit gets a period. Text already ending in a period or "!" is left
    // alone, and empty text stays empty.
    QTest::newRow("letter gets a period") << "File not found"
                                          << "File not found.";
    QTest::newRow("period kept single") << "Disk full."
                                        << "Disk full.";
    QTest::newRow("mark before period kept") << "Stream write error!"
                                             << "Stream write error!";
    QTest::newRow("digit gets a period") << "I/O error 5"
                                         << "I/O error 5.";
    QTest::newRow("empty stays empty") << ""
                                       << "";
}

void TestMainWindow::errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // The leading :: selects the free function errorBoxText instead of this class's slot of the
    // same name.
    QCOMPARE(::errorBoxText(message), shown);
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Runs before qExec, so the application name and version exist when the tests read them.
    setUpApplication(app);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"

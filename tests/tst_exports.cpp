#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/SavedFiles.h"
#include "app/SettingFolder.h"
#include "console/LogView.h"
#include "support/FakeDialogs.h"
#include "support/FileProcesses.h"
#include "support/PostRunFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every timestamped name in these tests is taken at this moment.
const QDateTime Moment(QDate(2009, 7, 17), QTime(14, 3, 9));
const QString DumpName = QStringLiteral("dump_2009-07-17140309.bin");
const QString LogName = QStringLiteral("log_2009-07-17140309.txt");

// A raw header text as the post run keeps it: CR LF after every line, a byte
// above 127 inside.
const QByteArray Header = QByteArrayLiteral("Content-Type: application/octet-stream\r\n"
                                            "X-Caf\xe9: 1\r\n");

enum Held { NothingHeld, HeaderOnly, HeaderAndBody };

// The six commands that write or print what the program holds.
enum Command { DumpResponse, DumpResponseAS, PrintKeyF5, HeaderKeyF6, SaveToLog, SaveToLogAS };

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
}

// Each test runs in a folder of its own, which is also the working folder;
// the old working folder comes back afterwards.
struct Fixture {
    QTemporaryDir dir;
    QString base; // the folder, as the system names it
    QString oldCwd = QDir::currentPath();
    FakeDialogs* dialogs = new FakeDialogs;
    MainWindow form{std::unique_ptr<DialogSeam>(dialogs)};

    Fixture() {
        base = QFileInfo(dir.path()).canonicalFilePath();
        if (!dir.isValid() || !QDir::setCurrent(base))
            qFatal("no test folder");
        form.exports().setClock([] { return Moment; });
        form.exports().setShortDatePattern(QStringLiteral("yyyy-MM-dd"));
    }
    ~Fixture() { QDir::setCurrent(oldCwd); }

    QString path(const QString& name) const { return base + QLatin1Char('/') + name; }
    QStringList files(const QString& folder = {}) const {
        return QDir(folder.isEmpty() ? base : path(folder))
            .entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    }

    bool show() {
        form.show();
        form.activateWindow();
        return QTest::qWaitForWindowActive(&form);
    }

    // Held through a real run against a loopback server: the window takes a
    // held response from nothing else.
    void hold(Held held, const QByteArray& body) {
        if (held != NothingHeld)
            holdAnswer(form, Header, held == HeaderAndBody ? body : QByteArray());
    }

    // Runs a command as the user does: a click on its button, or its key on
    // the log. The focus starts where that puts it.
    void run(Command command) {
        QPushButton* button = nullptr;
        switch (command) {
        case DumpResponse:
            button = form.dumpButton();
            break;
        case DumpResponseAS:
            button = form.dumpAsButton();
            break;
        case SaveToLog:
            button = form.saveLogButton();
            break;
        case SaveToLogAS:
            button = form.saveLogAsButton();
            break;
        case PrintKeyF5:
        case HeaderKeyF6:
            form.logView()->setFocus();
            QTest::keyClick(form.logView(), command == PrintKeyF5 ? Qt::Key_F5 : Qt::Key_F6);
            return;
        }
        button->setFocus();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The widget the command starts from.
    QWidget* startWidget(Command command) const {
        switch (command) {
        case DumpResponse:
            return form.dumpButton();
        case DumpResponseAS:
            return form.dumpAsButton();
        case SaveToLog:
            return form.saveLogButton();
        case SaveToLogAS:
            return form.saveLogAsButton();
        default:
            return form.logView();
        }
    }
};

// Root may write anywhere. While this lives, a root test runs as nobody, so
// a folder without write permission really cannot be written.
class Unprivileged {
public:
    Unprivileged() {
        if (::geteuid() != 0)
            return;
        gid_ = ::getegid();
        gidDropped_ = ::setegid(65534) == 0;
        uidDropped_ = ::seteuid(65534) == 0;
    }
    ~Unprivileged() {
        if (uidDropped_ && ::seteuid(0) != 0)
            qFatal("cannot regain root");
        if (gidDropped_)
            (void)!::setegid(gid_);
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    gid_t gid_ = 0;
    bool gidDropped_ = false;
    bool uidDropped_ = false;
};

QByteArray allByteValues() {
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

const QByteArray PrintNotice =
    "[CLIENT] Printing dump response. (if it contains binary, may not prints all.)\r\n";

} // namespace

Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Held)

// The exports of the held response and the log files, through the window with
// the dialog seam answering.
class TestExports : public QObject {
    Q_OBJECT

private slots:
    void exportsInEachHeldState_data();
    void exportsInEachHeldState();
    void saveDialogTitlesAndFilters_data();
    void saveDialogTitlesAndFilters();
    void everyByteValueDumpedUnchanged_data();
    void everyByteValueDumpedUnchanged();
    void printBody_data();
    void printBody();
    void logFileBytes_data();
    void logFileBytes();
    void logSaveFocus();
    void extensionRuleThroughTheWindow_data();
    void extensionRuleThroughTheWindow();
    void timestampedNamesThroughTheWindow_data();
    void timestampedNamesThroughTheWindow();
    void twoPressesInOneSecondShareTheName();
    void workingFolderFollowsConfirmedFile_data();
    void workingFolderFollowsConfirmedFile();
    void fileThatCannotBeWritten_data();
    void fileThatCannotBeWritten();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void replacementKeepsWhatTheOldFileWas_data();
    void replacementKeepsWhatTheOldFileWas();
    void removedWorkingFolderStillNamed_data();
    void removedWorkingFolderStillNamed();
    void datePatternReadAgainWhenLocaleChanges();
    void confirmationBoxLeavesTheWindowUsable();
};

void TestExports::exportsInEachHeldState_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<Held>("held");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("file");     // the one file expected afterwards, or none
    QTest::addColumn<QByteArray>("bytes"); // its bytes
    QTest::addColumn<QString>("box");      // confirmation text; %1 = the test folder
    QTest::addColumn<QByteArray>("logAdded");
    QTest::addColumn<bool>("focusOnLog");

    const QByteArray body("ab\0c\r\nd", 7);
    const QByteArray none;
    const QString noFile;
    const QByteArray nothingToPrint = "[CLIENT] Nothing to do print.\r\n";

    QTest::newRow("dump, nothing held: no file, no box, focus to the log")
        << DumpResponse << NothingHeld << false << noFile << none << "" << none << true;
    QTest::newRow("dump, header only: no file, no box, focus to the log")
        << DumpResponse << HeaderOnly << false << noFile << none << "" << none << true;
    QTest::newRow("dump, body held: exactly the body, box, focus to the log")
        << DumpResponse << HeaderAndBody << false << DumpName << body
        << "OK: Dumped response data into \"dump_2009-07-17140309.bin\" !" << none << true;

    QTest::newRow("> dump, nothing held: dialog but no file, no box")
        << DumpResponseAS << NothingHeld << true << noFile << none << "" << none << true;
    QTest::newRow("> dump, header only: dialog but no file, no box")
        << DumpResponseAS << HeaderOnly << true << noFile << none << "" << none << true;
    QTest::newRow("> dump, body held: exactly the body, box, focus to the log")
        << DumpResponseAS << HeaderAndBody << true << "chosen.bin" << body
        << "OK: Dumped response data into \"%1/chosen.bin\" !" << none << true;

    QTest::newRow("F5, nothing held: nothing-to-print line")
        << PrintKeyF5 << NothingHeld << false << noFile << none << "" << nothingToPrint << true;
    QTest::newRow("F5, header only: nothing-to-print line")
        << PrintKeyF5 << HeaderOnly << false << noFile << none << "" << nothingToPrint << true;
    QTest::newRow("F5, body held: notice, then the body up to its zero byte")
        << PrintKeyF5 << HeaderAndBody << false << noFile << none << ""
        << PrintNotice + QByteArray("ab\r\n") << true;

    QTest::newRow("F6, nothing held: no dialog, nothing at all")
        << HeaderKeyF6 << NothingHeld << false << noFile << none << "" << none << true;
    QTest::newRow("F6, header only: the header text exactly, box")
        << HeaderKeyF6 << HeaderOnly << true << "chosen.bin" << Header
        << "OK: Dumped response header into \"%1/chosen.bin\" !" << none << true;
    QTest::newRow("F6, header and body: the header text exactly, box")
        << HeaderKeyF6 << HeaderAndBody << true << "chosen.bin" << Header
        << "OK: Dumped response header into \"%1/chosen.bin\" !" << none << true;
}

void TestExports::exportsInEachHeldState() {
    QFETCH(Command, command);
    QFETCH(Held, held);
    QFETCH(bool, dialog);
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, box);
    QFETCH(QByteArray, logAdded);
    QFETCH(bool, focusOnLog);

    Fixture f;
    QVERIFY(f.show());
    f.hold(held, QByteArray("ab\0c\r\nd", 7));
    const QByteArray dumpData = f.form.dumpData();
    f.form.addLog("before");
    const QByteArray log = f.form.logView()->bytes();
    f.dialogs->answers = {{true, f.path("chosen")}};

    f.run(command);

    QCOMPARE(f.dialogs->saveRuns.size(), dialog ? 1 : 0);
    QCOMPARE(f.files(), file.isEmpty() ? QStringList() : QStringList{file});
    if (!file.isEmpty())
        QCOMPARE(readAll(f.path(file)), bytes);
    QCOMPARE(f.dialogs->confirmations,
             box.isEmpty() ? QStringList() : QStringList{QString(box).replace("%1", f.base)});
    QVERIFY(f.dialogs->errors.isEmpty());
    QCOMPARE(f.form.logView()->bytes(), log + logAdded);
    QCOMPARE(f.form.logView()->hasFocus(), focusOnLog);
    // Only the post run changes what is held.
    QCOMPARE(f.form.dumpData(), dumpData);
    QCOMPARE(f.form.dumpSize(), held == HeaderAndBody ? 7 : 0);
    QCOMPARE(f.form.responseHeader(), held == NothingHeld ? QByteArray() : Header);
}

void TestExports::saveDialogTitlesAndFilters_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("filter");
    QTest::newRow("> beside Dump Response") << DumpResponseAS << "Save to [BIN] ..."
                                            << "*.bin";
    QTest::newRow("F6") << HeaderKeyF6 << "Select a file name for dumping header ..."
                        << "*.bin";
    QTest::newRow("> beside Save to log") << SaveToLogAS << "Save to [TXT]..."
                                          << "*.txt";
}

void TestExports::saveDialogTitlesAndFilters() {
    QFETCH(Command, command);
    QFETCH(QString, title);
    QFETCH(QString, filter);

    Fixture f;
    QVERIFY(f.show());
    f.hold(HeaderAndBody, "body");
    f.dialogs->answers = {{true, f.path("first")}, {false, QString()}};
    f.run(command);
    f.run(command);

    QCOMPARE(f.dialogs->saveRuns.size(), 2);
    QCOMPARE(f.dialogs->saveRuns[0].title, title);
    QCOMPARE(f.dialogs->saveRuns[0].filter, filter);
    QCOMPARE(f.dialogs->saveRuns[0].initialDir, SettingFolder::programFolder());
    // From its second use on, the dialog offers the name last confirmed in it.
    QCOMPARE(f.dialogs->saveRuns[1].fileName, f.path("first"));
}

void TestExports::everyByteValueDumpedUnchanged_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("file");
    QTest::newRow("Dump Response") << DumpResponse << DumpName;
    QTest::newRow("> beside Dump Response") << DumpResponseAS << "chosen.bin";
}

void TestExports::everyByteValueDumpedUnchanged() {
    QFETCH(Command, command);
    QFETCH(QString, file);

    Fixture f;
    QVERIFY(f.show());
    const QByteArray body = allByteValues() + "\r\r\n\n\0" + allByteValues();
    f.hold(HeaderAndBody, body);
    f.dialogs->answers = {{true, f.path("chosen.bin")}};
    f.run(command);

    QVERIFY(f.dialogs->errors.isEmpty());
    QCOMPARE(readAll(f.path(file)), body);
}

void TestExports::printBody_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QByteArray>("logAdded");

    QTest::newRow("zero byte ends what shows")
        << QByteArray("ab\0cd", 5) << 1 << PrintNotice + "ab\r\n";
    QTest::newRow("CR LF inside makes two lines of one entry")
        << QByteArray("ab\r\ncd") << 1 << PrintNotice + "ab\r\ncd\r\n";
    QTest::newRow("body that begins with a zero byte shows nothing")
        << QByteArray("\0ab", 3) << 1 << PrintNotice;
    QTest::newRow("twice prints twice")
        << QByteArray("xy") << 2 << PrintNotice + "xy\r\n" + PrintNotice + "xy\r\n";
}

void TestExports::printBody() {
    QFETCH(QByteArray, body);
    QFETCH(int, presses);
    QFETCH(QByteArray, logAdded);

    Fixture f;
    QVERIFY(f.show());
    f.hold(HeaderAndBody, body);
    f.form.clearLog();
    for (int i = 0; i < presses; ++i)
        f.run(PrintKeyF5);
    QCOMPARE(f.form.logView()->bytes(), logAdded);
    QCOMPARE(f.form.dumpData(), body);
}

void TestExports::logFileBytes_data() {
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("a, empty, b: CR LF after every line")
        << QList<QByteArray>{"a", "", "b"} << QByteArray("a\r\n\r\nb\r\n");
    QTest::newRow("CR LF inside and at the end of an entry")
        << QList<QByteArray>{"one\r\ntwo\r\n"} << QByteArray("one\r\ntwo\r\n\r\n");
    QTest::newRow("entry that begins with a zero byte adds nothing")
        << QList<QByteArray>{"a", QByteArray("\0z", 2), "b"} << QByteArray("a\r\nb\r\n");
    QTest::newRow("bytes above 127 unchanged, no byte-order mark")
        << QList<QByteArray>{"caf\xe9 \xff"} << QByteArray("caf\xe9 \xff\r\n");
    QTest::newRow("empty log gives an empty file") << QList<QByteArray>{} << QByteArray();
}

void TestExports::logFileBytes() {
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QByteArray, bytes);

    Fixture f;
    QVERIFY(f.show());
    f.form.clearLog();
    for (const QByteArray& entry : entries)
        f.form.addLog(entry);
    f.dialogs->answers = {{true, f.path("chosen.txt")}};

    f.run(SaveToLog);
    f.run(SaveToLogAS);

    QVERIFY(f.dialogs->errors.isEmpty());
    QCOMPARE(readAll(f.path(LogName)), bytes);
    QCOMPARE(readAll(f.path("chosen.txt")), bytes);
    QCOMPARE(f.form.logView()->bytes(), bytes); // saving adds nothing to the log
    QCOMPARE(f.dialogs->confirmations,
             QStringList({"OK: Saved logs into \"" + LogName + "\" !",
                          "OK: Saved logs into \"" + f.path("chosen.txt") + "\" !"}));
}

void TestExports::logSaveFocus() {
    Fixture f;
    QVERIFY(f.show());
    f.run(SaveToLog);
    QVERIFY(f.form.logView()->hasFocus());

    // ">" leaves the focus where the dialog left it: F1 then does nothing.
    f.dialogs->answers = {{true, f.path("chosen.txt")}};
    f.run(SaveToLogAS);
    QCOMPARE(f.dialogs->confirmations.size(), 2);
    QVERIFY(f.form.saveLogAsButton()->hasFocus());
    const QByteArray log = f.form.logView()->bytes();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    QCOMPARE(f.form.logView()->bytes(), log);
}

void TestExports::extensionRuleThroughTheWindow_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("opening");

    const QString data = QStringLiteral("Dumped response data into \"");
    const QString header = QStringLiteral("Dumped response header into \"");
    const QString logs = QStringLiteral("Saved logs into \"");
    QTest::newRow("> dump: bare name gets .bin") << DumpResponseAS << "reply"
                                                 << "reply.bin" << data;
    QTest::newRow("> dump: other extension stays") << DumpResponseAS << "reply.dat"
                                                   << "reply.dat" << data;
    QTest::newRow("> dump: dot in a folder name is no extension")
        << DumpResponseAS << "my.folder/reply"
        << "my.folder/reply.bin" << data;
    QTest::newRow("> dump: trailing dot stays") << DumpResponseAS << "reply."
                                                << "reply." << data;
    QTest::newRow("F6: bare name gets .bin") << HeaderKeyF6 << "reply"
                                             << "reply.bin" << header;
    QTest::newRow("F6: trailing dot stays") << HeaderKeyF6 << "reply."
                                            << "reply." << header;
    QTest::newRow("> log: bare name gets .txt") << SaveToLogAS << "report"
                                                << "report.txt" << logs;
    QTest::newRow("> log: other extension stays") << SaveToLogAS << "report.log"
                                                  << "report.log" << logs;
    QTest::newRow("> log: dot in a folder name is no extension")
        << SaveToLogAS << "my.folder/report"
        << "my.folder/report.txt" << logs;
}

void TestExports::extensionRuleThroughTheWindow() {
    QFETCH(Command, command);
    QFETCH(QString, answer);
    QFETCH(QString, file);
    QFETCH(QString, opening);

    Fixture f;
    QVERIFY(f.show());
    QVERIFY(QDir(f.base).mkdir("my.folder"));
    f.hold(HeaderAndBody, "short");
    // An existing file of that name is replaced, not added to.
    writeFile(f.path(file), QByteArray(1000, 'x'));
    f.dialogs->answers = {{true, f.path(answer)}};
    f.run(command);

    QVERIFY(f.dialogs->errors.isEmpty());
    QCOMPARE(f.dialogs->confirmations, QStringList{"OK: " + opening + f.path(file) + "\" !"});
    const QByteArray expected = command == HeaderKeyF6   ? Header
                                : command == SaveToLogAS ? f.form.logView()->bytes()
                                                         : QByteArray("short");
    QCOMPARE(readAll(f.path(file)), expected);
}

void TestExports::timestampedNamesThroughTheWindow_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("file");
    QTest::newRow("dump, ISO date") << DumpResponse << "yyyy-MM-dd"
                                    << "dump_2009-07-17140309.bin";
    QTest::newRow("dump, dotted date") << DumpResponse << "dd.MM.yyyy"
                                       << "dump_17.07.2009140309.bin";
    QTest::newRow("dump, slashes in the date make no folders") << DumpResponse << "M/d/yyyy"
                                                               << "dump_7-17-2009140309.bin";
    QTest::newRow("log, ISO date") << SaveToLog << "yyyy-MM-dd"
                                   << "log_2009-07-17140309.txt";
    QTest::newRow("log, slashes in the date make no folders") << SaveToLog << "M/d/yy"
                                                              << "log_7-17-09140309.txt";
}

void TestExports::timestampedNamesThroughTheWindow() {
    QFETCH(Command, command);
    QFETCH(QString, pattern);
    QFETCH(QString, file);

    Fixture f;
    QVERIFY(f.show());
    f.hold(HeaderAndBody, "body");
    f.form.exports().setShortDatePattern(pattern);
    f.run(command);

    QVERIFY(f.dialogs->errors.isEmpty());
    QCOMPARE(f.files(), QStringList{file});
    // The box shows the bare name.
    const QString opening =
        command == DumpResponse ? "Dumped response data into \"" : "Saved logs into \"";
    QCOMPARE(f.dialogs->confirmations, QStringList{"OK: " + opening + file + "\" !"});
}

void TestExports::twoPressesInOneSecondShareTheName() {
    Fixture f;
    QVERIFY(f.show());
    f.hold(HeaderAndBody, "the first, longer body");
    f.run(DumpResponse);
    f.hold(HeaderAndBody, "second");
    f.run(DumpResponse);

    QCOMPARE(f.files(), QStringList{DumpName});
    QCOMPARE(readAll(f.path(DumpName)), QByteArray("second"));
    QCOMPARE(f.dialogs->confirmations.size(), 2);
    QCOMPARE(f.dialogs->confirmations[0], f.dialogs->confirmations[1]);
}

void TestExports::workingFolderFollowsConfirmedFile_data() {
    QTest::addColumn<int>("dialog"); // 0 the save dialog, 1 a chooser's open dialog
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("answer"); // "@" stands for the test folder
    QTest::addColumn<QString>("folder"); // where the timestamped file then goes

    QTest::newRow("save dialog: folder of the confirmed file") << 0 << true << "@/sub/chosen.txt"
                                                               << "sub";
    QTest::newRow("save dialog cancelled: folder kept") << 0 << false << "@/sub/chosen.txt"
                                                        << "";
    QTest::newRow("chooser: folder of the chosen file") << 1 << true << "@/sub/set_url.txt"
                                                        << "sub";
    QTest::newRow("chooser with a missing folder: folder kept")
        << 1 << true << "@/nowhere/set_url.txt"
        << "";
    QTest::newRow("relative name keeps meaning the same file") << 0 << true << "sub/chosen.txt"
                                                               << "";
}

void TestExports::workingFolderFollowsConfirmedFile() {
    QFETCH(int, dialog);
    QFETCH(bool, confirm);
    QFETCH(QString, answer);
    QFETCH(QString, folder);

    Fixture f;
    QVERIFY(f.show());
    QVERIFY(QDir(f.base).mkdir("sub"));
    f.hold(HeaderAndBody, "body");
    f.dialogs->answers = {{confirm, QString(answer).replace("@", f.base)}};
    if (dialog == 0)
        f.run(SaveToLogAS);
    else
        QTest::mouseClick(f.form.openUrlButton(), Qt::LeftButton);
    f.run(DumpResponse);

    QVERIFY(f.dialogs->errors.isEmpty());
    QCOMPARE(QDir::currentPath(), folder.isEmpty() ? f.base : f.path(folder));
    QVERIFY(f.files(folder).contains(DumpName));
}

void TestExports::fileThatCannotBeWritten_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("cwd");    // working folder inside the test folder, "" for itself
    QTest::addColumn<QString>("answer"); // the name confirmed in the dialog
    QTest::addColumn<QString>("error");  // %1 = the test folder

    const QString perm = QStringLiteral("Permission denied.");
    QTest::newRow("> dump: missing folder")
        << DumpResponseAS << ""
        << "nowhere/x.bin"
        << "Cannot create file \"%1/nowhere/x.bin\". No such file or directory.";
    QTest::newRow("> dump: a folder as the name")
        << DumpResponseAS << ""
        << "folder.bin"
        << "Cannot create file \"%1/folder.bin\". Is a directory.";
    QTest::newRow("> dump: path through a file")
        << DumpResponseAS << ""
        << "plain.bin/x.bin"
        << "Cannot create file \"%1/plain.bin/x.bin\". Not a directory.";
    QTest::newRow("> dump: unwritable folder") << DumpResponseAS << ""
                                               << "locked/x.bin"
                                               << "Cannot create file \"%1/locked/x.bin\". " + perm;
    QTest::newRow("> dump: a pipe nobody reads fails instead of hanging")
        << DumpResponseAS << ""
        << "pipe.bin"
        << "Cannot create file \"%1/pipe.bin\". No such device or address.";
    QTest::newRow("> dump: a file another program is writing")
        << DumpResponseAS << ""
        << "busy.bin"
        << "Cannot create file \"%1/busy.bin\". Resource temporarily unavailable.";
    QTest::newRow("> dump: full disk") << DumpResponseAS << ""
                                       << "full.bin"
                                       << "Stream write error.";
    QTest::newRow("Dump Response: unwritable working folder")
        << DumpResponse << "locked"
        << ""
        << "Cannot create file \"%1/locked/" + DumpName + "\". " + perm;
    QTest::newRow("Dump Response: full disk") << DumpResponse << "fullcwd"
                                              << ""
                                              << "Stream write error.";
    QTest::newRow("Save to log: unwritable working folder")
        << SaveToLog << "locked"
        << ""
        << "Cannot create file \"%1/locked/" + LogName + "\". " + perm;
    QTest::newRow("Save to log: full disk") << SaveToLog << "fullcwd"
                                            << ""
                                            << "Stream write error.";
    QTest::newRow("> log: unwritable folder") << SaveToLogAS << ""
                                              << "locked/x.txt"
                                              << "Cannot create file \"%1/locked/x.txt\". " + perm;
    QTest::newRow("> log: full disk") << SaveToLogAS << ""
                                      << "full.txt"
                                      << "Stream write error.";
    QTest::newRow("F6: unwritable folder") << HeaderKeyF6 << ""
                                           << "locked/x.bin"
                                           << "File access denied.";
    QTest::newRow("F6: missing folder is an invalid name") << HeaderKeyF6 << ""
                                                           << "nowhere/x.bin"
                                                           << "Invalid filename.";
    QTest::newRow("F6: link to a missing folder is a file not found") << HeaderKeyF6 << ""
                                                                      << "dangling.bin"
                                                                      << "File not found.";
    QTest::newRow("F6: path through a file") << HeaderKeyF6 << ""
                                             << "plain.bin/x.bin"
                                             << "Invalid filename.";
    QTest::newRow("F6: a file another program is writing") << HeaderKeyF6 << ""
                                                           << "busy.bin"
                                                           << "I/O error 11.";
    QTest::newRow("F6: full disk") << HeaderKeyF6 << ""
                                   << "full.bin"
                                   << "Disk full.";
}

void TestExports::fileThatCannotBeWritten() {
    QFETCH(Command, command);
    QFETCH(QString, cwd);
    QFETCH(QString, answer);
    QFETCH(QString, error);

    Fixture f;
    QVERIFY(f.show());
    QDir base(f.base);
    QVERIFY(base.mkdir("folder.bin"));
    QVERIFY(base.mkdir("locked"));
    QVERIFY(base.mkdir("fullcwd"));
    writeFile(f.path("plain.bin"), "plain");
    writeFile(f.path("busy.bin"), "keep");
    QVERIFY(QFile::link(f.path("nowhere/x.bin"), f.path("dangling.bin")));
    QCOMPARE(::mkfifo(QFile::encodeName(f.path("pipe.bin")).constData(), 0600), 0);
    for (const QString& name : {f.path("full.bin"), f.path("full.txt"),
                                f.path("fullcwd/" + DumpName), f.path("fullcwd/" + LogName)})
        QVERIFY(QFile::link("/dev/full", name));
    QVERIFY(QFile::setPermissions(f.path("locked"), QFile::ReadOwner | QFile::ExeOwner |
                                                        QFile::ReadOther | QFile::ExeOther));
    LockingProcess other(f.path("busy.bin"), F_WRLCK);
    QVERIFY(other.held());

    f.hold(HeaderAndBody, "body");
    f.form.addLog("before");
    const QByteArray log = f.form.logView()->bytes();
    QVERIFY(QDir::setCurrent(cwd.isEmpty() ? f.base : f.path(cwd)));
    if (!answer.isEmpty())
        f.dialogs->answers = {{true, f.path(answer)}};
    QWidget* start = f.startWidget(command);
    const qsizetype descriptors = openDescriptors();
    {
        std::unique_ptr<Unprivileged> asNobody;
        if (cwd == "locked" || answer.startsWith("locked"))
            asNobody = std::make_unique<Unprivileged>();
        f.run(command);
    }

    QCOMPARE(f.dialogs->errors, QStringList{QString(error).replace("%1", f.base)});
    // The command ends at the failing step: no box, no move of the focus,
    // nothing held or logged changes, nothing is left open.
    QVERIFY(f.dialogs->confirmations.isEmpty());
    QCOMPARE(QApplication::focusWidget(), start);
    QCOMPARE(f.form.logView()->bytes(), log);
    QCOMPARE(f.form.dumpSize(), 4);
    QCOMPARE(f.form.responseHeader(), Header);
    QCOMPARE(openDescriptors(), descriptors);
    QCOMPARE(readAll(f.path("busy.bin")), QByteArray("keep"));
    QVERIFY(f.files("locked").isEmpty());
    QVERIFY(QFile::setPermissions(f.path("locked"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestExports::fullDiskKeepsTheOldFile_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("existing"); // an old file of that name is there before
    QTest::addColumn<QString>("error");

    struct Writer {
        const char* name;
        Command command;
        QString file;
        QString error;
    };
    // A text file reports the system's error by its number: 27, too large.
    const Writer writers[] = {
        {"Dump Response", DumpResponse, DumpName, "Stream write error."},
        {"> dump", DumpResponseAS, "chosen.bin", "Stream write error."},
        {"F6", HeaderKeyF6, "chosen.bin", "I/O error 27."},
        {"Save to log", SaveToLog, LogName, "Stream write error."},
        {"> log", SaveToLogAS, "chosen.txt", "Stream write error."},
    };
    for (const Writer& w : writers) {
        QTest::addRow("%s onto an old file: old bytes emptied", w.name)
            << w.command << w.file << true << w.error;
        QTest::addRow("%s to a new name: a cut-short file left", w.name)
            << w.command << w.file << false << w.error;
    }
}

// The disk fills up while a file is written: the error box as ever, and the
// old file keeps every byte; nothing is left beside it.
void TestExports::fullDiskKeepsTheOldFile() {
    QFETCH(Command, command);
    QFETCH(QString, file);
    QFETCH(bool, existing);
    QFETCH(QString, error);

    Fixture f;
    QVERIFY(f.show());
    f.hold(HeaderAndBody, QByteArray(4096, 'b'));
    const QByteArray old = "old bytes\r\n";
    if (existing) {
        writeFile(f.path(file), old);
        QVERIFY(QFile::setPermissions(f.path(file),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    }
    f.dialogs->answers = {{true, f.path(file)}};
    const qsizetype descriptors = openDescriptors();
    {
        // Smaller than what each command writes: the start banner, the
        // header text, the body.
        FileSizeLimit fullDisk(16);
        QVERIFY(fullDisk.held());
        f.run(command);
    }

    QCOMPARE(f.dialogs->errors, QStringList{error});
    QVERIFY(f.dialogs->confirmations.isEmpty());
    QCOMPARE(f.files(), existing ? QStringList{file} : QStringList());
    if (existing) {
        QCOMPARE(readAll(f.path(file)), old);
        QCOMPARE(QFile::permissions(f.path(file)), QFile::ReadOwner | QFile::ReadUser |
                                                       QFile::WriteOwner | QFile::WriteUser |
                                                       QFile::ReadGroup);
    }
    QCOMPARE(openDescriptors(), descriptors);
}

void TestExports::replacementKeepsWhatTheOldFileWas_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("setUp");
    QTest::newRow("old file's mode lost") << HeaderKeyF6 << "mode";
    QTest::newRow("new file not 0666 less the umask") << SaveToLogAS << "new";
    QTest::newRow("link to a file replaced by a file") << DumpResponseAS << "link";
    QTest::newRow("writable file in a folder that is not refused") << DumpResponseAS << "folder";
}

// Saving over a file gives the user their file back with new bytes: its
// permissions, a link that leads to it, a file they may write where they may
// not add one.
void TestExports::replacementKeepsWhatTheOldFileWas() {
    QFETCH(Command, command);
    QFETCH(QString, setUp);

    Fixture f;
    QVERIFY(f.show());
    f.hold(HeaderAndBody, "new body");
    const QByteArray expected = command == HeaderKeyF6   ? Header
                                : command == SaveToLogAS ? f.form.logView()->bytes()
                                                         : QByteArray("new body");
    const QDir base(f.base);
    QVERIFY(base.mkdir("sub"));
    const QString target = f.path("sub/target.bin");
    QString answer = target;
    if (setUp != "new")
        writeFile(target, QByteArray(100, 'o'));
    const QFile::Permissions odd = QFile::ReadOwner | QFile::ReadUser | QFile::WriteOwner |
                                   QFile::WriteUser | QFile::ReadOther;
    QFile::Permissions mode = odd;
    if (setUp == "mode")
        QVERIFY(QFile::setPermissions(target, odd));
    if (setUp == "new") {
        // What the system gives any new file here.
        const QString reference = f.path("sub/reference");
        const int fd = ::open(QFile::encodeName(reference).constData(), O_WRONLY | O_CREAT, 0666);
        QVERIFY(fd >= 0);
        ::close(fd);
        mode = QFile::permissions(reference);
        QVERIFY(QFile::remove(reference));
    }
    if (setUp == "link") {
        answer = f.path("link.bin");
        QVERIFY(QFile::link(target, answer));
        mode = QFile::permissions(target);
    }
    if (setUp == "folder") {
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadOther | QFile::WriteOther));
        mode = QFile::permissions(target);
        // Reachable, readable, but nobody but root may add a file to it.
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(f.base, open));
        QVERIFY(QFile::setPermissions(f.path("sub"), open & ~QFile::WriteOwner));
    }
    f.dialogs->answers = {{true, answer}};
    {
        std::unique_ptr<Unprivileged> asNobody;
        if (setUp == "folder")
            asNobody = std::make_unique<Unprivileged>();
        f.run(command);
    }
    QVERIFY(QFile::setPermissions(f.path("sub"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QVERIFY(f.dialogs->errors.isEmpty());
    QCOMPARE(f.dialogs->confirmations.size(), 1);
    QCOMPARE(readAll(target), expected);
    QCOMPARE(QFile::permissions(target), mode);
    QCOMPARE(f.files("sub"), QStringList{"target.bin"});
    if (setUp == "link") {
        QVERIFY(QFileInfo(answer).isSymLink());
        QCOMPARE(QFileInfo(answer).symLinkTarget(), target);
    }
}

void TestExports::removedWorkingFolderStillNamed_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("name");
    QTest::newRow("Dump Response") << DumpResponse << DumpName;
    QTest::newRow("Save to log") << SaveToLog << LogName;
}

// The working folder follows a confirmed file; removed afterwards, the system
// no longer names it, but the error box still says where the file was meant
// to go, not just its bare name.
void TestExports::removedWorkingFolderStillNamed() {
    QFETCH(Command, command);
    QFETCH(QString, name);

    Fixture f;
    QVERIFY(f.show());
    QVERIFY(QDir(f.base).mkdir("gone"));
    f.hold(HeaderAndBody, "body");
    f.dialogs->answers = {{true, f.path("gone/chosen.txt")}};
    f.run(SaveToLogAS);
    QCOMPARE(QDir::currentPath(), f.path("gone"));
    QVERIFY(QDir(f.path("gone")).removeRecursively());
    QVERIFY(QDir::currentPath().isEmpty());

    f.run(command);
    QCOMPARE(f.dialogs->errors, QStringList{"Cannot create file \"" + f.path("gone/" + name) +
                                            "\". No such file or directory."});
}

void TestExports::datePatternReadAgainWhenLocaleChanges() {
    Fixture f;
    f.form.exports().setShortDatePattern(QStringLiteral("stale"));
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(&f.form, &change);
    QCOMPARE(f.form.exports().shortDatePattern(), systemShortDatePattern());
    QVERIFY(!f.form.exports().shortDatePattern().isEmpty());
}

void TestExports::confirmationBoxLeavesTheWindowUsable() {
    MainWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The box is shown and the call returns at once: nothing waits for it.
    QtDialogs().showConfirmation(QStringLiteral("Saved logs into \"x.txt\" !"),
                                 QStringLiteral("OK"));
    QPointer<QMessageBox> box;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QMessageBox*>(w); found && found->isVisible())
            box = found;
    }
    QVERIFY(box);
    QVERIFY(box->parentWidget() == nullptr);
    QVERIFY(box->windowModality() == Qt::NonModal && !box->isModal());
    QVERIFY(QApplication::activeModalWidget() == nullptr && form.isEnabled());
    QCOMPARE(box->windowTitle(), QStringLiteral("OK"));
    QCOMPARE(box->text(), QStringLiteral("Saved logs into \"x.txt\" !"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);

    // Closed, it goes away on its own.
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(box.isNull());
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication(app);
    TestExports test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exports.moc"

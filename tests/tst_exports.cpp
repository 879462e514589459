/*
 * Runs the main window's six export commands end to end, the way a user would, and checks what
 * each one leaves behind. Each test builds a Fixture that owns a temporary working folder and a
 * window whose dialog seam is a FakeDialogs with scripted answers, with a fixed clock and date
 * pattern. The test then holds a response through holdAnswer and runs a command by a click or a
 * key. Afterwards it checks the files, the recorded dialogs and boxes, the log bytes, the focus
 * and the held data. Failures are staged with fifos, links to /dev/full, locked files, permission
 * bits and, under root, a drop to an unprivileged id. Some tests hook the signal a FileSizeLimit
 * raises in the middle of a write, and one starts this same executable as a child that is killed
 * partway through a save.
 */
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
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Every timestamped name in these tests is taken at this moment.
const QDateTime Moment(QDate(2009, 7, 17), QTime(14, 3, 9));
// Built from "dump_", the Moment's date in the yyyy-MM-dd pattern the Fixture sets, then 14:03:09
// written as 140309 with no separator, then the extension. LogName follows the same rule with
// "log_" and ".txt". Tests that change the pattern must expect other names.
const QString DumpName = QStringLiteral("dump_2009-07-17140309.bin");
const QString LogName = QStringLiteral("log_2009-07-17140309.txt");

// A raw header text as the post run keeps it: CR LF after every line, a byte
// above 127 inside.
const QByteArray Header = QByteArrayLiteral("Content-Type: application/octet-stream\r\n"
                                            "X-Caf\xe9: 1\r\n");

// How much of a response a test holds before a command. NothingHeld skips the post run altogether,
// HeaderOnly runs it with an empty body, and HeaderAndBody runs it with the body given.
enum Held { NothingHeld, HeaderOnly, HeaderAndBody };

// The six commands that write or print what the program holds.
enum Command { DumpResponse, DumpResponseAS, PrintKeyF5, HeaderKeyF6, SaveToLog, SaveToLogAS };

// Returns the marker text instead of bytes when the file cannot be opened. A missing target
// therefore differs from any expected content, and a test can compare against the marker itself.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

// Ends the whole run on a failed open or a short write, because every later check would rest on a
// fixture that is not there.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
}

// Each test runs in a folder of its own, which is also the working folder;
// the old working folder comes back afterwards.
struct Fixture {
    // Removed with its contents when the Fixture is destroyed, after the destructor body has
    // already moved the working folder back out of it.
    QTemporaryDir dir;
    // Canonical form matters because the temporary location may pass through a symbolic link,
    // while QDir::currentPath reports the resolved folder. Every expected path and message in the
    // tests is built from this value.
    QString base; // the folder, as the system names it
    QString oldCwd = QDir::currentPath();
    // Created before form, since members start in declaration order. form takes ownership through
    // the unique_ptr, and the raw pointer stays valid as long as form lives, which is the whole
    // Fixture. Tests queue answers and read saveRuns, confirmations and errors through it.
    FakeDialogs* dialogs = new FakeDialogs;
    MainWindow form{std::unique_ptr<DialogSeam>(dialogs)};

    // An invalid dir gives an empty canonical path, so the check after the assignment still
    // catches it before anything is written.
    Fixture() {
        base = QFileInfo(dir.path()).canonicalFilePath();
        if (!dir.isValid() || !QDir::setCurrent(base))
            qFatal("no test folder");
        // A fixed clock and pattern make every timestamped name equal DumpName or LogName,
        // whatever the real time or locale.
        form.exports().setClock([] { return Moment; });
        form.exports().setShortDatePattern(QStringLiteral("yyyy-MM-dd"));
    }
    // Puts the old working folder back first, so the next test does not start inside a folder that
    // is about to be removed.
    ~Fixture() { QDir::setCurrent(oldCwd); }

    // Joins with a plain slash, so a name with subfolders such as "sub/chosen.txt" gives a path
    // under the test folder without being normalised.
    QString path(const QString& name) const { return base + QLatin1Char('/') + name; }
    // Lists files only, hidden ones included (so a save's dot-named temporaries show), plus system
    // entries such as fifos and dangling links, sorted by name. An empty argument means the test
    // folder itself. Subfolders are left out, so a folder made by the setup never counts as a
    // stray file.
    QStringList files(const QString& folder = {}) const {
        return QDir(folder.isEmpty() ? base : path(folder))
            .entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    }

    // Waits until the window is active, so setFocus and hasFocus behave as they do for a real
    // user. Returns false on timeout, which each test turns into a failure through QVERIFY.
    bool show() {
        form.show();
        form.activateWindow();
        return QTest::qWaitForWindowActive(&form);
    }

    // Held through a real run against a loopback server: the window takes a
    // held response from nothing else.
    void hold(Held held, const QByteArray& body) {
        // For HeaderOnly the given body is replaced by an empty one, so one call site serves all
        // three states.
        if (held != NothingHeld)
            holdAnswer(form, Header, held == HeaderAndBody ? body : QByteArray());
    }

    // Runs a command as the user does: a click on its button, or its key on
    // the log. The focus starts where that puts it.
    void run(Command command) {
        // Stays null only for the two key commands, and those return from inside the switch before
        // it would be used.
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
            // The log needs the focus for its F5 and F6 keys to reach it.
            form.logView()->setFocus();
            QTest::keyClick(form.logView(), command == PrintKeyF5 ? Qt::Key_F5 : Qt::Key_F6);
            return;
        }
        // The focus is set first, so a command that leaves the focus alone can be told apart from
        // one that moves it to the log.
        button->setFocus();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The widget the command starts from.
    QWidget* startWidget(Command command) const {
        // Must agree with run, because the focus a failing command leaves is compared against this
        // widget. The default branch covers both key commands.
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
    // Does nothing unless the effective user is root. The group is dropped first, because once the
    // effective user id is dropped the process may no longer change its group.
    Unprivileged() {
        if (::geteuid() != 0)
            return;
        gid_ = ::getegid();
        gidDropped_ = ::setegid(65534) == 0;
        uidDropped_ = ::seteuid(65534) == 0;
    }
    // Undoes the drop in reverse order, since root must come back before the saved group can be
    // set again. Failing to regain root ends the run, as every later test would otherwise run with
    // the wrong rights.
    ~Unprivileged() {
        if (uidDropped_ && ::seteuid(0) != 0)
            qFatal("cannot regain root");
        if (gidDropped_)
            (void)!::setegid(gid_);
    }
    // Copying is deleted, so one drop is undone exactly once.
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    // Each flag records whether its own drop worked, so the destructor reverses only what changed.
    // In a run that is not root, both flags stay false.
    gid_t gid_ = 0;
    bool gidDropped_ = false;
    bool uidDropped_ = false;
};

// All 256 byte values in order, 0 through 255, including the zero byte, CR and LF. A dump that
// translated line ends or stopped at a zero would then differ.
QByteArray allByteValues() {
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

// The line F5 writes to the log before the body whenever a body is held. Expected log bytes put it
// in front of the printed body.
const QByteArray PrintNotice =
    "[CLIENT] Printing dump response. (if it contains binary, may not prints all.)\r\n";

// Whether files without a name can be made in a folder, which a save prefers
// for its temporary.
bool takesUnnamedFiles(const QString& folder) {
    // O_TMPFILE asks for an unnamed regular file in the folder, and a kernel or file system
    // without it fails the open. On success the descriptor is closed at once, so nothing is left
    // behind.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Whether files in a folder keep user extended attributes, which mark a
// save's named temporaries as its own.
bool takesUserAttributes(const QString& folder) {
    // Uses a fixed probe name with O_EXCL, so if that name already exists the open fails and the
    // answer is false, without touching the existing file.
    const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/.attribute-probe"));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    // The probe is unlinked whether or not the attribute could be set.
    const bool takes = ::fsetxattr(fd, "user.probe", "1", 1, 0) == 0;
    ::close(fd);
    ::unlink(probe.constData());
    return takes;
}

// The child of killedSaveLeavesNothing saves into this file, then dies.
const char KilledSaveTarget[] = "QUORVANE_KILLED_SAVE_TARGET";

// Used as the handler for the signal a FileSizeLimit raises. SIGKILL cannot be caught, so the
// process ends inside the write with no cleanup at all, and the parent sees a crash exit.
void killSelf(int) {
    ::kill(::getpid(), SIGKILL);
}

// The files a save holds open in one folder, as seen from inside a write.
// Filled by a signal handler: fixed storage, nothing that allocates.
struct OpenFile {
    // The inode tells the target apart from a temporary, and the mode carries the permission bits
    // that are checked.
    ino_t inode;
    mode_t mode;
};
// Filled by the test before the handler can run. The handler compares raw bytes against it, using
// the stored length, so no terminating zero is counted.
char WatchedFolder[PATH_MAX];
size_t WatchedFolderLength = 0;
// Holds at most sixteen entries; any further open files are not recorded.
OpenFile OpenFiles[16];
int OpenFileCount = 0;

// Runs as a signal handler, so it avoids snprintf and allocation. For each descriptor below 1024
// it builds "/proc/self/fd/N" by hand, reads the link, and keeps the regular files whose path lies
// under WatchedFolder.
void noteOpenFiles(int) {
    for (int fd = 0; fd < 1024 && OpenFileCount < 16; ++fd) {
        char link[32] = "/proc/self/fd/";
        char digits[12];
        int length = 0;
        // Produces the decimal digits last first, and the length == 0 test makes descriptor 0
        // yield "0". For fd 37 the loop stores '7' then '3', and the copy below reverses them into
        // "/proc/self/fd/37".
        for (int rest = fd; length == 0 || rest > 0; rest /= 10)
            digits[length++] = char('0' + rest % 10);
        size_t at = std::strlen(link);
        while (length > 0)
            link[at++] = digits[--length];
        link[at] = 0;
        char path[PATH_MAX];
        // readlink adds no terminating zero, so the checks below rely on the returned size. A
        // closed descriptor returns -1, which never exceeds the folder length.
        const ssize_t size = ::readlink(link, path, sizeof path);
        struct stat info {};
        // The byte after the folder prefix must be a slash, so a sibling folder whose name merely
        // starts with the same text is not matched. fstat on the descriptor then keeps only
        // regular files, which leaves out the folder itself and pipes.
        if (size > ssize_t(WatchedFolderLength) &&
            std::memcmp(path, WatchedFolder, WatchedFolderLength) == 0 &&
            path[WatchedFolderLength] == '/' && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            OpenFiles[OpenFileCount++] = {info.st_ino, info.st_mode};
    }
}

} // namespace

// Both enums serve as column types in the data tables, which needs them registered with the
// meta-type system.
Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Held)

// The exports of the held response and the log files, through the window with
// the dialog seam answering.
class TestExports : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test function, taking its rows from the slot of the same
    // name ending in _data.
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
    void temporaryReadableByNobodyElse_data();
    void temporaryReadableByNobodyElse();
    void killedSaveLeavesNothing_data();
    void killedSaveLeavesNothing();
    void killedSaveInChild();
    void strayTemporariesRemoved_data();
    void strayTemporariesRemoved();
    void removedWorkingFolderStillNamed_data();
    void removedWorkingFolderStillNamed();
    void datePatternReadAgainWhenLocaleChanges();
    void confirmationBoxLeavesTheWindowUsable();
};

// Twelve rows: four commands, each in the three held states. The dialog answer has no extension,
// so the dialog rows expect "chosen.bin".
void TestExports::exportsInEachHeldState_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<Held>("held");
    // Whether the save dialog is expected to open exactly once.
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("file");     // the one file expected afterwards, or none
    QTest::addColumn<QByteArray>("bytes"); // its bytes
    QTest::addColumn<QString>("box");      // confirmation text; %1 = the test folder
    // Bytes the command must append to the log.
    QTest::addColumn<QByteArray>("logAdded");
    QTest::addColumn<bool>("focusOnLog");

    // Seven bytes with a zero in third place and a CR LF inside. The explicit length keeps the
    // bytes after the zero; without it the array would end at "ab".
    const QByteArray body("ab\0c\r\nd", 7);
    const QByteArray none;
    const QString noFile;
    // The line F5 adds when no body is held, whether or not a header is held.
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
    // The dialog commands show the full path in the box, with %1 later replaced by the test
    // folder, while Dump Response shows only the bare timestamped name.
    QTest::newRow("> dump, body held: exactly the body, box, focus to the log")
        << DumpResponseAS << HeaderAndBody << true << "chosen.bin" << body
        << "OK: Dumped response data into \"%1/chosen.bin\" !" << none << true;

    QTest::newRow("F5, nothing held: nothing-to-print line")
        << PrintKeyF5 << NothingHeld << false << noFile << none << "" << nothingToPrint << true;
    QTest::newRow("F5, header only: nothing-to-print line")
        << PrintKeyF5 << HeaderOnly << false << noFile << none << "" << nothingToPrint << true;
    // F5 logs the notice, then the body only as far as its zero byte, "ab", followed by CR LF.
    QTest::newRow("F5, body held: notice, then the body up to its zero byte")
        << PrintKeyF5 << HeaderAndBody << false << noFile << none << ""
        << PrintNotice + QByteArray("ab\r\n") << true;

    // F6 with nothing held opens no dialog, unlike the dump-as command, which opens it even when
    // no body is held.
    QTest::newRow("F6, nothing held: no dialog, nothing at all")
        << HeaderKeyF6 << NothingHeld << false << noFile << none << "" << none << true;
    QTest::newRow("F6, header only: the header text exactly, box")
        << HeaderKeyF6 << HeaderOnly << true << "chosen.bin" << Header
        << "OK: Dumped response header into \"%1/chosen.bin\" !" << none << true;
    QTest::newRow("F6, header and body: the header text exactly, box")
        << HeaderKeyF6 << HeaderAndBody << true << "chosen.bin" << Header
        << "OK: Dumped response header into \"%1/chosen.bin\" !" << none << true;
}

// Checks each row's expectations together, so a command is seen to do exactly what the row says.
// That means whether the dialog opens, at most one file, one box text, only the expected log
// bytes, focus on the log, and no change to what is held.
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
    // The same seven bytes as the table's expected body.
    f.hold(held, QByteArray("ab\0c\r\nd", 7));
    // Taken after hold and before the command, so the final check proves the command itself leaves
    // the held data alone.
    const QByteArray dumpData = f.form.dumpData();
    // A known line before the command lets the check compare the whole log as the old bytes plus
    // whatever the command added.
    f.form.addLog("before");
    const QByteArray log = f.form.logView()->bytes();
    f.dialogs->answers = {{true, f.path("chosen")}};

    f.run(command);

    QCOMPARE(f.dialogs->saveRuns.size(), dialog ? 1 : 0);
    // files() lists the whole folder, so a temporary left behind by a save would also fail this
    // check.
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
    // 7 is the length of the held body.
    QCOMPARE(f.form.dumpSize(), held == HeaderAndBody ? 7 : 0);
    QCOMPARE(f.form.responseHeader(), held == NothingHeld ? QByteArray() : Header);
}

// Covers the three commands that open the save dialog, each row giving the expected title and
// file-name filter.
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
    // The first answer confirms and the second cancels, so the second run only records what the
    // dialog is offered.
    f.dialogs->answers = {{true, f.path("first")}, {false, QString()}};
    f.run(command);
    f.run(command);

    QCOMPARE(f.dialogs->saveRuns.size(), 2);
    QCOMPARE(f.dialogs->saveRuns[0].title, title);
    QCOMPARE(f.dialogs->saveRuns[0].filter, filter);
    // The first dialog starts in the program folder, not the working folder.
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
    // Two full runs of every byte value around stray CR and LF bytes, so translating line ends or
    // stopping at a zero byte in either run would show.
    const QByteArray body = allByteValues() + "\r\r\n\n\0" + allByteValues();
    f.hold(HeaderAndBody, body);
    f.dialogs->answers = {{true, f.path("chosen.bin")}};
    f.run(command);

    QVERIFY(f.dialogs->errors.isEmpty());
    // Compared byte for byte with what was held.
    QCOMPARE(readAll(f.path(file)), body);
}

// Each row gives a body, how many times F5 is pressed, and the exact bytes the log must hold
// afterwards. The log is cleared first.
void TestExports::printBody_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QByteArray>("logAdded");

    QTest::newRow("zero byte ends what shows")
        << QByteArray("ab\0cd", 5) << 1 << PrintNotice + "ab\r\n";
    QTest::newRow("CR LF inside makes two lines of one entry")
        << QByteArray("ab\r\ncd") << 1 << PrintNotice + "ab\r\ncd\r\n";
    // A leading zero leaves only the notice line; no empty line follows it.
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
    // Cleared after hold, so the comparison sees only the bytes F5 adds.
    f.form.clearLog();
    for (int i = 0; i < presses; ++i)
        f.run(PrintKeyF5);
    QCOMPARE(f.form.logView()->bytes(), logAdded);
    // Printing leaves the held body as it was.
    QCOMPARE(f.form.dumpData(), body);
}

// Each row gives log entries and the bytes a saved log file must hold. The log view itself is
// expected to hold the same bytes.
void TestExports::logFileBytes_data() {
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("a, empty, b: CR LF after every line")
        << QList<QByteArray>{"a", "", "b"} << QByteArray("a\r\n\r\nb\r\n");
    // An entry that already ends in CR LF still gets its own CR LF, which gives an empty line at
    // the end.
    QTest::newRow("CR LF inside and at the end of an entry")
        << QList<QByteArray>{"one\r\ntwo\r\n"} << QByteArray("one\r\ntwo\r\n\r\n");
    // An entry starting with a zero byte is dropped entirely, not written as an empty line.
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

    // Both save commands run on the same log: SaveToLog writes LogName in the working folder, and
    // SaveToLogAS writes the dialog's name. Both files must match the expected bytes exactly.
    f.run(SaveToLog);
    f.run(SaveToLogAS);

    QVERIFY(f.dialogs->errors.isEmpty());
    QCOMPARE(readAll(f.path(LogName)), bytes);
    QCOMPARE(readAll(f.path("chosen.txt")), bytes);
    QCOMPARE(f.form.logView()->bytes(), bytes); // saving adds nothing to the log
    // The timestamped save reports its bare name; the dialog save reports its full path.
    QCOMPARE(f.dialogs->confirmations,
             QStringList({"OK: Saved logs into \"" + LogName + "\" !",
                          "OK: Saved logs into \"" + f.path("chosen.txt") + "\" !"}));
}

void TestExports::logSaveFocus() {
    Fixture f;
    QVERIFY(f.show());
    // No answer is queued, since SaveToLog opens no dialog. It moves the focus to the log.
    f.run(SaveToLog);
    QVERIFY(f.form.logView()->hasFocus());

    // ">" leaves the focus where the dialog left it: F1 then does nothing.
    f.dialogs->answers = {{true, f.path("chosen.txt")}};
    f.run(SaveToLogAS);
    // One confirmation from each save.
    QCOMPARE(f.dialogs->confirmations.size(), 2);
    QVERIFY(f.form.saveLogAsButton()->hasFocus());
    const QByteArray log = f.form.logView()->bytes();
    // The key goes to whatever holds the focus, here the button, so the log must stay unchanged.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    QCOMPARE(f.form.logView()->bytes(), log);
}

// Each row gives the name confirmed in the dialog, the file that must result, and the opening of
// the box text. A bare name gets the command's extension, and any existing extension is kept, even
// a lone trailing dot. A dot in a folder name does not count as an extension.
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
    // The folder for the rows with a dotted folder name must exist beforehand, since a save into a
    // missing folder fails.
    QVERIFY(QDir(f.base).mkdir("my.folder"));
    f.hold(HeaderAndBody, "short");
    // An existing file of that name is replaced, not added to.
    writeFile(f.path(file), QByteArray(1000, 'x'));
    // The answer is the name as typed, while the checks use the name after the extension rule.
    f.dialogs->answers = {{true, f.path(answer)}};
    f.run(command);

    QVERIFY(f.dialogs->errors.isEmpty());
    QCOMPARE(f.dialogs->confirmations, QStringList{"OK: " + opening + f.path(file) + "\" !"});
    // What each command writes: F6 the header text, the log save the log's current bytes, and the
    // dump the held body.
    const QByteArray expected = command == HeaderKeyF6   ? Header
                                : command == SaveToLogAS ? f.form.logView()->bytes()
                                                         : QByteArray("short");
    QCOMPARE(readAll(f.path(file)), expected);
}

// Each row sets the short date pattern and expects the resulting name. The time part stays 140309,
// and slashes from the pattern become dashes, so "M/d/yyyy" gives "7/17/2009" and then
// "7-17-2009".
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
    // Set after hold, so the pattern in force when the command runs is this row's.
    f.form.exports().setShortDatePattern(pattern);
    f.run(command);

    QVERIFY(f.dialogs->errors.isEmpty());
    // Exactly one file: a slash kept in the name would have pointed into a subfolder.
    QCOMPARE(f.files(), QStringList{file});
    // The box shows the bare name.
    const QString opening =
        command == DumpResponse ? "Dumped response data into \"" : "Saved logs into \"";
    QCOMPARE(f.dialogs->confirmations, QStringList{"OK: " + opening + file + "\" !"});
}

// The fixed clock puts both presses in the same second, so they produce the same name.
void TestExports::twoPressesInOneSecondShareTheName() {
    Fixture f;
    QVERIFY(f.show());
    f.hold(HeaderAndBody, "the first, longer body");
    f.run(DumpResponse);
    f.hold(HeaderAndBody, "second");
    f.run(DumpResponse);

    QCOMPARE(f.files(), QStringList{DumpName});
    // The shorter second body replaces the first entirely, with no tail of the longer body left.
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
    // '@' is swapped for the test folder, while the relative row keeps its relative name.
    f.dialogs->answers = {{confirm, QString(answer).replace("@", f.base)}};
    // The chooser is reached through its button, since it is not one of the six commands run
    // handles.
    if (dialog == 0)
        f.run(SaveToLogAS);
    else
        QTest::mouseClick(f.form.openUrlButton(), Qt::LeftButton);
    // The dump's timestamped file goes to the working folder, which the first step may have moved.
    f.run(DumpResponse);

    QVERIFY(f.dialogs->errors.isEmpty());
    // An empty folder column means the working folder stayed the test folder.
    QCOMPARE(QDir::currentPath(), folder.isEmpty() ? f.base : f.path(folder));
    QVERIFY(f.files(folder).contains(DumpName));
}

// Each row gives a command, the working folder to run it from, the name to confirm and the exact
// error text. The dialog and timestamped saves report "Cannot create file" with the path and the
// system's message, or "Stream write error." for a write that fails partway. F6 reports in its own
// terms.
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
    QTest::newRow("> dump: a pipe nobody reads hangs instead of failing")
        << DumpResponseAS << ""
        << "pipe.bin"
        << "Cannot create file \"%1/pipe.bin\". Operation not supported.";
    QTest::newRow("> log: a pipe its reader never reads hangs instead of failing")
        << SaveToLogAS << ""
        << "read.txt"
        << "Cannot create file \"%1/read.txt\". Operation not supported.";
    QTest::newRow("F6: a pipe hangs instead of failing") << HeaderKeyF6 << ""
                                                         << "pipe.bin"
                                                         << "I/O error 95.";
    QTest::newRow("> dump: a file another program is writing")
        << DumpResponseAS << ""
        << "busy.bin"
        << "Cannot create file \"%1/busy.bin\". Resource temporarily unavailable.";
    // The link to /dev/full lets the file open but makes its write fail.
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
    // There it could only be written in place, and a save failing on its way
    // would cut it short.
    QTest::newRow("> dump: writable file in an unwritable folder written in place")
        << DumpResponseAS << ""
        << "shut/kept.bin"
        << "Cannot create file \"%1/shut/kept.bin\". " + perm;
    QTest::newRow("> log: writable file in an unwritable folder written in place")
        << SaveToLogAS << ""
        << "shut/kept.txt"
        << "Cannot create file \"%1/shut/kept.txt\". " + perm;
    QTest::newRow("F6: writable file in an unwritable folder written in place")
        << HeaderKeyF6 << ""
        << "shut/kept.bin"
        << "File access denied.";
}

// Sets up every failing target at once in one folder, then runs a single command against the row's
// target. It checks that the failure leaves no trace: one error, nothing confirmed, focus, log and
// held data as before, no descriptor left open, and every prepared file intact.
void TestExports::fileThatCannotBeWritten() {
    QFETCH(Command, command);
    QFETCH(QString, cwd);
    QFETCH(QString, answer);
    QFETCH(QString, error);

    Fixture f;
    QVERIFY(f.show());
    QDir base(f.base);
    // A folder named like a file, so opening it for writing fails.
    QVERIFY(base.mkdir("folder.bin"));
    QVERIFY(base.mkdir("locked"));
    QVERIFY(base.mkdir("fullcwd"));
    QVERIFY(base.mkdir("shut"));
    // A plain file used as a folder in "plain.bin/x.bin".
    writeFile(f.path("plain.bin"), "plain");
    // Locked below by another process; it must still read "keep" afterwards.
    writeFile(f.path("busy.bin"), "keep");
    // A link to a path under a folder that does not exist.
    QVERIFY(QFile::link(f.path("nowhere/x.bin"), f.path("dangling.bin")));
    QCOMPARE(::mkfifo(QFile::encodeName(f.path("pipe.bin")).constData(), 0600), 0);
    // A reader that never reads: written to, the pipe would fill and the
    // window freeze.
    QCOMPARE(::mkfifo(QFile::encodeName(f.path("read.txt")).constData(), 0600), 0);
    // Opened without blocking, so this returns at once although no writer exists yet. The fifo
    // then has a reader that never reads.
    const int pipeReader =
        ::open(QFile::encodeName(f.path("read.txt")).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(pipeReader >= 0);
    // Closes the reader on every way out of the test, including a failed QVERIFY.
    const auto closeReader = qScopeGuard([&] { ::close(pipeReader); });
    int waiting = -1;
    // Every write to /dev/full fails for lack of space, so saving through these links hits a full
    // disk. This covers both the dialog names and the timestamped names inside fullcwd.
    for (const QString& name : {f.path("full.bin"), f.path("full.txt"),
                                f.path("fullcwd/" + DumpName), f.path("fullcwd/" + LogName)})
        QVERIFY(QFile::link("/dev/full", name));
    // Writable by anyone, so even an unprivileged user could write these files in place, although
    // their folder refuses new entries.
    const QFile::Permissions anyone =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther;
    for (const QString& name : {f.path("shut/kept.bin"), f.path("shut/kept.txt")}) {
        writeFile(name, "kept");
        QVERIFY(QFile::setPermissions(name, anyone));
    }
    // Reachable by anyone; nobody but root may add a file to the last two.
    const QFile::Permissions reachable =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    // The test folder stays writable by its owner; locked and shut become read and search only.
    QVERIFY(QFile::setPermissions(f.base, reachable | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(f.path("locked"), reachable));
    QVERIFY(QFile::setPermissions(f.path("shut"), reachable));
    // A second process holds a write lock on busy.bin as long as this object lives, and held()
    // confirms the lock before the command runs.
    LockingProcess other(f.path("busy.bin"), F_WRLCK);
    QVERIFY(other.held());

    f.hold(HeaderAndBody, "body");
    f.form.addLog("before");
    const QByteArray log = f.form.logView()->bytes();
    // Moves into the row's working folder only after the setup, so the timestamped saves write
    // there.
    QVERIFY(QDir::setCurrent(cwd.isEmpty() ? f.base : f.path(cwd)));
    if (!answer.isEmpty())
        f.dialogs->answers = {{true, f.path(answer)}};
    QWidget* start = f.startWidget(command);
    // Counted just before the command, so the later count shows the command closed every
    // descriptor it opened.
    const qsizetype descriptors = openDescriptors();
    {
        // Drops to nobody only for the rows that rely on folder permissions, because root could
        // otherwise write into locked and shut. The drop ends with the block, before any check
        // runs.
        std::unique_ptr<Unprivileged> asNobody;
        if (cwd == "locked" || answer.startsWith("locked") || answer.startsWith("shut"))
            asNobody = std::make_unique<Unprivileged>();
        f.run(command);
    }

    QCOMPARE(f.dialogs->errors, QStringList{QString(error).replace("%1", f.base)});
    // The command ends at the failing step: no box, no move of the focus,
    // nothing held or logged changes, nothing is left open.
    QVERIFY(f.dialogs->confirmations.isEmpty());
    // The focus is still where run put it.
    QCOMPARE(QApplication::focusWidget(), start);
    QCOMPARE(f.form.logView()->bytes(), log);
    // 4 is the length of the held "body".
    QCOMPARE(f.form.dumpSize(), 4);
    QCOMPARE(f.form.responseHeader(), Header);
    QCOMPARE(openDescriptors(), descriptors);
    QCOMPARE(readAll(f.path("busy.bin")), QByteArray("keep"));
    QVERIFY(f.files("locked").isEmpty());
    QCOMPARE(f.files("shut"), (QStringList{"kept.bin", "kept.txt"}));
    QCOMPARE(readAll(f.path("shut/kept.bin")), QByteArray("kept"));
    QCOMPARE(readAll(f.path("shut/kept.txt")), QByteArray("kept"));
    // No byte may be waiting in the fifo: the command wrote nothing into it.
    QCOMPARE(::ioctl(pipeReader, FIONREAD, &waiting), 0);
    QCOMPARE(waiting, 0);
    // Owner rights come back on the two closed folders, so they and their contents can be removed
    // with the temporary folder.
    for (const QString& folder : {QStringLiteral("locked"), QStringLiteral("shut")})
        QVERIFY(QFile::setPermissions(f.path(folder),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestExports::fullDiskKeepsTheOldFile_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("existing"); // an old file of that name is there before
    QTest::addColumn<QString>("error");

    // One entry per command that writes a file: its row label, the file it writes and the error
    // that command reports.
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
    // Two rows per command: one with an old file of the target's name already present, one
    // without.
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
    // A 4096-byte body, far past the 16-byte limit, so every command's write fails partway.
    f.hold(HeaderAndBody, QByteArray(4096, 'b'));
    const QByteArray old = "old bytes\r\n";
    if (existing) {
        writeFile(f.path(file), old);
        // Gives the old file owner read-write plus group read, so a replacement that lost its mode
        // would show.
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
    // With an old file the folder holds only that file; without one it holds nothing, so neither a
    // partial target nor a temporary is left.
    QCOMPARE(f.files(), existing ? QStringList{file} : QStringList());
    if (existing) {
        QCOMPARE(readAll(f.path(file)), old);
        // Qt reports the owner bits also as User bits when the test process owns the file, so the
        // expected set lists both.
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
    QTest::newRow("root's save makes root the owner") << DumpResponseAS << "owner";
    QTest::newRow("group lost with an owner the user may not give") << SaveToLogAS << "group";
}

// Saving over a file gives the user their file back with new bytes: its
// permissions, its owner and group where the saver may give them, a link
// that leads to it.
void TestExports::replacementKeepsWhatTheOldFileWas() {
    QFETCH(Command, command);
    QFETCH(QString, setUp);

    Fixture f;
    QVERIFY(f.show());
    f.hold(HeaderAndBody, "new body");
    // The bytes each command must leave in the target.
    const QByteArray expected = command == HeaderKeyF6   ? Header
                                : command == SaveToLogAS ? f.form.logView()->bytes()
                                                         : QByteArray("new body");
    const QDir base(f.base);
    QVERIFY(base.mkdir("sub"));
    // The target sits in a subfolder, so the listing at the end would show any temporary left
    // beside it.
    const QString target = f.path("sub/target.bin");
    QString answer = target;
    if (setUp != "new")
        writeFile(target, QByteArray(100, 'o'));
    // Owner read-write and others read, 0604, is used as the mode to preserve.
    const QFile::Permissions odd = QFile::ReadOwner | QFile::ReadUser | QFile::WriteOwner |
                                   QFile::WriteUser | QFile::ReadOther;
    QFile::Permissions mode = odd;
    if (setUp == "mode")
        QVERIFY(QFile::setPermissions(target, odd));
    // For a new file, the expected mode is whatever a plain 0666 create gives under the current
    // umask, found by making and removing a reference file.
    if (setUp == "new") {
        // What the system gives any new file here.
        const QString reference = f.path("sub/reference");
        const int fd = ::open(QFile::encodeName(reference).constData(), O_WRONLY | O_CREAT, 0666);
        QVERIFY(fd >= 0);
        ::close(fd);
        mode = QFile::permissions(reference);
        QVERIFY(QFile::remove(reference));
    }
    // The dialog answer is a link to the target. The target's mode at this point is the expected
    // one, and the link must survive as a link to the same file.
    if (setUp == "link") {
        answer = f.path("link.bin");
        QVERIFY(QFile::link(target, answer));
        mode = QFile::permissions(target);
    }
    // By default the file stays owned by whoever runs the test.
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    if (setUp == "owner" || setUp == "group") {
        if (::geteuid() != 0)
            QSKIP("only root can set up a file of another user");
        // "owner": nobody's file, saved by root. "group": root's file of a
        // group nobody belongs to only while this test lasts, in nobody's
        // folder, saved by nobody, who cannot give it back to root but can
        // keep its group.
        owner = 65534;
        // The "owner" row makes the file wholly nobody's, while the "group" row keeps root as
        // owner with another group.
        group = setUp == "owner" ? 65534 : 4242;
        QCOMPARE(
            ::chown(QFile::encodeName(target).constData(), setUp == "owner" ? owner : 0, group), 0);
        // Writable by group and others as well, so an unprivileged saver in the group row may
        // write it.
        mode = odd | QFile::WriteGroup | QFile::WriteOther;
        QVERIFY(QFile::setPermissions(target, mode));
        // Others may read and pass through the test folder but not create in it.
        QVERIFY(QFile::setPermissions(f.base, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
        // In the group row sub belongs to nobody, so an unprivileged save can create files there.
        if (setUp == "group")
            QCOMPARE(::chown(QFile::encodeName(f.path("sub")).constData(), 65534, 65534), 0);
    }
    f.dialogs->answers = {{true, answer}};
    // The supplementary groups are replaced by the single test group before the drop to nobody, so
    // the save runs as a member of that group. They are restored afterwards.
    if (setUp == "group") {
        gid_t groups[64];
        // Saved so they can be put back after the save.
        const int count = ::getgroups(64, groups);
        QVERIFY(count >= 0);
        QCOMPARE(::setgroups(1, &group), 0);
        {
            Unprivileged asNobody;
            f.run(command);
        }
        QCOMPARE(::setgroups(size_t(count), groups), 0);
    } else {
        f.run(command);
    }

    QVERIFY(f.dialogs->errors.isEmpty());
    QCOMPARE(f.dialogs->confirmations.size(), 1);
    QCOMPARE(readAll(target), expected);
    QCOMPARE(QFile::permissions(target), mode);
    struct stat info {};
    // stat follows a link, so in the link row owner and group are read from the real file.
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    QCOMPARE(info.st_uid, owner);
    QCOMPARE(info.st_gid, group);
    // Only target.bin remains in sub: no temporary is left beside it.
    QCOMPARE(f.files("sub"), QStringList{"target.bin"});
    if (setUp == "link") {
        QVERIFY(QFileInfo(answer).isSymLink());
        QCOMPARE(QFileInfo(answer).symLinkTarget(), target);
    }
}

void TestExports::temporaryReadableByNobodyElse_data() {
    QTest::addColumn<bool>("existing");
    QTest::newRow("private file copied readable by others while written") << true;
    QTest::newRow("new file readable by others before it is complete") << false;
}

// Looked at in the middle of a write, from the signal a full disk raises:
// whatever the save holds open beside the target, other than the target
// itself, is readable and writable by the user alone.
void TestExports::temporaryReadableByNobodyElse() {
    QFETCH(bool, existing);

    Fixture f;
    QVERIFY(f.show());
    // A 64 KiB log, far more than the 4096-byte limit below, so the write is cut off while the
    // save still holds its files open.
    f.form.addLog(QByteArray(64 * 1024, 'x'));
    const QString target = f.path("private.txt");
    if (existing) {
        writeFile(target, "secret");
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    }
    // Zero-initialised: when the target does not exist, stat fails, and the inode is used only in
    // the existing row.
    struct stat old {};
    ::stat(QFile::encodeName(target).constData(), &old);
    const QByteArray folder = QFile::encodeName(f.base);
    QVERIFY(size_t(folder.size()) < sizeof WatchedFolder);
    // Copied into the fixed buffer the handler reads; the size check above keeps the copy inside
    // it.
    std::memcpy(WatchedFolder, folder.constData(), size_t(folder.size()));
    WatchedFolderLength = size_t(folder.size());
    // Reset, so entries from an earlier row are not counted.
    OpenFileCount = 0;
    f.dialogs->answers = {{true, target}};
    // Under umask 022 a file created with default rights would be readable by everyone, so only an
    // explicit 0600 passes the mode check. The old mask is restored afterwards.
    const mode_t mask = ::umask(022); // a new file is readable by all here
    {
        // Its signal runs noteOpenFiles in the middle of the write, while the save's files are
        // still open.
        FileSizeLimit fullDisk(4096, noteOpenFiles);
        QVERIFY(fullDisk.held());
        f.run(SaveToLogAS);
    }
    ::umask(mask);

    QCOMPARE(f.dialogs->errors, QStringList{"Stream write error."});
    // The existing file keeps its bytes. A new name leaves no file at all, which readAll reports
    // with its marker.
    QCOMPARE(readAll(target), existing ? QByteArray("secret") : QByteArray("<unreadable>"));
    int temporaries = 0;
    for (int i = 0; i < OpenFileCount; ++i) {
        // The target's own descriptor, if the save held one, is skipped by its inode.
        if (existing && OpenFiles[i].inode == old.st_ino)
            continue;
        ++temporaries;
        QCOMPARE(OpenFiles[i].mode & 07777, mode_t(0600));
    }
    // Exactly one other regular file was open in the folder at that moment, and it was private to
    // the user.
    QCOMPARE(temporaries, 1);
}

void TestExports::killedSaveLeavesNothing_data() {
    QTest::addColumn<bool>("existing");
    QTest::newRow("killed save over a file leaves its temporary beside it") << true;
    QTest::newRow("killed save of a new name leaves its temporary") << false;
}

// A save killed in the middle of its write (power, SIGKILL), in a child
// process: the old file keeps its bytes, and nothing else is left in the
// folder after the next save, where the file system keeps the attribute
// that marks a temporary as the save's own; where it makes files without a
// name, nothing at all even before it.
void TestExports::killedSaveLeavesNothing() {
    QFETCH(bool, existing);

    Fixture f;
    QVERIFY(f.show());
    const QString target = f.path("chosen.txt");
    if (existing)
        writeFile(target, "old bytes");
    // Runs this same executable with only killedSaveInChild selected, passing the target through
    // the environment.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(KilledSaveTarget), target);
    child.setProcessEnvironment(environment);
    // Merged output, so the child's test log can be shown if it did not crash.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("killedSaveInChild")});
    QVERIFY(child.waitForFinished(60 * 1000));
    // A crash exit means the child died from its own SIGKILL. A normal exit would mean the save
    // finished or the child skipped.
    QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAll().constData());

    const QStringList onlyTarget = existing ? QStringList{"chosen.txt"} : QStringList();
    // With unnamed files the killed save had nothing named to leave, so the folder already holds
    // at most the target.
    if (takesUnnamedFiles(f.base))
        QCOMPARE(f.files(), onlyTarget);
    if (existing)
        QCOMPARE(readAll(target), QByteArray("old bytes"));

    // A new save of the same target after the kill; this is where a stray left by the killed save
    // gets cleaned up.
    f.form.addLog("after the kill");
    f.dialogs->answers = {{true, target}};
    f.run(SaveToLogAS);
    QVERIFY(f.dialogs->errors.isEmpty());
    // Without either, a stray cannot be proven the save's own, and stays.
    if (takesUnnamedFiles(f.base) || takesUserAttributes(f.base))
        QCOMPARE(f.files(), QStringList{"chosen.txt"});
    // The target now holds exactly the current log.
    QCOMPARE(readAll(target), f.form.logView()->bytes());
}

// The child of killedSaveLeavesNothing: the disk "fills up" partway into
// the save, and the signal that brings ends the process on the spot.
void TestExports::killedSaveInChild() {
    // Empty in any ordinary run of the tests.
    const QString target = qEnvironmentVariable(KilledSaveTarget);
    if (target.isEmpty())
        QSKIP("runs in the child of killedSaveLeavesNothing only");
    Fixture f;
    QVERIFY(f.show());
    // A 256 KiB log against a 64 KiB limit makes sure the limit is hit partway through the save's
    // write.
    f.form.addLog(QByteArray(256 * 1024, 'x'));
    f.dialogs->answers = {{true, target}};
    // killSelf runs on the limit's signal and ends the process right there.
    FileSizeLimit fullDisk(64 * 1024, killSelf);
    QVERIFY(fullDisk.held());
    f.run(SaveToLogAS);
    // Reached only if the save returned, meaning no kill happened during the write.
    QFAIL("the save outlived its kill");
}

// Each row gives the file saved, an entry beside it, how that entry is prepared, and whether the
// save must remove it. removed is true in one row only: a regular file with the temporary name for
// the same target, marked with its own inode.
void TestExports::strayTemporariesRemoved_data() {
    QTest::addColumn<QString>("target"); // the file saved
    QTest::addColumn<QString>("name");   // the file beside it
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    // This program's temporary name for log.txt; the rows below vary one part of it at a time.
    const QString ours = QStringLiteral(".log.txt.quorvane-Ab12Cz9Q");
    // What users and other programs keep beside a file, named much as a
    // temporary of a save once was.
    QTest::newRow("user's backup removed") << "d.bin"
                                           << ".d.bin.backup"
                                           << "file" << false;
    QTest::newRow("user's copy removed") << "d.bin"
                                         << ".d.bin.v2copy"
                                         << "file" << false;
    QTest::newRow("user's quarter removed") << "log.txt"
                                            << ".log.txt.2024q1"
                                            << "file" << false;
    QTest::newRow("user's original removed") << "log.txt"
                                             << ".log.txt.ORIGIN"
                                             << "file" << false;
    QTest::newRow("another program's live unlocked temporary removed") << "log.txt"
                                                                       << ".log.txt.Ab12Cz"
                                                                       << "file" << false;
    QTest::newRow("another program's locked temporary removed") << "log.txt"
                                                                << ".log.txt.Ab12Cz"
                                                                << "locked" << false;
    // Named as this program names its temporaries.
    QTest::newRow("stray of a killed save kept forever") << "log.txt" << ours << "marked" << true;
    QTest::newRow("file named like a temporary, unmarked, removed")
        << "log.txt" << ours << "file" << false;
    QTest::newRow("copy of a stray, marked for another file, removed")
        << "log.txt" << ours << "copied" << false;
    QTest::newRow("temporary another save is writing removed")
        << "log.txt" << ours << "marked locked" << false;
    QTest::newRow("another file's stray removed") << "log.txt"
                                                  << ".other.txt.quorvane-Ab12Cz9Q"
                                                  << "marked" << false;
    QTest::newRow("name one letter short removed") << "log.txt"
                                                   << ".log.txt.quorvane-Ab12Cz9"
                                                   << "marked" << false;
    QTest::newRow("name with a mark among the letters removed") << "log.txt"
                                                                << ".log.txt.quorvane-Ab-2Cz9Q"
                                                                << "marked" << false;
    QTest::newRow("folder named like a temporary removed")
        << "log.txt" << ours << "folder" << false;
    QTest::newRow("link named like a temporary removed or followed")
        << "log.txt" << ours << "link" << false;
    QTest::newRow("another user's file named like a temporary removed")
        << "log.txt" << ours << "foreign" << false;
}

// What a save cleans up beside its target: a temporary of its own that a
// save of the same file left when it was killed, proven by its name and by
// the mark it carries for its own inode, and held by no save. Nothing else,
// however like it its name.
void TestExports::strayTemporariesRemoved() {
    QFETCH(QString, target);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);

    Fixture f;
    QVERIFY(f.show());
    const QString stray = f.path(name);
    // A separate file that must never change; the link row points at it.
    writeFile(f.path("elsewhere"), "elsewhere");
    if (kind == "folder")
        QVERIFY(QDir(f.base).mkdir(name));
    else if (kind == "link")
        QVERIFY(QFile::link(f.path("elsewhere"), stray));
    else
        writeFile(stray, "stray");
    if (kind == "foreign") {
        if (::geteuid() != 0)
            QSKIP("only root can set up a file of another user");
        QCOMPARE(::chown(QFile::encodeName(stray).constData(), 65534, 65534), 0);
    }
    // The mark: the attribute, holding the inode number of the file it is on.
    struct stat info {};
    // stat follows a link, so in the link row the mark is taken from, and then written to, the
    // file the link leads to.
    QCOMPARE(::stat(QFile::encodeName(stray).constData(), &info), 0);
    QByteArray mark = QByteArray::number(qulonglong(info.st_ino));
    if (kind == "copied")
        mark = QByteArray::number(qulonglong(info.st_ino) + 1);
    // Plain and locked rows stay unmarked. A file system without user attributes skips the row
    // instead of failing it.
    if (kind != "file" && kind != "locked" &&
        ::setxattr(QFile::encodeName(stray).constData(), "user.quorvane.temporary",
                   mark.constData(), size_t(mark.size()), 0) != 0)
        QSKIP("the file system keeps no extended attributes");
    std::unique_ptr<LockingProcess> writer;
    // Both "locked" and "marked locked" rows have another process hold a write lock on the entry
    // during the save.
    if (kind.endsWith("locked")) {
        writer = std::make_unique<LockingProcess>(stray, F_WRLCK);
        QVERIFY(writer->held());
    }
    f.dialogs->answers = {{true, f.path(target)}};
    f.run(SaveToLogAS);

    QVERIFY(f.dialogs->errors.isEmpty());
    QCOMPARE(readAll(f.path(target)), f.form.logView()->bytes());
    // isSymLink is needed too, because exists() reports false for a link whose target is gone.
    QCOMPARE(QFileInfo(stray).exists() || QFileInfo(stray).isSymLink(), !removed);
    if (!removed && kind != "folder")
        QCOMPARE(readAll(stray), kind == "link" ? QByteArray("elsewhere") : QByteArray("stray"));
    // The file a link points at must not be removed or changed through the link.
    QCOMPARE(readAll(f.path("elsewhere")), QByteArray("elsewhere"));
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
    // Confirming a file in gone moves the working folder there.
    f.run(SaveToLogAS);
    QCOMPARE(QDir::currentPath(), f.path("gone"));
    QVERIFY(QDir(f.path("gone")).removeRecursively());
    // Once its folder is removed, the system can no longer name the working folder, so currentPath
    // comes back empty.
    QVERIFY(QDir::currentPath().isEmpty());

    f.run(command);
    // The error still carries the folder path the working folder had before its removal.
    QCOMPARE(f.dialogs->errors, QStringList{"Cannot create file \"" + f.path("gone/" + name) +
                                            "\". No such file or directory."});
}

// Works without showing the window: sendEvent delivers the locale change directly and it is
// handled before the call returns.
void TestExports::datePatternReadAgainWhenLocaleChanges() {
    Fixture f;
    f.form.exports().setShortDatePattern(QStringLiteral("stale"));
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(&f.form, &change);
    // The pattern read again must match the system's and must not be empty, since the timestamped
    // names are built from it.
    QCOMPARE(f.form.exports().shortDatePattern(), systemShortDatePattern());
    QVERIFY(!f.form.exports().shortDatePattern().isEmpty());
}

void TestExports::confirmationBoxLeavesTheWindowUsable() {
    // Built without a FakeDialogs; the box under test is made directly through QtDialogs below.
    MainWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The box is shown and the call returns at once: nothing waits for it.
    QtDialogs().showConfirmation(QStringLiteral("Saved logs into \"x.txt\" !"),
                                 QStringLiteral("OK"));
    // A QPointer becomes null when the box is destroyed, which the last check waits for.
    QPointer<QMessageBox> box;
    // The box has no parent, so it is found among the top-level widgets; the last visible one
    // wins.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QMessageBox*>(w); found && found->isVisible())
            box = found;
    }
    QVERIFY(box);
    QVERIFY(box->parentWidget() == nullptr);
    QVERIFY(box->windowModality() == Qt::NonModal && !box->isModal());
    // With no modality and no active modal widget, the main window stays enabled and usable while
    // the box is open.
    QVERIFY(QApplication::activeModalWidget() == nullptr && form.isEnabled());
    QCOMPARE(box->windowTitle(), QStringLiteral("OK"));
    QCOMPARE(box->text(), QStringLiteral("Saved logs into \"x.txt\" !"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    // A file's name is anyone's to choose: a tag in it is shown as it is.
    QCOMPARE(box->textFormat(), Qt::PlainText);

    // Closed, it goes away on its own.
    box->button(QMessageBox::Ok)->click();
    // QTRY_VERIFY keeps the event loop running until the pointer is null, which gives any deletion
    // scheduled after closing time to happen.
    QTRY_VERIFY(box.isNull());
}

// Passing argc and argv to qExec lets a function name on the command line choose which test runs,
// as killedSaveLeavesNothing does for its child.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication(app);
    TestExports test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exports.moc"

/*
 * Qt Test cases for the three setting-file readers (URL, headers, body) and for the file-error
 * messages. Each reader takes a path and a field. When the file cannot be opened it returns false
 * and leaves the field untouched; otherwise it fills the field from the file's lines. Fixture
 * writes each row's bytes into a temporary folder and holds fields preset to old values, so each
 * row shows whether a reader replaced or kept them. Further cases cover files locked by a second
 * process, a read failure thrown as runner::FileError and how it ends a whole run, and the mapping
 * from errno values to message text.
 */
#include "runner/FileError.h"
#include "runner/SettingFiles.h"
#include "support/FakeDialogs.h"
#include "support/FileProcesses.h"
#include "support/PostRunFixture.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Lines = QList<QByteArray>;

namespace {

// The readers' paths and the fields they fill, as a run keeps them.
struct Fixture {
    // The temporary folder and every file written into it are removed when the Fixture goes out of
    // scope.
    QTemporaryDir dir;
    QString urlPath, headerPath, bodyPath;
    QByteArray url;
    Lines headers;
    QByteArray body;

    // Each wrapper hands its stored path and its field to the reader, which fills the field in
    // place.
    bool loadUrl() { return runner::loadUrlFile(urlPath, url); }
    bool loadHeaders() { return runner::loadHeaderFile(headerPath, headers); }
    bool loadBody() { return runner::loadBodyFile(bodyPath, body); }

    // Any failed open or short write aborts the test binary through qFatal, so no row runs against
    // a half-written fixture.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write fixture %s", qPrintable(path));
        return path;
    }
};

} // namespace

// The three setting-file readers as a run uses them: a path, and a field
// that keeps what it held when nothing usable is read.
class TestSettingFiles : public QObject {
    Q_OBJECT

private slots:
    void urlFile_data();
    void urlFile();
    void headerFile_data();
    void headerFile();
    void bodyFile_data();
    void bodyFile();
    void unopenableFileKeepsFields_data();
    void unopenableFileKeepsFields();
    void lockedByAnotherProcess_data();
    void lockedByAnotherProcess();
    void readErrorRaisesFileError();
    void errnoGivesTextFileMessage_data();
    void errnoGivesTextFileMessage();
};

void TestSettingFiles::urlFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("url");

    // Lines starting with // are skipped and the CRLF ending is stripped; only the first remaining
    // line becomes the URL.
    QTest::newRow("first setting line taken, later ones not")
        << QByteArray(
               "// local test server\r\nhttp://127.0.0.1:8080/a\r\nhttp://127.0.0.1:8080/b\r\n")
        << QByteArray("http://127.0.0.1:8080/a");
    // ab does not count as a setting line, so nothing is read, yet the call still returns true and
    // the preset URL stays.
    QTest::newRow("no setting line keeps the earlier URL")
        << QByteArray("// nothing here yet\nab\n") << QByteArray("http://earlier/");
    QTest::newRow("empty file keeps the earlier URL")
        << QByteArray() << QByteArray("http://earlier/");
}

void TestSettingFiles::urlFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, url);

    Fixture f;
    // The URL is preset so that rows which read nothing can show it was kept.
    f.url = "http://earlier/";
    f.urlPath = f.write("set_url.txt", bytes);
    QVERIFY(f.loadUrl());
    QCOMPARE(f.url, url);
}

void TestSettingFiles::headerFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Lines>("headers");

    // The short line ab is skipped, and the last line is read even though it has no line ending.
    QTest::newRow("setting lines in order, duplicates kept")
        << QByteArray("// headers\nX-A: 1\nX-A: 1\nab\nX-B: 2")
        << Lines{"X-A: 1", "X-A: 1", "X-B: 2"};
    // Unlike the URL reader, an empty header file clears the list instead of keeping the old
    // entries.
    QTest::newRow("existing empty file empties the list") << QByteArray() << Lines{};
}

void TestSettingFiles::headerFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(Lines, headers);

    Fixture f;
    f.headers = {"Old: 1"};
    f.headerPath = f.write("set_headers.txt", bytes);
    QVERIFY(f.loadHeaders());
    QCOMPARE(f.headers, headers);
}

void TestSettingFiles::bodyFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("body");

    // Each line loses its CRLF or LF and is followed by LF then CR, the last line included.
    QTest::newRow("lines rebuilt with LF CR")
        << QByteArray("a=1\r\nb=2") << QByteArray("a=1\n\rb=2\n\r");
    // In the body every line is kept, including comments, empty lines and short ones such as ab.
    QTest::newRow("short, empty and comment lines count")
        << QByteArray("//c\n\nab\n") << QByteArray("//c\n\r\n\rab\n\r");
    QTest::newRow("empty file empties the body") << QByteArray() << QByteArray();
    QTest::newRow("one empty line gives LF CR") << QByteArray("\n") << QByteArray("\n\r");
    // Several read chunks, with lines cut at chunk borders.
    QTest::newRow("file larger than one read")
        << QByteArray("0123456789abcdef\r\n").repeated(200000)
        << QByteArray("0123456789abcdef\n\r").repeated(200000);
}

void TestSettingFiles::bodyFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, body);

    Fixture f;
    f.body = "old body\n\r";
    f.bodyPath = f.write("set_body.txt", bytes);
    QVERIFY(f.loadBody());
    QCOMPARE(f.body, body);
}

void TestSettingFiles::unopenableFileKeepsFields_data() {
    QTest::addColumn<QString>("name"); // inside the test folder

    QTest::newRow("missing file") << QStringLiteral("missing.txt");
    QTest::newRow("file in a missing folder") << QStringLiteral("nowhere/set.txt");
    QTest::newRow("folder instead of file") << QStringLiteral("folder");
    // Opening a FIFO for reading would wait for a writer forever.
    QTest::newRow("named pipe instead of file") << QStringLiteral("fifo");
}

void TestSettingFiles::unopenableFileKeepsFields() {
    QFETCH(QString, name);

    Fixture f;
    // Both the folder and the FIFO are made for every row, so each row's name finds the kind of
    // entry it expects.
    QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("folder")));
    QCOMPARE(::mkfifo(QFile::encodeName(f.dir.filePath(QStringLiteral("fifo"))).constData(), 0600),
             0);
    const QString path = f.dir.filePath(name);
    f.urlPath = path;
    f.headerPath = path;
    f.bodyPath = path;
    f.url = "http://earlier/";
    f.headers = {"Old: 1"};
    f.body = "old body\n\r";
    // The descriptor count is taken first, to show that failing readers close whatever they
    // opened.
    const qsizetype descriptors = openDescriptors();

    QVERIFY(!f.loadUrl());
    QVERIFY(!f.loadHeaders());
    QVERIFY(!f.loadBody());

    QCOMPARE(f.url, QByteArray("http://earlier/"));
    QCOMPARE(f.headers, Lines{"Old: 1"});
    QCOMPARE(f.body, QByteArray("old body\n\r"));
    QCOMPARE(openDescriptors(), descriptors);
}

void TestSettingFiles::lockedByAnotherProcess_data() {
    QTest::addColumn<short>("lockType");
    QTest::addColumn<bool>("readable");

    // A write lock held elsewhere makes the reader refuse the file and keep the old list; a read
    // lock is shared, so reading succeeds.
    QTest::newRow("file being written is refused") << short(F_WRLCK) << false;
    QTest::newRow("file others read is read too") << short(F_RDLCK) << true;
}

void TestSettingFiles::lockedByAnotherProcess() {
    QFETCH(short, lockType);
    QFETCH(bool, readable);

    Fixture f;
    f.headers = {"Old: 1"};
    f.headerPath = f.write("set_headers.txt", "X-New: 1\n");
    const Lines expected = readable ? Lines{"X-New: 1"} : Lines{"Old: 1"};
    {
        // The lock is held by another process and released when this object is destroyed at the
        // end of the block.
        LockingProcess other(f.headerPath, lockType);
        QVERIFY(other.held());
        QCOMPARE(f.loadHeaders(), readable);
        QCOMPARE(f.headers, expected);
    }
    // Once the other process lets go, the file reads.
    QVERIFY(f.loadHeaders());
    QCOMPARE(f.headers, Lines{"X-New: 1"});
}

void TestSettingFiles::readErrorRaisesFileError() {
    // The process's own memory file opens as a regular file, but reading its
    // first page, which is never mapped, fails with EIO.
    const QString path = QStringLiteral("/proc/self/mem");
    // The test is skipped where the process has no memory file, as on systems without this proc
    // file system.
    if (!QFileInfo(path).isFile())
        QSKIP("no /proc/self/mem here");

    Fixture f;
    f.headers = {"Old: 1"};
    f.headerPath = path;
    const qsizetype descriptors = openDescriptors();
    QString message;
    // A read failure is thrown as FileError rather than returned as false; if nothing is thrown,
    // the message stays empty and the comparison fails.
    try {
        f.loadHeaders();
    } catch (const runner::FileError& error) {
        message = error.message();
    }
    // EIO has no text of its own, so the message uses the generic form with the number.
    QCOMPARE(message, QStringLiteral("I/O error 5"));
    // Unlike a failure to open, a failed read leaves the list emptied rather than keeping the old
    // entries.
    QCOMPARE(f.headers, Lines{}); // nothing was read before the error

    QCOMPARE(openDescriptors(), descriptors);

    // In a run the error ends it with the error box and nothing more: no POST,
    // no line of its own, and the buttons come back.
    PostRunFixture run;
    // The run stops while loading the setting files, so this URL is never contacted.
    run.settings("http://127.0.0.1:1/x");
    run.form.headerPathBox()->setText(path);
    // The run's output is only the setting-file loading line.
    QCOMPARE(run.run(), QByteArray("[CLIENT] Load setting files...\r\n"));
    // The error box shows the same message with a period added.
    QCOMPARE(run.dialogs->errors, QStringList{QStringLiteral("I/O error 5.")});
    // The run ends with the form's buttons enabled again.
    QCOMPARE(run.enabledButtons(), 8);
}

void TestSettingFiles::errnoGivesTextFileMessage_data() {
    QTest::addColumn<QString>("name"); // "@" stands for an existing folder
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");

    // ENOENT gives File not found when the folder part of the path exists, and Invalid filename
    // when it does not.
    QTest::newRow("missing file") << "@/set_url.txt" << ENOENT << QStringLiteral("File not found");
    QTest::newRow("missing file in the working folder")
        << "set_url.txt" << ENOENT << QStringLiteral("File not found");
    QTest::newRow("missing folder is an invalid name, not a missing file")
        << "@/nowhere/set_url.txt" << ENOENT << QStringLiteral("Invalid filename");
    QTest::newRow("missing folder below the working folder")
        << "nowhere/set_url.txt" << ENOENT << QStringLiteral("Invalid filename");
    QTest::newRow("path through a non-folder")
        << "@/x" << ENOTDIR << QStringLiteral("Invalid filename");
    QTest::newRow("name too long") << "@/x" << ENAMETOOLONG << QStringLiteral("Invalid filename");
    // EMFILE and ENFILE, the per-process and system-wide descriptor limits, share one message.
    QTest::newRow("process out of descriptors")
        << "@/x" << EMFILE << QStringLiteral("Too many open files");
    QTest::newRow("system out of descriptors")
        << "@/x" << ENFILE << QStringLiteral("Too many open files");
    // EACCES and EROFS share the access-denied text, and ENOSPC and EDQUOT share Disk full.
    QTest::newRow("no permission") << "@/x" << EACCES << QStringLiteral("File access denied");
    QTest::newRow("read-only file system")
        << "@/x" << EROFS << QStringLiteral("File access denied");
    QTest::newRow("disk full") << "@/x" << ENOSPC << QStringLiteral("Disk full");
    QTest::newRow("quota exceeded") << "@/x" << EDQUOT << QStringLiteral("Disk full");
    QTest::newRow("device error has no message of its own")
        << "@/x" << EIO << QStringLiteral("I/O error %1").arg(EIO);
}

void TestSettingFiles::errnoGivesTextFileMessage() {
    QFETCH(QString, name);
    QFETCH(int, error);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The name is copied first because replace changes the string in place; each @ is replaced by
    // the temporary folder's path.
    QCOMPARE(runner::textFileErrorMessage(QString(name).replace(u'@', dir.path()), error), message);
}

QTEST_MAIN(TestSettingFiles)
#include "tst_settingfiles.moc"

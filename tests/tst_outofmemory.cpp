// Memory that runs out: a BODY file or an answer too large for it, a log
// entry that no longer fits, a log too large to copy as text. Each case runs in a child process of
// its own (this program again) whose address space is limited a little above what it holds once the
// window is up; the child must live, show "Out of memory." in the error box, and go on: the buttons
// come back and the next press works.

#include "app/MainWindow.h"
#include "console/LogView.h"
#include "support/AddressSpace.h"
#include "support/LoopbackServer.h"
#include "support/PostRunFixture.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_SANITIZED 1
#endif
#endif

namespace {

using Fixture = PostRunFixture;

constexpr qint64 MiB = 1024 * 1024;
// What the child may take beyond what it holds when the limit is set; the
// cases are sized against it.
constexpr qint64 Headroom = 192 * MiB;
// A log entry that fits once into the headroom, but not twice.
constexpr qsizetype LargeEntry = 128 * MiB;

const char ChildVariable[] = "QUORVANE_OUT_OF_MEMORY_CHILD";
const QByteArray Ok10 = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
const QByteArray F5Notice =
    "[CLIENT] Printing dump response. (if it contains binary, may not prints all.)\r\n";
const QByteArray Version = "\r\n// VERSION CHECK //\r\nDATE : 2009-07-17\r\nVersion 1.4.1\r\n\r\n";

// From here on the process gets no more address space than it holds, plus
// the headroom.
void limitAddressSpace() {
    ::limitAddressSpace(Headroom);
}

QByteArray serverUrl(const LoopbackServer& server) {
    return "http://127.0.0.1:" + QByteArray::number(server.port()) + "/";
}

QByteArray linesOfText(qsizetype size) {
    QByteArray line = QByteArray("0123456789abcdef").repeated(64);
    line += "\r\n";
    QByteArray text = line.repeated(size / line.size());
    text.append(QByteArray(size - text.size(), 'z'));
    return text;
}

bool waitUntilTakenIn(LogView& view) {
    return QTest::qWaitFor([&] { return !view.isIndexing(); }, 60 * 1000);
}

// Whether `text` ends with the parts, one after the other, read in place: a
// copy of a large log would need the memory the case has just used up.
bool endsWith(QByteArrayView text, const QList<QByteArrayView>& parts) {
    qsizetype at = text.size();
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        const QByteArrayView part = parts[i];
        if (part.size() > at || text.sliced(at - part.size(), part.size()) != part)
            return false;
        at -= part.size();
    }
    return true;
}

// An X server of the test's own, for what only X11 has: a selection that
// Select All fills. Gone with this object.
class OwnXServer {
public:
    OwnXServer() {
        process_.start(QStringLiteral("Xvfb"),
                       {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        // It writes its display number once it takes connections.
        QByteArray number;
        while (!number.endsWith('\n') && process_.waitForReadyRead(30 * 1000))
            number += process_.readAllStandardOutput();
        if (!number.trimmed().isEmpty())
            display_ = ":" + QString::fromLatin1(number.trimmed());
    }
    ~OwnXServer() {
        process_.terminate();
        process_.waitForFinished();
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // Empty when it could not start.
    const QString& display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};

} // namespace

class TestOutOfMemory : public QObject {
    Q_OBJECT

private slots:
    void endsWithTheBoxAndGoesOn_data();
    void endsWithTheBoxAndGoesOn();
    void inChild_data() { endsWithTheBoxAndGoesOn_data(); }
    void inChild();

private:
    void bodyFileTooLarge();
    void answerTooLarge();
    void twoLargeEntries(bool atOnce);
    void copyLargeLog(bool selectAllOnly);
};

void TestOutOfMemory::endsWithTheBoxAndGoesOn_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("platform"); // "" for the one the test runs on
    QTest::newRow("BODY file too large ends the program or the run silently") << "body"
                                                                              << "";
    QTest::newRow("answer too large ends the program or the run silently") << "answer"
                                                                           << "";
    QTest::newRow("second large entry at once queued or ending the program") << "at once"
                                                                             << "";
    QTest::newRow("second large entry afterwards queued or ending the program") << "afterwards"
                                                                                << "";
    QTest::newRow("Copy of a large log ends the program") << "copy"
                                                          << "";
    QTest::newRow("Select All of a large log on X11 ends the program") << "select all"
                                                                       << "xcb";
}

// The parent: runs the case in a child under the limit and reads its verdict.
void TestOutOfMemory::endsWithTheBoxAndGoesOn() {
#ifdef QUORVANE_SANITIZED
    QSKIP("a sanitizer's shadow memory does not fit under an address-space limit");
#endif
    QFETCH(QString, platform);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    std::unique_ptr<OwnXServer> xServer;
    if (platform == "xcb") {
        xServer = std::make_unique<OwnXServer>();
        if (xServer->display().isEmpty())
            QSKIP("no X server of its own can start here (Debian package xvfb)");
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        environment.insert(QStringLiteral("DISPLAY"), xServer->display());
    }
    const ChildEnd child = runRowInChild(QStringLiteral("inChild"), environment, 110 * 1000);
    QVERIFY2(child.ok, child.output.constData());
}

void TestOutOfMemory::inChild() {
    if (!qEnvironmentVariableIsSet(ChildVariable))
        QSKIP("runs in the child of endsWithTheBoxAndGoesOn only");
    QFETCH(QString, name);
    if (name == "body")
        bodyFileTooLarge();
    else if (name == "answer")
        answerTooLarge();
    else if (name == "copy" || name == "select all")
        copyLargeLog(name == "select all");
    else
        twoLargeEntries(name == "at once");
}

void TestOutOfMemory::bodyFileTooLarge() {
    LoopbackServer server({CannedReply::close(Ok10)});
    Fixture f;
    f.settings(serverUrl(server));
    f.setTracing(false);
    // Sparse: it takes no disk, but reading it whole would take 1 GiB.
    QFile body(f.dir.filePath("body.txt"));
    QVERIFY(body.resize(1024 * MiB));
    limitAddressSpace();

    QCOMPARE(f.run(), QByteArray("[CLIENT] Load setting files...\r\n"));
    QCOMPARE(f.dialogs->errors, QStringList{QStringLiteral("Out of memory.")});
    QCOMPARE(f.enabledButtons(), 8);

    f.write("body.txt", "a=1\n");
    const QByteArray log = f.run();
    QVERIFY2(log.endsWith("[CLIENT] dump success ( 10 bytes)\r\n"), log.constData());
    QCOMPARE(f.dialogs->errors.size(), 1);
}

void TestOutOfMemory::answerTooLarge() {
    // The answer has no length and never ends: it stops only when the client
    // lets go of it.
    LoopbackServer server(
        {CannedReply::endless("HTTP/1.0 200 OK\r\n\r\n", QByteArray(64 * 1024, 'x')),
         CannedReply::close(Ok10)});
    Fixture f;
    f.settings(serverUrl(server), "", "a=1\n");
    f.setTracing(false);
    limitAddressSpace();

    QByteArray log = f.run();
    QVERIFY2(log.endsWith("[CLIENT] Processing dump ...\r\n"
                          "[CLIENT] Warnning : dump failed to memory.\r\n"),
             log.constData());
    QCOMPARE(f.dialogs->errors, QStringList{QStringLiteral("Out of memory.")});
    QCOMPARE(f.enabledButtons(), 8);
    QCOMPARE(f.form.dumpSize(), 0);

    log = f.run();
    QVERIFY2(log.endsWith("[CLIENT] dump success ( 10 bytes)\r\n"), log.constData());
    QCOMPARE(f.dialogs->errors.size(), 1);
}

// F5 twice on a held body the log can take once: the second body is dropped
// with the box, whether the first is still being taken in or not, and the
// next entry lands right after what the log holds.
void TestOutOfMemory::twoLargeEntries(bool atOnce) {
    Fixture f;
    const QByteArray body = linesOfText(LargeEntry);
    f.hold("", body);
    LogView& log = *f.form.logView();
    QVERIFY(waitUntilTakenIn(log));
    limitAddressSpace();

    QTest::keyClick(&log, Qt::Key_F5);
    if (atOnce)
        QVERIFY(log.isIndexing());
    else
        QVERIFY(waitUntilTakenIn(log));
    QTest::keyClick(&log, Qt::Key_F5);
    QCOMPARE(f.dialogs->errors, QStringList{QStringLiteral("Out of memory.")});
    // The limit leaves room for one large entry and its index: while the
    // first is still being taken in, even a small one may not fit, so the
    // next entry waits for it, as a person reading the box would.
    QVERIFY(waitUntilTakenIn(log));
    QTest::keyClick(&log, Qt::Key_F2);
    QVERIFY(waitUntilTakenIn(log));

    QCOMPARE(f.dialogs->errors.size(), 1);
    QVERIFY(endsWith(log.bytes(), {F5Notice, body, "\r\n", F5Notice, Version}));
    // The log knows every line of what it holds, down to its last.
    QCOMPARE(log.lineBytes(log.lineCount() - 2), QByteArray());
    QCOMPARE(log.lineBytes(log.lineCount() - 3), QByteArray("Version 1.4.1"));
}

// Copy, and on X11 already Select All, offer the selection to the clipboard
// as text, twice the log's size: on a log that took most of the memory left
// the key ends with the box, and the log, its selection and the clipboard
// stay as they were.
void TestOutOfMemory::copyLargeLog(bool selectAllOnly) {
    Fixture f;
    LogView& log = *f.form.logView();
    const QByteArray start = log.bytes();
    const QByteArray entry = linesOfText(LargeEntry);
    f.form.addLog(entry);
    QVERIFY(waitUntilTakenIn(log));
    const qsizetype size = log.bytes().size();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    if (selectAllOnly)
        QVERIFY(QGuiApplication::clipboard()->supportsSelection());
    limitAddressSpace();

    QTest::keyClick(&log, Qt::Key_A, Qt::ControlModifier);
    if (!selectAllOnly) {
        QCOMPARE(log.anchorPosition(), 0);
        QCOMPARE(log.caretPosition(), size);
        QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(log.anchorPosition(), 0);
        QCOMPARE(log.caretPosition(), size);
    } else {
        QVERIFY(!log.hasSelection());
    }
    QCOMPARE(f.dialogs->errors, QStringList{QStringLiteral("Out of memory.")});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QCOMPARE(log.bytes().size(), size);
    QVERIFY(endsWith(log.bytes(), {start, entry, "\r\n"}));

    // Usable: a key adds its lines, a small part copies.
    QTest::keyClick(&log, Qt::Key_F2);
    QVERIFY(endsWith(log.bytes(), {start, entry, "\r\n", Version}));
    log.setSelection(0, 4);
    QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(log.bytes().first(4)));
    QCOMPARE(f.dialogs->errors.size(), 1);
}

QTEST_MAIN(TestOutOfMemory)
#include "tst_outofmemory.moc"

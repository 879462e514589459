#include "runner/DescriptorWriter.h"
#include "runner/FileError.h"
#include "runner/HeldResponse.h"
#include "runner/OutputFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Targets that are not regular files: a pipe with its reader open (which
// reads only what the test takes), a pipe nobody has opened for reading yet,
// and a terminal whose other side reads only what the test takes.
enum Target { PipeWithReader, PipeWithoutReader, Terminal };

// Larger than a pipe or a terminal holds, so a writer that gets it all out
// waited for the reader.
constexpr qsizetype PayloadSize = 1024 * 1024;
// Four times what a pipe holds: a writer that did not wait gave up before.
constexpr qsizetype TakenBeforeStop = 256 * 1024;

QByteArray payload() {
    QByteArray bytes(PayloadSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A stop as the terminal runner asks for one: a byte into a pipe whose
// reading end the writer watches.
struct StopPipe {
    Descriptor readEnd;
    Descriptor writeEnd;
    StopPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            qFatal("pipe failed");
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
    }
    void ask() {
        const char byte = 1;
        if (::write(writeEnd.fd(), &byte, 1) != 1)
            qFatal("stop failed");
    }
};

// The whole test process ends (and the test fails) should a writer hang.
class Watchdog {
public:
    Watchdog() { ::alarm(60); }
    ~Watchdog() { ::alarm(0); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};

void clearNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

// Reads up to `size` bytes, waiting for them; fewer when the writer went
// away first. Waited for with poll(): a pipe no writer has opened yet reads
// as ended, but polls as empty.
QByteArray readUpTo(int fd, qsizetype size) {
    QByteArray bytes;
    char buffer[65536];
    while (bytes.size() < size) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0 && errno == EINTR)
            continue;
        const ssize_t got =
            ::read(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, size - bytes.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

qsizetype bytesWaiting(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// One target in a folder of its own; `reader` is the side the test reads.
struct TargetFixture {
    QTemporaryDir dir;
    QString path;
    Descriptor reader;
    Descriptor keeper; // a terminal's own side held open, so reading it waits for bytes

    explicit TargetFixture(Target target) {
        if (target == Terminal) {
            reader.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
            if (reader.fd() < 0 || ::grantpt(reader.fd()) != 0 || ::unlockpt(reader.fd()) != 0)
                qFatal("no terminal");
            path = QString::fromLocal8Bit(::ptsname(reader.fd()));
            // Raw: the bytes pass through the terminal unchanged.
            keeper.reset(::open(::ptsname(reader.fd()), O_RDWR | O_NOCTTY | O_CLOEXEC));
            termios settings{};
            if (keeper.fd() < 0 || ::tcgetattr(keeper.fd(), &settings) != 0)
                qFatal("no terminal");
            ::cfmakeraw(&settings);
            ::tcsetattr(keeper.fd(), TCSANOW, &settings);
            return;
        }
        path = dir.filePath(QStringLiteral("target.bin"));
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            qFatal("no pipe");
        if (target == PipeWithReader) {
            reader.reset(
                ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            clearNonBlocking(reader.fd());
        }
    }

    // The reader of a pipe nobody read before: waits for the writer to open it.
    void openReader() {
        reader.reset(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    }
};

// An access list: the owner may read and write, nobody (65534) and the
// group may read, others nothing.
QByteArray accessList() {
    QByteArray list;
    auto add32 = [&](quint32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            list.append(char(value >> shift));
    };
    auto entry = [&](quint16 tag, quint16 permissions, quint32 id) {
        list.append(char(tag)).append(char(tag >> 8));
        list.append(char(permissions)).append(char(permissions >> 8));
        add32(id);
    };
    add32(2);                    // the format's version
    entry(0x01, 6, quint32(-1)); // the owner
    entry(0x02, 4, 65534);       // one named user
    entry(0x04, 4, quint32(-1)); // the group
    entry(0x10, 4, quint32(-1)); // the mask
    entry(0x20, 0, quint32(-1)); // others
    return list;
}

// File capabilities: binding a low port, effective.
QByteArray capabilities() {
    const quint32 words[] = {0x02000001, 1u << 10, 0, 0, 0};
    QByteArray bytes;
    for (quint32 word : words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(char(word >> shift));
    return bytes;
}

QByteArray attribute(const QString& path, const char* name, int* error = nullptr) {
    const QByteArray file = QFile::encodeName(path);
    const ssize_t size = ::getxattr(file.constData(), name, nullptr, 0);
    if (size < 0) {
        if (error)
            *error = errno;
        return {};
    }
    QByteArray value(size, Qt::Uninitialized);
    const ssize_t got = ::getxattr(file.constData(), name, value.data(), size_t(size));
    value.resize(std::max<ssize_t>(got, 0));
    if (error)
        *error = got < 0 ? errno : 0;
    return value;
}

} // namespace

Q_DECLARE_METATYPE(Target)

// The program's file writer on targets that are not regular files, and what
// a replaced file keeps.
class TestOutputFiles : public QObject {
    Q_OBJECT

private slots:
    void windowNeverWaits_data();
    void windowNeverWaits();
    void terminalRunnerWaitsUntilStopped_data();
    void terminalRunnerWaitsUntilStopped();
    void writeAllToWaitsUntilStopped_data();
    void writeAllToWaitsUntilStopped();
    void replacementKeepsExtendedAttributes_data();
    void replacementKeepsExtendedAttributes();
};

void TestOutputFiles::windowNeverWaits_data() {
    QTest::addColumn<Target>("target");
    QTest::addColumn<bool>("header");   // the header dump, a text file, instead of the body dump
    QTest::addColumn<QString>("error"); // %1: the target
    QTest::newRow("pipe its reader never reads hangs the window")
        << PipeWithReader << false << "Cannot create file \"%1\". Operation not supported";
    QTest::newRow("pipe nobody reads hangs the window")
        << PipeWithoutReader << false << "Cannot create file \"%1\". Operation not supported";
    QTest::newRow("header dump to a pipe its reader never reads hangs the window")
        << PipeWithReader << true << "I/O error 95";
    QTest::newRow("terminal nobody reads hangs the window")
        << Terminal << false << "Stream write error";
    QTest::newRow("header dump to a terminal nobody reads hangs the window")
        << Terminal << true << "I/O error 11";
}

// The window's writers (no stop to wait for) on a target that would take
// bytes only if someone read them: an error at once, and a pipe gets no byte.
// Run in a child that an alarm ends should the writer hang.
void TestOutputFiles::windowNeverWaits() {
    QFETCH(Target, target);
    QFETCH(bool, header);
    QFETCH(QString, error);

    TargetFixture f(target);
    const QByteArray bytes = payload();
    int report[2];
    QCOMPARE(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(report[0]);
        ::alarm(20);
        QByteArray message = "no error";
        try {
            if (header)
                runner::writeHeaderDump(f.path, bytes);
            else
                runner::writeBodyDump(f.path, bytes);
        } catch (const runner::FileError& e) {
            message = e.message().toUtf8();
        }
        (void)!::write(report[1], message.constData(), size_t(message.size()));
        ::_exit(0);
    }
    ::close(report[1]);
    const QByteArray message = readUpTo(report[0], 4096);
    ::close(report[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);

    QVERIFY2(WIFEXITED(status), "the writer hung");
    QCOMPARE(QString::fromUtf8(message), QString(error).replace("%1", f.path));
    if (target == PipeWithReader)
        QCOMPARE(bytesWaiting(f.reader.fd()), 0);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(f.path).constData(), &info), 0);
    QVERIFY(!S_ISREG(info.st_mode));
}

void TestOutputFiles::terminalRunnerWaitsUntilStopped_data() {
    QTest::addColumn<Target>("target");
    QTest::addColumn<qsizetype>("taken"); // bytes read before the stop; -1: all, no stop
    QTest::addColumn<QString>("error");   // %1: the target; "" for none
    QTest::newRow("pipe its reader empties slowly cut short")
        << PipeWithReader << qsizetype(-1) << "";
    QTest::newRow("pipe whose reader opens it as the save starts refused")
        << PipeWithoutReader << qsizetype(-1) << "";
    QTest::newRow("terminal that reads slowly cut short") << Terminal << qsizetype(-1) << "";
    QTest::newRow("pipe its reader stops reading never stops")
        << PipeWithReader << TakenBeforeStop << "Stream write error";
    QTest::newRow("pipe whose reader never comes never stops")
        << PipeWithoutReader << qsizetype(0) << "Cannot create file \"%1\". Operation canceled";
    QTest::newRow("terminal nobody reads never stops")
        << Terminal << TakenBeforeStop << "Stream write error";
}

// The terminal runner's writer (given a stop to watch) writes such a target
// in place for as long as it takes, until a stop is asked for.
void TestOutputFiles::terminalRunnerWaitsUntilStopped() {
    QFETCH(Target, target);
    QFETCH(qsizetype, taken);
    QFETCH(QString, error);

    Watchdog watchdog;
    TargetFixture f(target);
    StopPipe stop;
    const QByteArray bytes = payload();
    QString failure;
    int failureError = 0;
    std::thread writer([&] {
        try {
            runner::writeBodyDump(
                f.path, bytes,
                runner::OutputWait{runner::PipePolicy::WaitWithStop, stop.readEnd.fd()});
        } catch (const runner::FileError& e) {
            failure = e.message();
            failureError = e.systemError();
        }
    });
    if (target == PipeWithoutReader && taken != 0)
        f.openReader();
    const QByteArray read =
        taken != 0 ? readUpTo(f.reader.fd(), taken < 0 ? PayloadSize : taken) : QByteArray();
    if (taken >= 0)
        stop.ask();
    writer.join();

    QCOMPARE(failure, QString(error).replace("%1", f.path));
    // Behind the window's fixed words, the stop's own error for the terminal.
    QCOMPARE(failureError, error.isEmpty() ? 0 : ECANCELED);
    if (taken < 0)
        QVERIFY(read == bytes);
    else
        QCOMPARE(read.size(), taken);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(f.path).constData(), &info), 0);
    QVERIFY(!S_ISREG(info.st_mode));
    if (target != Terminal)
        QCOMPARE(
            QDir(f.dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"target.bin"});
}

void TestOutputFiles::writeAllToWaitsUntilStopped_data() {
    QTest::addColumn<bool>("blocking");   // the pipe's writing end in blocking mode
    QTest::addColumn<qsizetype>("taken"); // bytes read before the stop; -1: all, no stop
    QTest::addColumn<int>("result");
    QTest::newRow("blocking pipe loses bytes") << true << qsizetype(-1) << 0;
    QTest::newRow("non-blocking pipe loses bytes") << false << qsizetype(-1) << 0;
    QTest::newRow("blocking pipe left blocked in a write, never stops")
        << true << TakenBeforeStop << int(ECANCELED);
    QTest::newRow("non-blocking pipe never stops") << false << TakenBeforeStop << int(ECANCELED);
    QTest::newRow("stop asked before the first byte ignored")
        << false << qsizetype(0) << int(ECANCELED);
}

// The terminal runner's standard output: every byte, however slowly the
// reader takes them, or ECANCELED once a stop is asked for.
void TestOutputFiles::writeAllToWaitsUntilStopped() {
    QFETCH(bool, blocking);
    QFETCH(qsizetype, taken);
    QFETCH(int, result);

    Watchdog watchdog;
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC | (blocking ? 0 : O_NONBLOCK)), 0);
    Descriptor readEnd(fds[0]);
    Descriptor writeEnd(fds[1]);
    clearNonBlocking(readEnd.fd());
    StopPipe stop;
    if (taken == 0)
        stop.ask();
    const QByteArray bytes = payload();
    int returned = -1;
    std::thread writer(
        [&] { returned = runner::writeAllTo(writeEnd.fd(), bytes, stop.readEnd.fd()); });
    const QByteArray read =
        taken != 0 ? readUpTo(readEnd.fd(), taken < 0 ? PayloadSize : taken) : QByteArray();
    if (taken > 0)
        stop.ask();
    writer.join();

    QCOMPARE(returned, result);
    if (taken < 0)
        QVERIFY(read == bytes);
    else
        QCOMPARE(read.size(), taken);
    if (taken == 0)
        QCOMPARE(bytesWaiting(readEnd.fd()), 0);
    QCOMPARE(::fcntl(writeEnd.fd(), F_GETFL) & O_NONBLOCK, blocking ? 0 : O_NONBLOCK);
}

void TestOutputFiles::replacementKeepsExtendedAttributes_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("kept");
    QTest::newRow("user attribute lost")
        << QByteArray("user.origin") << QByteArray("https://example.org/x") << true;
    QTest::newRow("empty user attribute lost") << QByteArray("user.flag") << QByteArray() << true;
    QTest::newRow("access list lost")
        << QByteArray("system.posix_acl_access") << accessList() << true;
    QTest::newRow("temporary's mark found on the old file passed on")
        << QByteArray("user.quorvane.temporary") << QByteArray("12345") << false;
    QTest::newRow("capabilities kept over new bytes")
        << QByteArray("security.capability") << capabilities() << false;
}

// A replaced file keeps the old one's extended attributes, its access list
// among them, but never this program's own mark or the old bytes'
// capabilities; nothing is left beside it.
void TestOutputFiles::replacementKeepsExtendedAttributes() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(bool, kept);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target.bin"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old bytes");
    old.close();
    QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QByteArray file = QFile::encodeName(target);
    if (::setxattr(file.constData(), name.constData(), value.constData(), size_t(value.size()),
                   0) != 0)
        QSKIP(qPrintable(QStringLiteral("the file system refuses %1: %2")
                             .arg(QString::fromLatin1(name), qt_error_string(errno))));
    const QByteArray stored = attribute(target, name.constData()); // as the system keeps it
    const QFile::Permissions mode = QFile::permissions(target);

    runner::writeBodyDump(target, "new bytes");

    QFile replaced(target);
    QVERIFY(replaced.open(QIODevice::ReadOnly));
    QCOMPARE(replaced.readAll(), QByteArray("new bytes"));
    QCOMPARE(QFile::permissions(target), mode);
    int error = 0;
    const QByteArray now = attribute(target, name.constData(), &error);
    if (kept) {
        QCOMPARE(error, 0);
        QCOMPARE(now, stored);
    } else {
        QCOMPARE(error, ENODATA);
    }
    attribute(target, "user.quorvane.temporary", &error);
    QCOMPARE(error, ENODATA);
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"target.bin"});
}

QTEST_GUILESS_MAIN(TestOutputFiles)

#include "tst_outputfiles.moc"

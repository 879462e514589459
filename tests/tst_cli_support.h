#pragma once

// What the tests of quorvane-run share: the program started as a child
// process with no window system in its environment, its output taken whole,
// and the three setting files of a request written into a folder.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <functional>

namespace clitest {

inline const QString Program = QStringLiteral(QUORVANE_RUN_PROGRAM);

// A hang is a failure, not a wait: no run in these tests comes near it.
constexpr int WatchdogMs = 60 * 1000;

struct CliRun {
    int exitCode = -1; // -1 when a signal ended it
    int signal = 0;    // the signal that ended it
    QByteArray out;
    QByteArray err;
};

// No window system of any kind: the program must not need one.
inline QProcessEnvironment bareEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

inline void startCli(QProcess& process, const QStringList& args,
                     const QString& folder = QString()) {
    process.setProcessEnvironment(bareEnvironment());
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(Program, args);
    if (!process.waitForStarted(-1))
        qFatal("cannot start %s", qPrintable(Program));
}

// Waits for the program's end, killing it past the watchdog.
inline CliRun finishCli(QProcess& process) {
    if (!process.waitForFinished(WatchdogMs)) {
        process.kill();
        process.waitForFinished(-1);
        qWarning("quorvane-run did not end within the watchdog; killed");
    }
    CliRun run;
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    else
        run.signal = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

inline CliRun runCli(const QStringList& args, const QString& folder = QString()) {
    QProcess process;
    startCli(process, args, folder);
    return finishCli(process);
}

// The program started by /bin/sh, which first runs `setup` (a shell
// command such as "exec >&-") and then execs the program with `args`.
inline CliRun runCliAfter(const QString& setup, const QStringList& args, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(bareEnvironment());
    process.start(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"), setup + QStringLiteral("; exec \"$0\" \"$@\""), Program} +
            args);
    if (!process.waitForStarted(-1))
        qFatal("cannot start /bin/sh");
    return finishCli(process);
}

inline QByteArray withPorts(QByteArray text, quint16 port, quint16 dead) {
    return text.replace("%PORT%", QByteArray::number(port))
        .replace("%DEAD%", QByteArray::number(dead));
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(unreadable)";
    return file.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The three setting files of a request in `dir`, under the names the
// program looks for when given no others.
inline void writeRequest(const QDir& dir, quint16 port, const QByteArray& path,
                         const QByteArray& headers = QByteArray(),
                         const QByteArray& body = QByteArray()) {
    if (!dir.exists() && !QDir().mkpath(dir.path()))
        qFatal("cannot make %s", qPrintable(dir.path()));
    writeFile(dir.filePath("set_url.txt"),
              "http://127.0.0.1:" + QByteArray::number(port) + path + "\n");
    writeFile(dir.filePath("set_headers.txt"), headers);
    writeFile(dir.filePath("set_body.txt"), body);
}

// An answer with `fields` (each ending in CR LF) and a Content-Length for `body`.
inline QByteArray reply(int code, const QByteArray& reason, const QByteArray& body,
                        const QByteArray& fields = QByteArray()) {
    return "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason + "\r\n" + fields +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The lines the program wrote to standard error, without their line ends.
inline QList<QByteArray> errLines(const QByteArray& err) {
    QList<QByteArray> lines = err.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The last line the program wrote to standard error, without its line end.
inline QString lastLine(const QByteArray& err) {
    const QList<QByteArray> lines = err.trimmed().split('\n');
    return QString::fromUtf8(lines.last());
}

// The line of standard error that starts with `start`; empty when none does.
inline QByteArray lineStarting(const QByteArray& err, const QByteArray& start) {
    for (const QByteArray& line : errLines(err))
        if (line.startsWith(start))
            return line;
    return QByteArray();
}

inline const QByteArray Ok = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone";

} // namespace clitest

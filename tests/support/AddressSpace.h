#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QtGlobal>

#include <sys/resource.h>

// Running out of memory, made to happen in a test: the address space a
// process takes, a limit a little above it, and the test's row run again in a
// child process, which the limit and what it ends in cannot harm.

// The address space this process takes now, in bytes; 0 when unknown.
inline qint64 addressSpaceInUse() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// From here on the process gets no more address space than it holds, plus
// `headroom` bytes.
inline void limitAddressSpace(qint64 headroom) {
    const qint64 inUse = addressSpaceInUse();
    if (inUse <= 0)
        qFatal("cannot read the address space in use");
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = rlim_t(inUse + headroom);
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        qFatal("cannot limit the address space");
}

// How a child run of a test row ended: `ok` when it exited 0, and what it
// wrote on standard output and error together.
struct ChildEnd {
    bool ok = false;
    QByteArray output;
};

// Runs this test program again for the slot `slot` and the current data row,
// in a child process with `environment` (which tells the child it is one),
// and waits at most `timeoutMs` for it.
inline ChildEnd runRowInChild(const QString& slot, const QProcessEnvironment& environment,
                              int timeoutMs) {
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {slot + QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag())});
    ChildEnd end;
    const bool finished = child.waitForFinished(timeoutMs);
    end.output = child.readAll();
    end.ok = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!finished)
        end.output += "\n(the child did not end in time)";
    return end;
}

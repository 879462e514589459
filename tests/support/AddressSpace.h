#pragma once

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <sys/resource.h>

// Running out of memory, made to happen in a test: the address space a
// process takes, and a limit a little above it.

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

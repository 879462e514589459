#include "runner/FileAttributes.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace runner {

namespace {

// Writing to a file takes its capabilities away; so does writing a new one.
constexpr char CapabilityAttribute[] = "security.capability";

// An attribute's value or a list of names, read whole: its size is asked
// first, and asked again should it grow in between.
template <typename Read> bool readSized(Read read, QByteArray& bytes) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0)
            return false;
        bytes.resize(size);
        const ssize_t got = read(bytes.data(), size_t(size));
        if (got >= 0) {
            bytes.resize(got);
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

} // namespace

bool readAttribute(int fd, const char* name, QByteArray& value) {
    return readSized([&](char* into, size_t size) { return ::fgetxattr(fd, name, into, size); },
                     value);
}

void copyExtendedAttributes(int from, int to, const char* leftOut) {
    QByteArray names;
    if (!readSized([from](char* into, size_t size) { return ::flistxattr(from, into, size); },
                   names))
        return;
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty() || name == leftOut || name == CapabilityAttribute)
            continue;
        QByteArray value;
        if (readAttribute(from, name.constData(), value))
            ::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0);
    }
}

namespace {

// Read, not set and set back: umask() would change it for every thread in
// between.
mode_t readCreationMask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            bool ok = false;
            const uint mask = line.startsWith("Umask:") ? line.mid(6).trimmed().toUInt(&ok, 8) : 0;
            if (ok)
                return mode_t(mask & 0777);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

mode_t fileCreationMask() {
    // The program never changes it: read once, not for every new file.
    static const mode_t mask = readCreationMask();
    return mask;
}

} // namespace runner

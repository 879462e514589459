#include "runner/FileError.h"

#include "runner/WorkingFolder.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace runner {

// The text-file messages are keyed by the classic DOS error codes that users of
// this tool know from its earlier versions; the system's errno is folded onto
// them here, and nowhere else.
QString textFileErrorMessage(const QString& name, int errnoValue) {
    switch (errnoValue) {
    case ENOENT:
        // The folder part as written, checked where the system looks for it.
        if (!QFileInfo(QFileInfo(name).path()).isDir())
            return QStringLiteral("Invalid filename"); // 3: the path was not found
        return QStringLiteral("File not found");       // 2
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: // e.g. a character the file system does not allow in a name
        return QStringLiteral("Invalid filename"); // 3
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Too many open files"); // 4
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return QStringLiteral("File access denied"); // 5
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Disk full"); // 101
    default:
        return QStringLiteral("I/O error %1").arg(errnoValue);
    }
}

QString systemErrorDescription(int errnoValue) {
    QString text = QString::fromLocal8Bit(std::strerror(errnoValue));
    qsizetype end = text.size();
    while (end > 0 && QStringView(u" \t\r\n.").contains(text.at(end - 1)))
        --end;
    text.truncate(end);
    return text;
}

QString cannotCreateFileMessage(const QString& name, int errnoValue) {
    const QString absoluteName =
        QDir::cleanPath(QDir(runner::workingFolder()).absoluteFilePath(name));
    return QStringLiteral("Cannot create file \"%1\". %2")
        .arg(absoluteName, systemErrorDescription(errnoValue));
}

QString streamWriteErrorMessage() {
    return QStringLiteral("Stream write error");
}

} // namespace runner

#include "cli/Terminal.h"

#include "runner/DisplayText.h"
#include "runner/FileError.h"
#include "runner/OutputFiles.h"

#include <QFile>

#include <cerrno>

namespace cli {

QString shownPath(const QString& path) {
    return runner::displayText(QFile::encodeName(path));
}

QString shownMessage(const QString& message) {
    return runner::displayText(QFile::encodeName(message));
}

bool Terminal::writeOut(QByteArrayView bytes) {
    if (outFailed_)
        return false;
    const int error = runner::writeAllTo(outFd_, bytes, stopFd_, runner::StopWhen::Blocked);
    if (error == 0)
        return true;
    outFailed_ = true;
    if (error != ECANCELED)
        say(QStringLiteral("cannot write standard output: ") +
            runner::systemErrorDescription(error));
    return false;
}

void Terminal::say(const QString& line) {
    const QByteArray bytes = "quorvane-run: " + line.toUtf8() + '\n';
    runner::writeAllTo(errFd_, bytes, stopFd_, runner::StopWhen::Blocked);
}

void Terminal::quote(const QString& line) {
    const QByteArray bytes = "  | " + line.toUtf8() + '\n';
    runner::writeAllTo(errFd_, bytes, stopFd_, runner::StopWhen::Blocked);
}

} // namespace cli

#include "runner/WorkingFolder.h"

#include <QDir>

namespace runner {

namespace {

// Touched only from the GUI thread, which runs every command.
QString& lastKnownFolder() {
    static QString folder;
    return folder;
}

} // namespace

void noteWorkingFolder() {
    const QString now = QDir::currentPath();
    if (!now.isEmpty())
        lastKnownFolder() = now;
}

QString workingFolder() {
    noteWorkingFolder();
    return lastKnownFolder();
}

bool enterWorkingFolder(const QString& folder) {
    if (!QDir::setCurrent(folder))
        return false;
    noteWorkingFolder();
    return true;
}

} // namespace runner

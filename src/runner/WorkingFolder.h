#pragma once

#include <QString>

namespace runner {

// The process's working folder, as the program last knew it. Once the folder
// has been removed the system no longer names it (QDir::currentPath() comes
// back empty), yet a file named without a folder is still meant to go there,
// and messages about it should still say where that was.

// Notes the working folder as it is now; called at start.
void noteWorkingFolder();

// The working folder now, or the one last noted when the system cannot name it.
QString workingFolder();

// Makes `folder` the working folder and notes it. False, with nothing
// changed, when it cannot be entered.
bool enterWorkingFolder(const QString& folder);

} // namespace runner

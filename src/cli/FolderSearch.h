#pragma once

#include "runner/DisplayText.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace cli {

// The setting files of a request folder, under the names the run looks for
// when given no others: a folder holding the first is a request folder.
inline constexpr const char* SettingFileNames[] = {"set_url.txt", "set_headers.txt",
                                                   "set_body.txt"};

// What --recursive found in the folders given.
struct FolderSearch {
    // The request folders (those holding set_url.txt) in the order they run:
    // each folder given in turn, depth first, a folder before what it holds,
    // the entries of a folder in the byte order of their names. A request
    // folder reached again (two folders given that overlap) is listed once,
    // where it was first reached.
    QStringList requestFolders;
    // For each of requestFolders, the folder given it was found in.
    QStringList givenFolders;
    // The links passed over, each a line of shown text: a folder given is
    // followed when it is a link, but no link below it is, so a search stays
    // in the tree it was given.
    QList<runner::ShownText> notes;
    // What keeps the search from being whole, each a line of shown text: a
    // folder that cannot be listed or entered, a request folder whose path
    // cannot be named to the run, a folder given that holds no request.
    QList<runner::ShownText> errors;
};

// Searches each of `given` ("" for the working folder). Entries whose names
// begin with a dot are passed over, as are the three setting files and the
// expect.txt of a request folder when they are links: the run reads them as
// it would without --recursive.
FolderSearch searchFolders(const QStringList& given);

} // namespace cli

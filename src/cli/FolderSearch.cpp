#include "cli/FolderSearch.h"

#include "runner/DisplayText.h"
#include "runner/Expectations.h"
#include "runner/FileError.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace cli {

namespace {

using runner::ShownText;

// A folder as the file system knows it: device and inode.
using FolderId = std::pair<quint64, quint64>;

FolderId idOf(const struct stat& info) {
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

// Paths are walked as bytes: a name need not be valid text.
QByteArray joined(const QByteArray& folder, const QByteArray& name) {
    if (folder == ".")
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

ShownText shown(const QByteArray& path) {
    return runner::displayText(path);
}

// A file the request reads as it is, a link or not.
bool isRequestFile(const char* name) {
    for (const char* setting : SettingFileNames)
        if (std::strcmp(name, setting) == 0)
            return true;
    return std::strcmp(name, runner::ExpectationsFileName) == 0;
}

void addOnce(QList<ShownText>& lines, const ShownText& line) {
    if (!lines.contains(line))
        lines.append(line);
}

class Search {
public:
    explicit Search(FolderSearch& result) : result_(result) {}

    void searchGiven(const QString& given) {
        const QByteArray path = given.isEmpty() ? QByteArrayLiteral(".") : QFile::encodeName(given);
        requestsHere_ = 0;
        failedHere_ = false;
        searched_.clear();
        // The folder given is followed when it is a link, as find -H does.
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            fail(path, errno);
        else
            searchFolder(fd, path);
        // Requests already found through another folder given count here:
        // that folder holds them all the same.
        if (requestsHere_ == 0 && !failedHere_)
            addOnce(result_.errors,
                    ShownText::ours("no request folder (one holding set_url.txt) in ") +
                        shown(path));
    }

private:
    void fail(const QByteArray& path, int error) {
        failedHere_ = true;
        addOnce(result_.errors, ShownText::ours("cannot search ") + shown(path) +
                                    ShownText::ours(": ") +
                                    shown(runner::systemErrorDescription(error).toUtf8()));
    }

    void foundRequest(const QByteArray& path, const FolderId& id) {
        ++requestsHere_;
        if (listed_.contains(id))
            return;
        listed_.insert(id);
        // The run names its files as text; a path that does not come back
        // from text as the same bytes would read some other folder, or none.
        const QString name = QFile::decodeName(path);
        if (QFile::encodeName(name) != path) {
            failedHere_ = true;
            addOnce(result_.errors, ShownText::ours("cannot run ") + shown(path) +
                                        ShownText::ours(": the path is not valid UTF-8"));
            return;
        }
        result_.requestFolders.append(name);
    }

    // Searches the open folder `fd`, and closes it.
    void searchFolder(int fd, const QByteArray& path) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            fail(path, errno);
            ::close(fd);
            return;
        }
        // Only a folder mounted again below itself comes back here, since no
        // link is followed.
        const FolderId id = idOf(info);
        if (searched_.contains(id)) {
            ::close(fd);
            return;
        }
        searched_.insert(id);
        // A folder that can be listed but not entered fails here.
        struct stat url {};
        const bool isRequest = ::fstatat(fd, SettingFileNames[0], &url, AT_SYMLINK_NOFOLLOW) == 0;
        if (!isRequest && errno != ENOENT) {
            fail(path, errno);
            ::close(fd);
            return;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            fail(path, errno);
            ::close(fd);
            return;
        }
        if (isRequest)
            foundRequest(path, id);

        struct Entry {
            QByteArray name;
            bool link;
        };
        QList<Entry> entries;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0)
                    fail(path, errno);
                break;
            }
            if (entry->d_name[0] == '.')
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat entryInfo {};
                if (::fstatat(::dirfd(dir), entry->d_name, &entryInfo, AT_SYMLINK_NOFOLLOW) != 0) {
                    fail(joined(path, entry->d_name), errno);
                    continue;
                }
                type = S_ISLNK(entryInfo.st_mode)   ? DT_LNK
                       : S_ISDIR(entryInfo.st_mode) ? DT_DIR
                                                    : DT_REG;
            }
            // A request's own files are read as they are, links or not.
            if (type == DT_LNK && !(isRequest && isRequestFile(entry->d_name)))
                entries.append({QByteArray(entry->d_name), true});
            else if (type == DT_DIR)
                entries.append({QByteArray(entry->d_name), false});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const Entry& entry : entries) {
            const QByteArray entryPath = joined(path, entry.name);
            if (entry.link) {
                addOnce(result_.notes, ShownText::ours("passed over the link ") + shown(entryPath) +
                                           ShownText::ours(" (links below a folder given are "
                                                           "not followed)"));
                continue;
            }
            // O_NOFOLLOW: a folder swapped for a link since the listing is
            // not followed either.
            const int child = ::openat(::dirfd(dir), entry.name.constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                fail(entryPath, errno);
            else
                searchFolder(child, entryPath);
        }
        ::closedir(dir);
    }

    FolderSearch& result_;
    QSet<FolderId> listed_;   // request folders listed, over all folders given
    QSet<FolderId> searched_; // folders searched within the folder given
    int requestsHere_ = 0;
    bool failedHere_ = false;
};

} // namespace

FolderSearch searchFolders(const QStringList& given) {
    FolderSearch result;
    Search search(result);
    for (const QString& folder : given) {
        search.searchGiven(folder);
        while (result.givenFolders.size() < result.requestFolders.size())
            result.givenFolders.append(folder);
    }
    return result;
}

} // namespace cli

#include "cli/Preflight.h"

#include "cli/OutputKinds.h"
#include "cli/Terminal.h"
#include "runner/FileError.h"
#include "runner/SettingFiles.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace cli {

namespace {

// What a file is to these checks: the device and inode of one that exists,
// or the real folder and name of one still to be made.
struct Identity {
    bool exists = false;
    bool discards = false; // the null device
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray newPath;

    QByteArray key() const {
        if (!exists)
            return 'n' + newPath;
        return 'i' + QByteArray::number(quint64(device)) + ':' + QByteArray::number(quint64(inode));
    }
    void take(const struct stat& info) {
        exists = true;
        device = info.st_dev;
        inode = info.st_ino;
        discards = S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
    }
};

ShownText reason(int error) {
    return shownText(runner::systemErrorDescription(error));
}

// The path of `path`'s folder, and its last part.
std::pair<QByteArray, QByteArray> splitPath(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {QByteArrayLiteral("."), path};
    return {slash == 0 ? QByteArrayLiteral("/") : path.left(slash), path.mid(slash + 1)};
}

QByteArray realPath(const QByteArray& path) {
    char* real = ::realpath(path.constData(), nullptr);
    if (!real)
        return QByteArray();
    QByteArray result(real);
    std::free(real);
    return result;
}

// A link that leads nowhere is followed and its file made where it leads:
// the name that will be made, through every such link.
QByteArray danglingEnd(QByteArray path) {
    for (int step = 0; step < 40; ++step) {
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t size = ::readlink(path.constData(), target, sizeof target);
        if (size <= 0)
            return path;
        QByteArray next(target, size);
        if (!next.startsWith('/'))
            next = splitPath(path).first + '/' + next;
        path = next;
    }
    return path;
}

int folderWritable(const QByteArray& folder) {
    struct stat info {};
    if (::stat(folder.constData(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    return ::access(folder.constData(), W_OK | X_OK) == 0 ? 0 : errno;
}

// What the checks learn of a folder, asked of the system once: with an
// output folder, every request's outputs are new files in the same one.
class Folders {
public:
    int writable(const QByteArray& folder) {
        const auto found = writable_.constFind(folder);
        return found != writable_.constEnd() ? *found
                                             : *writable_.insert(folder, folderWritable(folder));
    }
    QByteArray real(const QByteArray& folder) {
        const auto found = real_.constFind(folder);
        return found != real_.constEnd() ? *found : *real_.insert(folder, realPath(folder));
    }

private:
    QHash<QByteArray, int> writable_;
    QHash<QByteArray, QByteArray> real_;
};

// 0 when the output can be written as the writer will write it.
int checkOutput(const QString& path, Identity& identity, Folders& folders) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) == 0) {
        identity.take(info);
        if (S_ISDIR(info.st_mode))
            return EISDIR;
        // A regular file is replaced by a new one made in its real folder;
        // anything else is written in place.
        if (S_ISREG(info.st_mode))
            return folders.writable(splitPath(realPath(name)).first);
        return ::access(name.constData(), W_OK) == 0 ? 0 : errno;
    }
    if (errno != ENOENT)
        return errno;
    const auto [folder, leaf] = splitPath(danglingEnd(name));
    if (leaf.isEmpty())
        return EISDIR;
    if (const int error = folders.writable(folder))
        return error;
    identity.newPath = folders.real(folder) + '/' + leaf;
    return 0;
}

// Empty when the setting file is a regular file this process may read; else
// why not. What is no regular file (a folder, a pipe, a device, a socket) is
// named from what it is: a pipe's reader would wait on a writer, a device
// never ends, a socket does not open at all. Nothing is opened here: the run
// opens each file once, when it reads it, and looks again at what it opened.
ShownText checkInput(const QString& path, uid_t self, Identity& identity) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return reason(errno);
    if (const QString why = runner::notSettingFileReason(info.st_mode); !why.isEmpty())
        return shownText(why);
    // Read permission as an open would meet it. For the file's owner its
    // owner bits are the whole answer (no access list applies to the owner);
    // anyone else asks the system, with the effective ids, groups and lists.
    const bool ownerReads = info.st_uid == self && (info.st_mode & S_IRUSR);
    if (!ownerReads && ::faccessat(AT_FDCWD, name.constData(), R_OK, AT_EACCESS) != 0)
        return reason(errno);
    identity.take(info);
    return ShownText();
}

// Standard error, when it is a regular file, as an output's claim: an output
// naming that file would replace it, and every line said on standard error
// from then on would go to the old file, gone. A terminal, a pipe or a
// device there is written in place, beside those lines, and loses none.
void claimStandardError(QHash<QByteArray, ShownText>& claims) {
    struct stat standardError {};
    if (::fstat(STDERR_FILENO, &standardError) != 0 || !S_ISREG(standardError.st_mode))
        return;
    Identity identity;
    identity.take(standardError);
    // Standard output on the same file claimed it first.
    if (!claims.contains(identity.key()))
        claims.insert(identity.key(), ShownText::ours("standard error"));
}

// Lines without repeats, in the order they were found.
class Findings {
public:
    void add(const ShownText& line) {
        if (!lines_.contains(line))
            lines_.append(line);
    }
    const QList<ShownText>& lines() const { return lines_; }

private:
    QList<ShownText> lines_;
};

} // namespace

QList<ShownText> checkBeforeSending(const RunOptions& options, const QList<RequestPlan>& requests) {
    Findings findings;

    // Only an output can write over a setting file: without one, the
    // setting files' identities are not kept.
    bool anyOutput = !options.junitPath.isEmpty();
    for (const RequestPlan& request : requests)
        for (const OutputPlan& output : request.outputs)
            anyOutput = anyOutput || !output.path.isEmpty();
    QHash<QByteArray, QString> settingFiles; // identity -> path
    QSet<QString> inputsSeen;
    inputsSeen.reserve(requests.size() * 3);
    if (anyOutput)
        settingFiles.reserve(requests.size() * 3);
    const uid_t self = ::geteuid();
    for (const RequestPlan& request : requests) {
        for (const QString& path : {request.urlPath, request.headerPath, request.bodyPath}) {
            if (inputsSeen.contains(path))
                continue;
            inputsSeen.insert(path);
            Identity identity;
            if (const ShownText why = checkInput(path, self, identity); !why.isEmpty()) {
                // One line per request: a folder that is not there lacks all three.
                findings.add(ShownText::ours("cannot read ") + shownText(path) +
                             ShownText::ours(": ") + why);
                break;
            }
            if (anyOutput)
                settingFiles.insert(identity.key(), path);
        }
    }

    // Folders that take one file per request: each is said once.
    QStringList outputFolders;
    if (!options.outFolder.isEmpty())
        outputFolders.append(options.outFolder);
    if (options.severalRequests())
        for (const OutputKindInfo& kind : outputKinds())
            if (!(options.*(kind.path)).isEmpty())
                outputFolders.append(options.*(kind.path));
    bool foldersOk = true;
    for (const QString& folder : outputFolders) {
        if (const int error = folderWritable(QFile::encodeName(folder))) {
            findings.add(ShownText::ours("cannot write in ") + shownText(folder) +
                         ShownText::ours(": ") + reason(error));
            foldersOk = false;
        }
    }
    if (!foldersOk)
        return findings.lines();

    // Each file claimed by one output; the first claim names it.
    QHash<QByteArray, ShownText> claims;
    struct stat standardOutput {};
    if (::fstat(STDOUT_FILENO, &standardOutput) == 0) {
        Identity identity;
        identity.take(standardOutput);
        if (!identity.discards)
            claims.insert(identity.key(), logOnStandardOutput(options)
                                              ? ShownText::ours("standard output (the log)")
                                              : ShownText::ours("standard output"));
    }
    claimStandardError(claims);
    Folders folders;
    auto claim = [&](const QString& path, const ShownText& what) {
        if (path.isEmpty() || path == StandardOutputName)
            return;
        Identity identity;
        if (const int error = checkOutput(path, identity, folders)) {
            findings.add(ShownText::ours("cannot write ") + shownText(path) +
                         ShownText::ours(": ") + reason(error));
            return;
        }
        if (identity.discards)
            return;
        const QByteArray key = identity.key();
        if (settingFiles.contains(key)) {
            findings.add(what + ShownText::ours(" would write over the setting file ") +
                         shownText(settingFiles.value(key)));
            return;
        }
        const auto earlier = claims.constFind(key);
        if (earlier != claims.constEnd()) {
            findings.add(*earlier + ShownText::ours(" and ") + what +
                         ShownText::ours(" are the same file: ") + shownText(path));
            return;
        }
        claims.insert(key, what);
    };
    for (const RequestPlan& request : requests) {
        for (const OutputPlan& output : request.outputs) {
            if (output.path.isEmpty())
                continue;
            const ShownText what =
                options.severalRequests()
                    ? shownText(output.option) + ShownText::ours(" of ") + shownText(request.name)
                    : shownText(output.option);
            claim(output.path, what);
        }
    }
    claim(options.junitPath, ShownText::ours("--report-junit"));
    return findings.lines();
}

} // namespace cli

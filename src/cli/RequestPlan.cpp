#include "cli/RequestPlan.h"

#include "cli/Terminal.h"
#include "runner/FileError.h"
#include "runner/WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace cli {

namespace {

const char* const SettingNames[] = {"set_url.txt", "set_headers.txt", "set_body.txt"};

QString joined(const QString& folder, const QString& name) {
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

// The options that name each kind's output.
struct KindOption {
    OutputKind kind;
    const char* name;
    QString RunOptions::*field;
};
const KindOption KindOptions[] = {
    {OutputKind::Body, "--dump", &RunOptions::dumpPath},
    {OutputKind::Header, "--header-dump", &RunOptions::headerDumpPath},
    {OutputKind::Log, "--log", &RunOptions::logPath},
    {OutputKind::FailedAnswer, "--error-dump", &RunOptions::errorDumpPath},
};

QString cleanName(const QString& folder) {
    return folder.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(folder);
}

RequestPlan requestAt(const RunOptions& options, const QString& folder, const QString& given) {
    RequestPlan request;
    request.name = cleanName(folder);
    request.givenFolder = cleanName(given);
    auto setting = [&](const QString& named, const char* standard) {
        return named.isEmpty() ? joined(folder, QLatin1String(standard)) : named;
    };
    request.urlPath = setting(options.urlPath, SettingNames[0]);
    request.headerPath = setting(options.headerPath, SettingNames[1]);
    request.bodyPath = setting(options.bodyPath, SettingNames[2]);
    const QString ownName = outputNameOf(folder);
    for (const KindOption& kind : KindOptions) {
        const QString& named = options.*(kind.field);
        OutputPlan& output = request.outputs[size_t(kind.kind)];
        if (!named.isEmpty()) {
            output.option = QLatin1String(kind.name);
            output.path = options.perRequestOutputs()
                              ? QDir(named).filePath(ownName + outputExtension(kind.kind))
                              : named;
        } else if (!options.outFolder.isEmpty()) {
            output.option = QStringLiteral("--out");
            output.path = QDir(options.outFolder).filePath(ownName + outputExtension(kind.kind));
        }
    }
    return request;
}

bool isRequestFolder(const QString& folder) {
    struct stat info {};
    return ::lstat(QFile::encodeName(joined(folder, QLatin1String(SettingNames[0]))).constData(),
                   &info) == 0;
}

// Depth first, a folder before what it holds, each folder's subfolders in
// the byte order of their names: the order a sorted listing of the paths
// shows. A folder reached again through a link is not searched twice.
void search(const QString& folder, QSet<QString>& seen, QStringList& found) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || seen.contains(canonical))
        return;
    seen.insert(canonical);
    if (isRequestFolder(folder))
        found.append(folder);
    QStringList subfolders =
        QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::sort(subfolders.begin(), subfolders.end(), [](const QString& a, const QString& b) {
        return QFile::encodeName(a) < QFile::encodeName(b);
    });
    for (const QString& name : subfolders)
        search(joined(folder, name), seen, found);
}

} // namespace

QString outputExtension(OutputKind kind) {
    switch (kind) {
    case OutputKind::Body:
        return QStringLiteral(".body");
    case OutputKind::Header:
        return QStringLiteral(".header");
    case OutputKind::Log:
        return QStringLiteral(".log");
    case OutputKind::FailedAnswer:
        return QStringLiteral(".error");
    }
    return QString();
}

QString outputNameOf(const QString& folder) {
    const QString here = QDir::cleanPath(runner::workingFolder());
    const QString path = QDir::cleanPath(
        QDir(here).absoluteFilePath(folder.isEmpty() ? QStringLiteral(".") : folder));
    QString name;
    if (path == here)
        name = QFileInfo(here).fileName();
    else if (here == QLatin1String("/"))
        name = path.mid(1);
    else if (path.startsWith(here + QLatin1Char('/')))
        name = path.mid(here.size() + 1);
    else
        name = path.mid(1);
    if (name.isEmpty())
        name = QStringLiteral("root");
    return name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

Plan planRequests(const RunOptions& options) {
    Plan plan;
    const QStringList given = options.folders.isEmpty() ? QStringList{QString()} : options.folders;
    QStringList folders;
    QStringList givenFolders; // the folder given for each found
    if (!options.recursive) {
        folders = given;
        givenFolders = given;
    } else {
        QSet<QString> seen;
        for (const QString& top : given) {
            const QString folder = top.isEmpty() ? QStringLiteral(".") : top;
            struct stat info {};
            int error = 0;
            if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
                error = errno;
            else if (!S_ISDIR(info.st_mode))
                error = ENOTDIR;
            if (error != 0) {
                plan.errors.append(QStringLiteral("cannot search ") + shownPath(folder) +
                                   QStringLiteral(": ") + runner::systemErrorDescription(error));
                continue;
            }
            const qsizetype before = folders.size();
            search(folder, seen, folders);
            if (folders.size() == before)
                plan.errors.append(QStringLiteral("no request folder (one holding set_url.txt) "
                                                  "in ") +
                                   shownPath(folder));
            while (givenFolders.size() < folders.size())
                givenFolders.append(folder);
        }
    }
    for (qsizetype i = 0; i < folders.size(); ++i)
        plan.requests.append(requestAt(options, folders[i], givenFolders[i]));
    return plan;
}

} // namespace cli

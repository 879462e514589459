/*
 * Turns the command line into the list of requests to run. Each named folder, or the working
 * folder when none is named, becomes a RequestPlan with its three setting files and the
 * destination of each output. With --recursive, a folder search supplies the request folders, the
 * given folder for each, and the notes and errors. outputNameOf derives each request's own file
 * name when outputs go into a folder.
 */
#include "cli/RequestPlan.h"

#include "cli/FolderSearch.h"
#include "runner/WorkingFolder.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace cli {

namespace {

// An empty folder stands for the working folder, so the name alone is a relative path there.
QString joined(const QString& folder, const QString& name) {
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

// cleanPath turns "./a//b/" into "a/b".
QString cleanName(const QString& folder) {
    return folder.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(folder);
}

RequestPlan requestAt(const RunOptions& options, const QString& folder, const QString& given,
                      const QString& here) {
    RequestPlan request;
    request.name = cleanName(folder);
    request.givenFolder = cleanName(given);
    // A setting file named by an option is used for every request; otherwise the standard name is
    // taken inside the folder.
    auto setting = [&](const QString& named, const char* standard) {
        return named.isEmpty() ? joined(folder, QLatin1String(standard)) : named;
    };
    request.urlPath = setting(options.urlPath, SettingFileNames[0]);
    request.headerPath = setting(options.headerPath, SettingFileNames[1]);
    request.bodyPath = setting(options.bodyPath, SettingFileNames[2]);
    const QString ownName = outputNameOf(folder, here);
    for (const OutputKindInfo& kind : outputKinds()) {
        // kind.path points to the RunOptions member holding this kind's option.
        const QString& named = options.*(kind.path);
        const QString ownFile = ownName + QLatin1String(kind.extension);
        OutputPlan& output = request.outputs[size_t(kind.kind)];
        if (!named.isEmpty()) {
            output.option = QLatin1String(kind.option);
            // With several requests a named output is a folder: --dump out for folder a/b gives
            // "out/a_b" plus the kind's extension.
            output.path = options.severalRequests() ? QDir(named).filePath(ownFile) : named;
        } else if (!options.outFolder.isEmpty()) {
            output.option = QStringLiteral("--out");
            output.path = QDir(options.outFolder).filePath(ownFile);
        }
    }
    return request;
}

} // namespace

QString outputNameOf(const QString& folder, const QString& workingFolder) {
    const QString here = QDir::cleanPath(workingFolder);
    const QString path = QDir::cleanPath(
        QDir(here).absoluteFilePath(folder.isEmpty() ? QStringLiteral(".") : folder));
    QString name;
    // For example, with here "/home/u/proj", "requests/login" becomes "requests/login", while
    // "/tmp/x" becomes "tmp/x". A root "here" is handled separately because here + "/" would be
    // "//".
    if (path == here)
        name = QFileInfo(here).fileName();
    else if (here == QLatin1String("/"))
        name = path.mid(1);
    else if (path.startsWith(here + QLatin1Char('/')))
        name = path.mid(here.size() + 1);
    else
        name = path.mid(1);
    // The name is empty for the root folder itself.
    if (name.isEmpty())
        name = QStringLiteral("root");
    return name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

Plan planRequests(const RunOptions& options) {
    Plan plan;
    // With no folders given, one request runs in the working folder.
    const QStringList given = options.folders.isEmpty() ? QStringList{QString()} : options.folders;
    QStringList folders = given;
    QStringList givenFolders = given; // the folder given for each request
    if (options.recursive) {
        FolderSearch search = searchFolders(given);
        folders = std::move(search.requestFolders);
        givenFolders = std::move(search.givenFolders);
        plan.notes = std::move(search.notes);
        plan.errors = std::move(search.errors);
    }
    // Asked of the system once, not for every request.
    const QString here = runner::workingFolder();
    for (qsizetype i = 0; i < folders.size(); ++i)
        plan.requests.append(requestAt(options, folders[i], givenFolders[i], here));
    return plan;
}

} // namespace cli

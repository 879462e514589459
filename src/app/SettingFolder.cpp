#include "app/SettingFolder.h"

#include "runner/FileError.h"
#include "runner/WorkingFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <utility>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The samples, as the path boxes name them.
const char* const SettingFileNames[] = {"set_url.txt", "set_headers.txt", "set_body.txt"};

// Where an install keeps the samples, from the program's folder: the program
// is <prefix>/lib/quorvane/quorvane, the samples, the same for every
// architecture, are in <prefix>/share/quorvane (cmake/Install.cmake). A build
// keeps them beside the program instead.
constexpr char InstalledSamplesFromProgram[] = "../../share/quorvane";

bool mayWriteIn(const QString& folder) {
    // Asks the system for this user (access(2)), so root counts as able to
    // write wherever the file system allows.
    return QFileInfo(folder).isWritable();
}

QString withSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Makes `folder` and each parent it lacks, from the top down, asking
// `writable` first of the folder each one goes into. Returns 0, or the
// system's error number for the first that cannot be made: ENOTDIR for a
// file that stands where a folder should be.
int makeFolder(const QString& folder, const SettingFolder::WritableCheck& writable) {
    QStringList missing;
    QString at = QDir::cleanPath(folder);
    for (QFileInfo info(at); !info.exists(); info = QFileInfo(at)) {
        missing.prepend(at);
        at = info.path();
    }
    if (!QFileInfo(at).isDir())
        return ENOTDIR;
    for (const QString& made : std::as_const(missing)) {
        if (!writable(withSlash(QFileInfo(made).path())))
            return EACCES;
        if (::mkdir(QFile::encodeName(made).constData(), 0777) != 0)
            return errno;
    }
    return 0;
}

// The samples a folder could not be given, with the reason for the first.
struct Unseeded {
    QStringList names;
    QString reason; // empty when no sample folder has them
};

// Copies a sample, from the first of the sample folders that has it, only
// where no file of its name exists; QFile::copy never replaces one. The copy
// is the user's, so it is made writable for them even when the installed
// sample is not.
Unseeded seedFrom(const QStringList& sampleFolders, const QString& folder) {
    Unseeded unseeded;
    for (const char* name : SettingFileNames) {
        const QString target = folder + QLatin1String(name);
        if (QFileInfo::exists(target))
            continue;
        bool copied = false;
        QString failure;
        for (const QString& samples : sampleFolders) {
            QFile sample(samples + QLatin1String(name));
            if (!sample.exists())
                continue;
            copied = sample.copy(target);
            if (copied) {
                QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner |
                                                  QFile::ReadOwner);
                break;
            }
            if (failure.isEmpty())
                failure = sample.errorString();
        }
        if (copied)
            continue;
        unseeded.names << QLatin1String(name);
        if (unseeded.reason.isEmpty())
            unseeded.reason = failure;
    }
    return unseeded;
}

// The first of the sample folders that holds any sample, or empty.
QString folderWithSamples(const QStringList& sampleFolders) {
    for (const QString& samples : sampleFolders)
        for (const char* name : SettingFileNames)
            if (QFileInfo::exists(samples + QLatin1String(name)))
                return samples;
    return {};
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString passwordDatabaseHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}

} // namespace

SettingFolder::SettingFolder(QString programDir, QString userDir, WritableCheck writable)
    : programDir_(std::move(programDir)), userDir_(std::move(userDir)),
      writable_(writable ? std::move(writable) : WritableCheck(mayWriteIn)) {}

QString SettingFolder::programFolder() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

QString SettingFolder::homeFolder() {
    // The password database may be a network service: asked only when needed.
    const QString home = qEnvironmentVariable("HOME");
    return homeFolder(home, QDir::isAbsolutePath(home) ? QString() : passwordDatabaseHome());
}

QString SettingFolder::homeFolder(const QString& homeVariable, const QString& passwordHome) {
    // An unset or relative HOME names no place the program can rely on; "/"
    // would put the user's files at the root of the system.
    for (const QString& home : {homeVariable, passwordHome})
        if (QDir::isAbsolutePath(home))
            return QDir::cleanPath(home);
    return {};
}

QString SettingFolder::userFolder() {
    return userFolder(qEnvironmentVariable("XDG_CONFIG_HOME"), homeFolder());
}

QString SettingFolder::userFolder(const QString& configHome, const QString& home) {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base
    // directory rules ask.
    QString base = configHome;
    if (!QDir::isAbsolutePath(base)) {
        if (home.isEmpty())
            return {};
        base = QDir(home).filePath(QStringLiteral(".config"));
    }
    return QDir::cleanPath(base + QStringLiteral("/quorvane")) + QLatin1Char('/');
}

SettingFolder::Settled SettingFolder::settle() const {
    const QString installedSamples =
        QDir::cleanPath(programDir_ + QLatin1String(InstalledSamplesFromProgram)) +
        QLatin1Char('/');
    if (writable_(programDir_)) {
        // An install under the user's own prefix: the program's folder serves,
        // given the samples it lacks. A build has them there already.
        seedFrom({installedSamples}, programDir_);
        return {programDir_, programDir_, programDir_, {}};
    }

    // The save dialogs open where the user may write, and where they would
    // look for what they saved: not in a hidden folder.
    Settled settled;
    const QString working = withSlash(runner::workingFolder());
    const QString home = homeFolder();
    settled.saveDir = working;
    if (!writable_(working) && !home.isEmpty() && writable_(withSlash(home)))
        settled.saveDir = withSlash(home);
    settled.openDir = settled.saveDir;

    const QStringList sampleFolders = {programDir_, installedSamples};
    const int makeError = userDir_.isEmpty() ? 0 : makeFolder(userDir_, writable_);
    if (userDir_.isEmpty() || makeError != 0) {
        // Nothing the user could keep: the samples serve, to read, so that a
        // run still works; the box says where the user's files belong.
        const QString samples = folderWithSamples(sampleFolders);
        settled.settingDir = !samples.isEmpty()    ? samples
                             : !userDir_.isEmpty() ? userDir_
                                                   : installedSamples;
        settled.problem =
            userDir_.isEmpty()
                ? QStringLiteral("Cannot make the setting folder \"$HOME/.config/quorvane/\". "
                                 "Neither HOME nor the password database names a home folder.")
                : QStringLiteral("Cannot make the setting folder %1. %2.")
                      .arg(quoted(userDir_), runner::systemErrorDescription(makeError));
        if (!samples.isEmpty())
            settled.problem +=
                QStringLiteral("\nThe path boxes show the samples in %1, to read only.")
                    .arg(quoted(samples));
        return settled;
    }

    settled.settingDir = userDir_;
    if (!writable_(userDir_)) {
        // The user's files there can still be read; nothing is copied in.
        settled.problem = QStringLiteral("Cannot write in the setting folder %1. %2.")
                              .arg(quoted(userDir_), runner::systemErrorDescription(EACCES));
        return settled;
    }
    settled.openDir = userDir_;
    const Unseeded unseeded = seedFrom(sampleFolders, userDir_);
    if (!unseeded.names.isEmpty()) {
        QString reason = !unseeded.reason.isEmpty()
                             ? unseeded.reason
                             : QStringLiteral("No samples in %1").arg(quoted(installedSamples));
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        settled.problem =
            QStringLiteral("Cannot copy %1 into the setting folder %2. %3.")
                .arg(unseeded.names.join(QStringLiteral(", ")), quoted(userDir_), reason);
    }
    return settled;
}

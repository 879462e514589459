#include "app/SettingFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace {

// The samples, as the path boxes name them.
const char* const SettingFileNames[] = {"set_url.txt", "set_headers.txt", "set_body.txt"};

// Where an install keeps the samples, from the program's folder: the program
// is <prefix>/lib/quorvane/quorvane, the samples, the same for every
// architecture, are in <prefix>/share/quorvane (cmake/Install.cmake). A build
// keeps them beside the program instead.
constexpr char InstalledSamplesFromProgram[] = "../../share/quorvane/";

bool mayWriteIn(const QString& folder) {
    // Asks the system for this user (access(2)), so root counts as able to
    // write wherever the file system allows.
    return QFileInfo(folder).isWritable();
}

// Copies a sample, from the first of the sample folders that has it, only
// where no file of its name exists; QFile::copy never replaces one. The copy
// is the user's, so it is made writable for them even when the installed
// sample is not.
void seedFrom(const QStringList& sampleFolders, const QString& folder) {
    for (const char* name : SettingFileNames) {
        const QString target = folder + QLatin1String(name);
        if (QFileInfo::exists(target))
            continue;
        for (const QString& samples : sampleFolders) {
            if (!QFile::copy(samples + QLatin1String(name), target))
                continue;
            QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner |
                                              QFile::ReadOwner);
            break;
        }
    }
}

} // namespace

SettingFolder::SettingFolder(QString programDir, QString userDir, WritableCheck writable)
    : programDir_(std::move(programDir)), userDir_(std::move(userDir)),
      writable_(writable ? std::move(writable) : WritableCheck(mayWriteIn)) {}

QString SettingFolder::programFolder() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

QString SettingFolder::userFolder() {
    return userFolder(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
}

QString SettingFolder::userFolder(const QString& configHome, const QString& home) {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base
    // directory rules ask.
    const QString base = QDir::isAbsolutePath(configHome)
                             ? configHome
                             : QDir(home).filePath(QStringLiteral(".config"));
    return QDir::cleanPath(base + QStringLiteral("/quorvane")) + QLatin1Char('/');
}

QString SettingFolder::settle() const {
    const QString installedSamples = programDir_ + QLatin1String(InstalledSamplesFromProgram);
    if (writable_(programDir_)) {
        // An install under the user's own prefix: the program's folder serves,
        // given the samples it lacks. A build has them there already.
        seedFrom({installedSamples}, programDir_);
        return programDir_;
    }
    if (!QDir().mkpath(userDir_))
        return programDir_;
    seedFrom({programDir_, installedSamples}, userDir_);
    return userDir_;
}

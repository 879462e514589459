#pragma once

#include <QString>

#include <functional>

// The folder that serves the setting files, the path boxes' defaults and the
// dialogs' first folder. That is the program's own folder as long as the
// user may write in it: a build, an install under the user's own prefix. A
// system-wide install is not the user's to change, so there the user's own
// folder, $XDG_CONFIG_HOME/quorvane (~/.config/quorvane by default), takes
// its place. The folder that serves is given each sample it lacks, from
// beside the program (a build) or from the install's share/quorvane.
class SettingFolder {
public:
    using WritableCheck = std::function<bool(const QString& folder)>;

    // programDir and userDir end in "/". `writable` tells whether the user
    // may write in a folder; the default asks the system.
    SettingFolder(QString programDir, QString userDir, WritableCheck writable = {});

    // The program's own folder, ending in "/", whatever the working folder:
    // the one rule for it in the program.
    static QString programFolder();

    // The user's own setting folder as the environment names it, ending in
    // "/": $XDG_CONFIG_HOME/quorvane, or ~/.config/quorvane when that is unset
    // or not absolute.
    static QString userFolder();
    static QString userFolder(const QString& configHome, const QString& home);

    // The folder that serves, ending in "/". For a program folder the user
    // may not write in, the user folder is made if needed. The folder that
    // serves is given each sample it lacks; a file already there is never
    // replaced. When the user folder cannot be made, the program folder
    // serves after all.
    QString settle() const;

private:
    QString programDir_;
    QString userDir_;
    WritableCheck writable_;
};

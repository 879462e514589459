#pragma once

#include <QString>

#include <functional>

// The folder that serves the setting files, the path boxes' defaults and the
// dialogs' first folders. That is the program's own folder as long as the
// user may write in it: a build, an install under the user's own prefix. A
// system-wide install is not the user's to change, so there the user's own
// folder, $XDG_CONFIG_HOME/quorvane (<home>/.config/quorvane by default),
// takes its place. The folder that serves is given each sample it lacks,
// from beside the program (a build) or from the install's share/quorvane.
//
// The program never sends a save to a folder the user may not write in:
// unless the program's own folder serves, the save dialogs first open in the
// working folder (the home when the working folder is not writable), and a
// user folder that cannot be made, written or seeded is reported once.
class SettingFolder {
public:
    using WritableCheck = std::function<bool(const QString& folder)>;

    // What start-up takes from the setting folder. Folders end in "/".
    struct Settled {
        QString settingDir; // the path boxes name the three setting files in it
        QString openDir;    // where the "..." choosers first open
        QString saveDir;    // where the save dialogs first open
        QString problem;    // the error box's text; empty when all went well
    };

    // programDir and userDir end in "/"; an empty userDir means no home is
    // known. `writable` tells whether the user may write in a folder; the
    // default asks the system. It is asked of the program folder, of the
    // user folder and each parent it has to make, and of the working folder.
    SettingFolder(QString programDir, QString userDir, WritableCheck writable = {});

    // The program's own folder, ending in "/", whatever the working folder:
    // the one rule for it in the program.
    static QString programFolder();

    // The user's home: $HOME when it is absolute, else the one the password
    // database gives this user (getpwuid), else empty. No "/" at the end.
    static QString homeFolder();
    static QString homeFolder(const QString& homeVariable, const QString& passwordHome);

    // The user's own setting folder as the environment names it, ending in
    // "/": $XDG_CONFIG_HOME/quorvane, or <home>/.config/quorvane when that is
    // unset or not absolute; empty when that needs a home and none is known.
    static QString userFolder();
    static QString userFolder(const QString& configHome, const QString& home);

    // Settles the folder that serves. A program folder the user may write in
    // serves, given the samples it lacks, exactly as it always did, and both
    // dialogs open there first. Otherwise the user folder is made if needed
    // and given the samples it lacks; a file already there is never
    // replaced. It serves when it exists, even when it cannot be written
    // (its files can still be read); when it cannot be made, the first
    // sample folder that holds a sample serves, to read only. The choosers
    // open first in the folder that serves when the user may write in it,
    // the save dialogs never do: both open in the working folder instead, or
    // the home when the working folder is not writable. Whatever went wrong
    // with the user folder is named in `problem`, with its reason.
    Settled settle() const;

private:
    QString programDir_;
    QString userDir_;
    WritableCheck writable_;
};

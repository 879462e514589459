/*
 * Checks how SettingFolder chooses the folder that serves the three setting files, and where
 * MainWindow's file dialogs first open. The pure functions userFolder and homeFolder are fed
 * environment values directly, while settle() runs on temporary folder trees. Most cases give the
 * writability answer as a lambda, so they do not depend on the user running them. The fallbacks
 * table drives a whole MainWindow through FakeDialogs: it calls startUp twice, then clicks three
 * buttons to read each dialog's first folder. Scoped helpers set HOME and the working folder for
 * one test and restore them in their destructors.
 */
#include "app/MainWindow.h"
#include "app/SettingFolder.h"
#include "support/FakeDialogs.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {

// The names every seeding and serving check loops over; each case expects all three under the
// serving folder.
const QStringList SettingFiles = {"set_url.txt", "set_headers.txt", "set_body.txt"};

// A program folder holding the three samples, and a user folder that does
// not exist yet, side by side in a folder of their own.
struct Fixture {
    // Declared first because members are initialised in declaration order, and both folder strings
    // below are built from it.
    QTemporaryDir root;
    // Both folders end in '/', the form that settingDir is compared with and that the writable
    // checks match exactly; the user folder and its parent "config" do not exist until settle()
    // makes them.
    QString programDir = root.filePath("program") + '/';
    QString userDir = root.filePath("config/quorvane") + '/';

    // Only the program folder is made; each sample holds "sample " plus its own name, so a copy
    // can be traced to its source.
    Fixture() {
        QDir().mkpath(programDir);
        for (const QString& name : SettingFiles)
            write(programDir + name, "sample " + name.toLatin1());
    }
    // The destructor body runs before the members are destroyed, so permissions are restored
    // before root removes the tree.
    ~Fixture() {
        // A folder made read-only by a case must be removable again.
        QFile::setPermissions(programDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The system's answer for an installed program: its folder is not the
    // user's, every other folder is.
    SettingFolder::WritableCheck programReadOnly() const {
        // The comparison is exact, so "dir" and "dir/" differ; programDir is captured by value, so
        // the check does not refer back to the fixture.
        return [dir = programDir](const QString& folder) { return folder != dir; };
    }

    // A short write counts as failure too; qFatal stops the whole run, since every later
    // comparison would rest on a broken fixture.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write fixture %s", qPrintable(path));
    }
    // A missing file reads as a marker rather than as empty bytes, so it never compares equal to
    // an empty file.
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

// What stands in the user folder's way in a case of the fallback table.
enum class Obstacle {
    None,
    FileInItsPlace,     // a plain file where the user folder should be
    FileInParentsPlace, // a plain file where its parent should be
    UnwritableParent,   // the parent exists, the user may not write in it
    UnwritableFolder,   // the folder exists, the user may not write in it
    NoSamples,          // the install lacks the samples
    // The working folder is denied, which moves the save dialogs' first folder to the home.
    UnwritableWorkingFolder,
};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    // had_ and old_ are read before the change, so the destructor can tell "unset" from "set to
    // empty"; a null value unsets the variable, and an empty non-null one sets it empty.
    ScopedEnvironment(const char* name, const QString& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }
    ~ScopedEnvironment() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Enters a folder as the working folder for one test.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const QString& folder) {
        if (!QDir::setCurrent(folder))
            qFatal("cannot enter %s", qPrintable(folder));
    }
    ~ScopedWorkingFolder() { QDir::setCurrent(old_); }

private:
    // This default initialiser runs before the constructor body, so it records the folder before
    // setCurrent changes it.
    QString old_ = QDir::currentPath();
};

} // namespace

// Lets QTest table columns and QFETCH carry Obstacle values.
Q_DECLARE_METATYPE(Obstacle)

// Which folder serves the setting files, and what the user folder is given.
class TestSettingFolder : public QObject {
    Q_OBJECT

private slots:
    void userFolderFromEnvironment_data();
    void userFolderFromEnvironment();
    void homeFolder_data();
    void homeFolder();
    void unsetHomeAsksThePasswordDatabase();
    void fallbacks_data();
    void fallbacks();
    void writableProgramFolderServesAsBefore();
    void readOnlyProgramFolderGivesUserFolderSeeded();
    void seedingNeverReplacesUsersFile();
    void seededCopyIsTheUsersToEdit();
    void readOnlyBuildServesItsSamplesToRead();
    void chmodReadOnlyProgramFolder();
    void installedSamplesSeedTheServingFolder_data();
    void installedSamplesSeedTheServingFolder();
};

// An empty expected value means no user folder can be named; XDG_CONFIG_HOME is taken only when
// absolute, and the result always gets exactly one trailing '/'.
void TestSettingFolder::userFolderFromEnvironment_data() {
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("expected");

    QTest::newRow("XDG_CONFIG_HOME set") << "/xdg/conf"
                                         << "/home/u"
                                         << "/xdg/conf/quorvane/";
    QTest::newRow("trailing slash not doubled") << "/xdg/conf/"
                                                << "/home/u"
                                                << "/xdg/conf/quorvane/";
    QTest::newRow("unset falls back to <home>/.config") << ""
                                                        << "/home/u"
                                                        << "/home/u/.config/quorvane/";
    QTest::newRow("relative value is ignored") << "conf"
                                               << "/home/u"
                                               << "/home/u/.config/quorvane/";
    // Without a home the result is empty rather than a path under the root such as "/.config/...".
    QTest::newRow("no home: none, never /.config") << ""
                                                   << ""
                                                   << "";
    QTest::newRow("no home needed with XDG_CONFIG_HOME") << "/xdg/conf"
                                                         << ""
                                                         << "/xdg/conf/quorvane/";
}

void TestSettingFolder::userFolderFromEnvironment() {
    QFETCH(QString, configHome);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    QCOMPARE(SettingFolder::userFolder(configHome, home), expected);
}

// HOME wins only when absolute; otherwise the password database's home is used, and when neither
// gives one the result is empty.
void TestSettingFolder::homeFolder_data() {
    QTest::addColumn<QString>("homeVariable");
    QTest::addColumn<QString>("passwordHome");
    QTest::addColumn<QString>("expected");

    QTest::newRow("HOME set") << "/home/u"
                              << "/home/pw"
                              << "/home/u";
    QTest::newRow("HOME unset: the password database") << ""
                                                       << "/home/pw"
                                                       << "/home/pw";
    QTest::newRow("HOME relative: the password database") << "u"
                                                          << "/home/pw"
                                                          << "/home/pw";
    QTest::newRow("neither: no home, not the root") << ""
                                                    << ""
                                                    << "";
    // The trailing slash is dropped even though the password database gives nothing.
    QTest::newRow("a trailing slash is not kept") << "/home/u/"
                                                  << ""
                                                  << "/home/u";
}

void TestSettingFolder::homeFolder() {
    QFETCH(QString, homeVariable);
    QFETCH(QString, passwordHome);
    QFETCH(QString, expected);
    QCOMPARE(SettingFolder::homeFolder(homeVariable, passwordHome), expected);
}

// The no-argument forms read the real environment and password database.
void TestSettingFolder::unsetHomeAsksThePasswordDatabase() {
    // Only names are compared: nothing is made in the real home.
    const passwd* entry = getpwuid(getuid());
    // A missing or relative entry would leave nothing to compare with, so the case is skipped.
    if (!entry || !QDir::isAbsolutePath(QFile::decodeName(entry->pw_dir)))
        QSKIP("this user has no home in the password database");
    // cleanPath drops any trailing slash, matching the homeFolder row that strips one.
    const QString home = QDir::cleanPath(QFile::decodeName(entry->pw_dir));
    // A null QString unsets both variables, forcing homeFolder to the password database and
    // userFolder to <home>/.config.
    const ScopedEnvironment noHome("HOME", QString());
    const ScopedEnvironment noConfigHome("XDG_CONFIG_HOME", QString());
    QCOMPARE(SettingFolder::homeFolder(), home);
    QCOMPARE(SettingFolder::userFolder(),
             QDir::cleanPath(home + "/.config/quorvane") + QLatin1Char('/'));
}

void TestSettingFolder::fallbacks_data() {
    // In every folder, <root> is a temporary folder holding the install
    // (<root>/prefix/lib/quorvane with the samples in
    // <root>/prefix/share/quorvane), the working folder <root>/work and the
    // home <root>/home.
    QTest::addColumn<QString>("homeVariable");
    QTest::addColumn<QString>("passwordHome");
    QTest::addColumn<QString>("configHome");
    // False puts the program folder in the denied set; the last four columns are the path boxes'
    // folder, the first open and save folders, and the one expected box text (empty for none).
    QTest::addColumn<bool>("programWritable");
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("serving");
    QTest::addColumn<QString>("openDir");
    QTest::addColumn<QString>("saveDir");
    QTest::addColumn<QString>("error");

    const QString program = "<root>/prefix/lib/quorvane/";
    const QString samples = "<root>/prefix/share/quorvane/";
    const QString user = "<root>/config/quorvane/";
    const QString work = "<root>/work/";
    // Appended only where no user folder could be made and the shared samples serve.
    const QString readOnly =
        "\nThe path boxes show the samples in \"<root>/prefix/share/quorvane/\", to read only.";

    QTest::newRow("writable program folder: served as always")
        << "<root>/home"
        << ""
        << "<root>/config" << true << Obstacle::None << program << program << program << "";
    // The program folder is denied, so the user folder is made under <root>/config and seeded, and
    // open dialogs start there, while save dialogs start in <root>/work.
    QTest::newRow("user folder made and seeded; saves open in the working folder")
        << "<root>/home"
        << ""
        << "<root>/config" << false << Obstacle::None << user << user << work << "";
    // An empty HOME stays empty through at(), so homeFolder falls to the password home; an empty
    // configHome then gives <passwd-home>/.config/.
    QTest::newRow("HOME unset: the password database's home, not /.config")
        << ""
        << "<root>/passwd-home"
        << "" << false << Obstacle::None << "<root>/passwd-home/.config/quorvane/"
        << "<root>/passwd-home/.config/quorvane/" << work << "";
    // "home" has no <root> in it, so it reaches homeFolder as a relative path and is passed over.
    QTest::newRow("HOME relative: the password database's home")
        << "home"
        << "<root>/passwd-home"
        << "" << false << Obstacle::None << "<root>/passwd-home/.config/quorvane/"
        << "<root>/passwd-home/.config/quorvane/" << work << "";
    // With no home the user folder string is empty, and the box names the folder as
    // "$HOME/.config/..." in those literal words.
    QTest::newRow("no home at all: the samples, to read, and the box")
        << ""
        << ""
        << "" << false << Obstacle::None << samples << work << work
        << "Cannot make the setting folder \"$HOME/.config/quorvane/\". Neither HOME nor the "
           "password database names a home folder." +
               readOnly;
    QTest::newRow("a file in its place: the samples, to read, and the box")
        << "<root>/home"
        << ""
        << "<root>/config" << false << Obstacle::FileInItsPlace << samples << work << work
        << "Cannot make the setting folder \"" + user + "\". Not a directory." + readOnly;
    QTest::newRow("a file in its parent's place")
        << "<root>/home"
        << ""
        << "<root>/config" << false << Obstacle::FileInParentsPlace << samples << work << work
        << "Cannot make the setting folder \"" + user + "\". Not a directory." + readOnly;
    QTest::newRow("an unwritable parent")
        << "<root>/home"
        << ""
        << "<root>/config" << false << Obstacle::UnwritableParent << samples << work << work
        << "Cannot make the setting folder \"" + user + "\". Permission denied." + readOnly;
    // The user's existing files serve as they are, and the box text has no read-only suffix,
    // unlike the cases that fall back to the samples.
    QTest::newRow("an unwritable user folder: its files, to read, and the box")
        << "<root>/home"
        << ""
        << "<root>/config" << false << Obstacle::UnwritableFolder << user << work << work
        << "Cannot write in the setting folder \"" + user + "\". Permission denied.";
    // The user folder is still served, empty, and the box lists all three names and the samples
    // folder.
    QTest::newRow("samples missing: the folder, empty, and the box")
        << "<root>/home"
        << ""
        << "<root>/config" << false << Obstacle::NoSamples << user << user << work
        << "Cannot copy set_url.txt, set_headers.txt, set_body.txt into the setting folder \"" +
               user + "\". No samples in \"" + samples + "\".";
    // Only the working folder is denied, so saves open in the home, written with a trailing '/'.
    QTest::newRow("unwritable working folder: saves open in the home")
        << "<root>/home"
        << ""
        << "<root>/config" << false << Obstacle::UnwritableWorkingFolder << user << user
        << "<root>/home/"
        << "";
}

void TestSettingFolder::fallbacks() {
    QFETCH(QString, homeVariable);
    QFETCH(QString, passwordHome);
    QFETCH(QString, configHome);
    QFETCH(bool, programWritable);
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, serving);
    QFETCH(QString, openDir);
    QFETCH(QString, saveDir);
    QFETCH(QString, error);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // Resolves symbolic links in the temporary path, so every string built from root is in
    // canonical form.
    const QString root = QFileInfo(temporary.path()).canonicalFilePath();
    // Takes the path by copy so replace() works on its own string; an empty row value stays empty,
    // which is how rows ask for no HOME.
    const auto at = [&root](QString path) { return path.replace("<root>", root); };
    const QString programDir = at("<root>/prefix/lib/quorvane/");
    const QString samplesDir = at("<root>/prefix/share/quorvane/");
    const QString home = at("<root>/home");
    // Neither the user folder nor its parent is made here; that is left to settle() or to an
    // obstacle.
    for (const QString& folder : {programDir, samplesDir, home, at("<root>/work")})
        QVERIFY(QDir().mkpath(folder));
    // For NoSamples the samples folder exists but stays empty.
    if (obstacle != Obstacle::NoSamples)
        for (const QString& name : SettingFiles)
            Fixture::write(samplesDir + name, "shared " + name.toLatin1());

    // The same pure functions tested above compute the user folder, so the rows also check how the
    // two combine.
    const QString userDir = SettingFolder::userFolder(
        at(configHome), SettingFolder::homeFolder(at(homeVariable), at(passwordHome)));
    // What the system would answer for this user; root may write anywhere,
    // so the answer is given rather than asked.
    QSet<QString> denied;
    if (!programWritable)
        denied << programDir;
    switch (obstacle) {
    case Obstacle::FileInItsPlace:
        QVERIFY(QDir().mkpath(at("<root>/config")));
        // cleanPath drops the trailing '/', so the file takes the folder's exact name.
        Fixture::write(QDir::cleanPath(userDir), "not a folder");
        break;
    case Obstacle::FileInParentsPlace:
        // <root>/config itself is a file, so no folder can be made beneath it.
        Fixture::write(at("<root>/config"), "not a folder");
        break;
    case Obstacle::UnwritableParent:
        QVERIFY(QDir().mkpath(at("<root>/config")));
        // Written with '/' because the check matches folders in that form.
        denied << at("<root>/config/");
        break;
    case Obstacle::UnwritableFolder:
        QVERIFY(QDir().mkpath(userDir));
        // A file of the user's own, checked after startUp to be unchanged.
        Fixture::write(userDir + "set_url.txt", "http://mine/\n");
        denied << userDir;
        break;
    case Obstacle::UnwritableWorkingFolder:
        denied << at("<root>/work/");
        break;
    case Obstacle::None:
    case Obstacle::NoSamples:
        break;
    }
    // The check is an exact lookup in a copy of the set.
    const auto writable = [denied](const QString& folder) { return !denied.contains(folder); };

    // The real home is never asked for: HOME names the temporary one.
    const ScopedEnvironment homeVariableSet("HOME", home);
    // Entered after the setup, so the working folder is <root>/work for startUp and for the
    // dialogs.
    const ScopedWorkingFolder working(at("<root>/work"));

    // The raw pointer is kept to read what the form asked for; the form owns the object through
    // the unique_ptr, so it stays valid while form lives and is not deleted here.
    auto* dialogs = new FakeDialogs;
    MainWindow form{std::unique_ptr<DialogSeam>(dialogs)};
    // The setting folder must be given before startUp, which settles it and fills the path boxes.
    form.setSettingFolder(SettingFolder(programDir, userDir, writable));
    form.startUp();
    form.startUp(); // a later activation: the box is not shown again

    QCOMPARE(form.urlPathBox()->text(), at(serving) + "set_url.txt");
    QCOMPARE(form.headerPathBox()->text(), at(serving) + "set_headers.txt");
    QCOMPARE(form.bodyPathBox()->text(), at(serving) + "set_body.txt");
    // A one-element list proves the box appeared once across both startUp calls.
    QCOMPARE(dialogs->errors, error.isEmpty() ? QStringList() : QStringList{at(error)});
    // Contents are compared only in error-free rows, where the serving folder was seeded from the
    // shared samples.
    if (error.isEmpty())
        for (const QString& name : SettingFiles)
            QCOMPARE(Fixture::read(at(serving) + name), "shared " + name.toLatin1());
    // Serving from the program folder must not make a user folder as a side effect.
    if (programWritable)
        QVERIFY2(!QFileInfo::exists(userDir), "a writable program folder made a user folder");
    if (obstacle == Obstacle::UnwritableFolder)
        QCOMPARE(Fixture::read(userDir + "set_url.txt"), QByteArray("http://mine/\n"));

    // Where each dialog first opens (each cancelled). F6's header file
    // shares the ">" buttons' save dialog.
    form.openUrlButton()->click();
    form.dumpAsButton()->click();
    form.saveLogAsButton()->click();
    // Only openUrlButton opens a file to read; dumpAs and saveLogAs each add one save run, and
    // both must start in the same folder.
    QCOMPARE(dialogs->openRuns.size(), 1);
    QCOMPARE(dialogs->openRuns[0].initialDir, at(openDir));
    QCOMPARE(dialogs->saveRuns.size(), 2);
    QCOMPARE(dialogs->saveRuns[0].initialDir, at(saveDir));
    QCOMPARE(dialogs->saveRuns[1].initialDir, at(saveDir));
}

// Every folder is writable, so settle() stops at the program folder.
void TestSettingFolder::writableProgramFolderServesAsBefore() {
    Fixture f;
    const SettingFolder folder(f.programDir, f.userDir, [](const QString&) { return true; });
    QCOMPARE(folder.settle().settingDir, f.programDir);
    QVERIFY2(!QFileInfo::exists(f.userDir), "a writable program folder made a user folder");
}

void TestSettingFolder::readOnlyProgramFolderGivesUserFolderSeeded() {
    Fixture f;
    QStringList asked;
    // asked records each folder queried; its first entry must be the program folder, so the
    // program folder is checked before any user folder.
    const SettingFolder folder(f.programDir, f.userDir, [&](const QString& dir) {
        asked << dir;
        return dir != f.programDir;
    });
    QCOMPARE(folder.settle().settingDir, f.userDir);
    QCOMPARE(asked.value(0), f.programDir);
    for (const QString& name : SettingFiles)
        QCOMPARE(Fixture::read(f.userDir + name), "sample " + name.toLatin1());
}

// The user's set_url.txt stays, and only the two missing files are seeded.
void TestSettingFolder::seedingNeverReplacesUsersFile() {
    Fixture f;
    QDir().mkpath(f.userDir);
    Fixture::write(f.userDir + "set_url.txt", "http://mine/\n");
    const SettingFolder folder(f.programDir, f.userDir, f.programReadOnly());
    QCOMPARE(folder.settle().settingDir, f.userDir);
    // A second start seeds nothing again either.
    Fixture::write(f.programDir + "set_body.txt", "a newer sample");
    QCOMPARE(folder.settle().settingDir, f.userDir);

    QCOMPARE(Fixture::read(f.userDir + "set_url.txt"), QByteArray("http://mine/\n"));
    QCOMPARE(Fixture::read(f.userDir + "set_headers.txt"), QByteArray("sample set_headers.txt"));
    QCOMPARE(Fixture::read(f.userDir + "set_body.txt"), QByteArray("sample set_body.txt"));
}

void TestSettingFolder::seededCopyIsTheUsersToEdit() {
    // Samples installed by a package may be read-only; the copies must not be.
    Fixture f;
    // Owner and group may read but not write the samples.
    for (const QString& name : SettingFiles)
        QFile::setPermissions(f.programDir + name, QFile::ReadOwner | QFile::ReadGroup);
    const SettingFolder folder(f.programDir, f.userDir, f.programReadOnly());
    QCOMPARE(folder.settle().settingDir, f.userDir);
    for (const QString& name : SettingFiles)
        QVERIFY2(QFile::permissions(f.userDir + name) & QFile::WriteOwner, qPrintable(name));
}

void TestSettingFolder::readOnlyBuildServesItsSamplesToRead() {
    // A build in a folder the user may not write in, with no user folder to
    // be had: its samples serve, to read, and nothing is saved beside them.
    Fixture f;
    // A file named config blocks making the user folder, so the read-only program folder has to
    // serve.
    Fixture::write(f.root.filePath("config"), "not a folder");
    const SettingFolder::Settled settled =
        SettingFolder(f.programDir, f.userDir, f.programReadOnly()).settle();
    QCOMPARE(settled.settingDir, f.programDir);
    // Saves and opens move away from the folder that cannot be written.
    QVERIFY(settled.saveDir != f.programDir);
    QVERIFY(settled.openDir != f.programDir);
    QVERIFY2(settled.problem.contains(f.userDir), qPrintable(settled.problem));
}

void TestSettingFolder::chmodReadOnlyProgramFolder() {
    // The system's own answer, as an installed program gets it.
    if (geteuid() == 0)
        QSKIP("root may write in a read-only folder; the decision is covered above");
    Fixture f;
    // Removes the owner's write permission for real, and the two-argument constructor is used,
    // with no check given.
    QVERIFY(QFile::setPermissions(f.programDir, QFile::ReadOwner | QFile::ExeOwner));
    QCOMPARE(SettingFolder(f.programDir, f.userDir).settle().settingDir, f.userDir);
    QCOMPARE(Fixture::read(f.userDir + "set_url.txt"), QByteArray("sample set_url.txt"));

    // Restores write permission for the second check and for the fixture's cleanup.
    QVERIFY(QFile::setPermissions(f.programDir,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A fresh fixture, so no user folder seeded by the first half can be present.
    Fixture g;
    QCOMPARE(SettingFolder(g.programDir, g.userDir).settle().settingDir, g.programDir);
}

void TestSettingFolder::installedSamplesSeedTheServingFolder_data() {
    QTest::addColumn<bool>("programFolderWritable");
    QTest::newRow("system-wide install: the user folder gets them") << false;
    QTest::newRow("install under the user's prefix: the program folder gets them") << true;
}

// The samples sit in a share folder beside lib, not in the program folder, and must still reach
// whichever folder serves.
void TestSettingFolder::installedSamplesSeedTheServingFolder() {
    // As installed: <prefix>/lib/quorvane holds the program alone, the
    // samples are in <prefix>/share/quorvane.
    QFETCH(bool, programFolderWritable);
    QTemporaryDir root;
    const QString programDir = root.filePath("prefix/lib/quorvane") + '/';
    const QString sharedDir = root.filePath("prefix/share/quorvane") + '/';
    const QString userDir = root.filePath("config/quorvane") + '/';
    QVERIFY(QDir().mkpath(programDir) && QDir().mkpath(sharedDir));
    for (const QString& name : SettingFiles)
        Fixture::write(sharedDir + name, "shared " + name.toLatin1());

    const SettingFolder folder(programDir, userDir, [&](const QString& dir) {
        // When the program folder is writable, every folder counts as writable; otherwise only the
        // program folder is refused.
        return programFolderWritable || dir != programDir;
    });
    const QString serving = folder.settle().settingDir;
    QCOMPARE(serving, programFolderWritable ? programDir : userDir);
    for (const QString& name : SettingFiles)
        QCOMPARE(Fixture::read(serving + name), "shared " + name.toLatin1());
}

QTEST_MAIN(TestSettingFolder)
#include "tst_settingfolder.moc"

#include "app/SettingFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const QStringList SettingFiles = {"set_url.txt", "set_headers.txt", "set_body.txt"};

// A program folder holding the three samples, and a user folder that does
// not exist yet, side by side in a folder of their own.
struct Fixture {
    QTemporaryDir root;
    QString programDir = root.filePath("program") + '/';
    QString userDir = root.filePath("config/quorvane") + '/';

    Fixture() {
        QDir().mkpath(programDir);
        for (const QString& name : SettingFiles)
            write(programDir + name, "sample " + name.toLatin1());
    }
    ~Fixture() {
        // A folder made read-only by a case must be removable again.
        QFile::setPermissions(programDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write fixture %s", qPrintable(path));
    }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

} // namespace

// Which folder serves the setting files, and what the user folder is given.
class TestSettingFolder : public QObject {
    Q_OBJECT

private slots:
    void userFolderFromEnvironment_data();
    void userFolderFromEnvironment();
    void writableProgramFolderServesAsBefore();
    void readOnlyProgramFolderGivesUserFolderSeeded();
    void seedingNeverReplacesUsersFile();
    void seededCopyIsTheUsersToEdit();
    void userFolderThatCannotBeMadeLeavesProgramFolder();
    void chmodReadOnlyProgramFolder();
    void installedSamplesSeedTheServingFolder_data();
    void installedSamplesSeedTheServingFolder();
};

void TestSettingFolder::userFolderFromEnvironment_data() {
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("expected");

    QTest::newRow("XDG_CONFIG_HOME set") << "/xdg/conf"
                                         << "/xdg/conf/quorvane/";
    QTest::newRow("trailing slash not doubled") << "/xdg/conf/"
                                                << "/xdg/conf/quorvane/";
    QTest::newRow("unset falls back to ~/.config") << ""
                                                   << "/home/u/.config/quorvane/";
    QTest::newRow("relative value is ignored") << "conf"
                                               << "/home/u/.config/quorvane/";
}

void TestSettingFolder::userFolderFromEnvironment() {
    QFETCH(QString, configHome);
    QFETCH(QString, expected);
    QCOMPARE(SettingFolder::userFolder(configHome, "/home/u"), expected);
}

void TestSettingFolder::writableProgramFolderServesAsBefore() {
    Fixture f;
    const SettingFolder folder(f.programDir, f.userDir, [](const QString&) { return true; });
    QCOMPARE(folder.settle(), f.programDir);
    QVERIFY2(!QFileInfo::exists(f.userDir), "a writable program folder made a user folder");
}

void TestSettingFolder::readOnlyProgramFolderGivesUserFolderSeeded() {
    Fixture f;
    QStringList asked;
    const SettingFolder folder(f.programDir, f.userDir, [&](const QString& dir) {
        asked << dir;
        return false;
    });
    QCOMPARE(folder.settle(), f.userDir);
    QCOMPARE(asked, QStringList{f.programDir});
    for (const QString& name : SettingFiles)
        QCOMPARE(Fixture::read(f.userDir + name), "sample " + name.toLatin1());
}

void TestSettingFolder::seedingNeverReplacesUsersFile() {
    Fixture f;
    QDir().mkpath(f.userDir);
    Fixture::write(f.userDir + "set_url.txt", "http://mine/\n");
    const SettingFolder folder(f.programDir, f.userDir, [](const QString&) { return false; });
    QCOMPARE(folder.settle(), f.userDir);
    // A second start seeds nothing again either.
    Fixture::write(f.programDir + "set_body.txt", "a newer sample");
    QCOMPARE(folder.settle(), f.userDir);

    QCOMPARE(Fixture::read(f.userDir + "set_url.txt"), QByteArray("http://mine/\n"));
    QCOMPARE(Fixture::read(f.userDir + "set_headers.txt"), QByteArray("sample set_headers.txt"));
    QCOMPARE(Fixture::read(f.userDir + "set_body.txt"), QByteArray("sample set_body.txt"));
}

void TestSettingFolder::seededCopyIsTheUsersToEdit() {
    // Samples installed by a package may be read-only; the copies must not be.
    Fixture f;
    for (const QString& name : SettingFiles)
        QFile::setPermissions(f.programDir + name, QFile::ReadOwner | QFile::ReadGroup);
    const SettingFolder folder(f.programDir, f.userDir, [](const QString&) { return false; });
    QCOMPARE(folder.settle(), f.userDir);
    for (const QString& name : SettingFiles)
        QVERIFY2(QFile::permissions(f.userDir + name) & QFile::WriteOwner, qPrintable(name));
}

void TestSettingFolder::userFolderThatCannotBeMadeLeavesProgramFolder() {
    Fixture f;
    // A plain file where the user folder's parent should be.
    Fixture::write(f.root.filePath("config"), "not a folder");
    const SettingFolder folder(f.programDir, f.userDir, [](const QString&) { return false; });
    QCOMPARE(folder.settle(), f.programDir);
}

void TestSettingFolder::chmodReadOnlyProgramFolder() {
    // The system's own answer, as an installed program gets it.
    if (geteuid() == 0)
        QSKIP("root may write in a read-only folder; the decision is covered above");
    Fixture f;
    QVERIFY(QFile::setPermissions(f.programDir, QFile::ReadOwner | QFile::ExeOwner));
    QCOMPARE(SettingFolder(f.programDir, f.userDir).settle(), f.userDir);
    QCOMPARE(Fixture::read(f.userDir + "set_url.txt"), QByteArray("sample set_url.txt"));

    QVERIFY(QFile::setPermissions(f.programDir,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Fixture g;
    QCOMPARE(SettingFolder(g.programDir, g.userDir).settle(), g.programDir);
}

void TestSettingFolder::installedSamplesSeedTheServingFolder_data() {
    QTest::addColumn<bool>("programFolderWritable");
    QTest::newRow("system-wide install: the user folder gets them") << false;
    QTest::newRow("install under the user's prefix: the program folder gets them") << true;
}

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

    const SettingFolder folder(programDir, userDir,
                               [&](const QString&) { return programFolderWritable; });
    const QString serving = folder.settle();
    QCOMPARE(serving, programFolderWritable ? programDir : userDir);
    for (const QString& name : SettingFiles)
        QCOMPARE(Fixture::read(serving + name), "shared " + name.toLatin1());
}

QTEST_GUILESS_MAIN(TestSettingFolder)
#include "tst_settingfolder.moc"

/*
 * Qt Test cases that pin down how saved files are named. A time stamp in HHmmss form and a short
 * date, formatted from a pattern with the C locale, are joined between a prefix and an extension,
 * and characters that would act as path separators become dashes. Further cases cover how the date
 * pattern is picked from a locale and a time-locale name, when a default extension is added, and
 * which absolute path a create-failure message names. The naming functions take the time, pattern
 * and locale as arguments, so no row depends on the real clock or the host's settings.
 */
#include "app/SavedFiles.h"
#include "runner/FileError.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

// How the program names the files it writes: pure functions, clock and
// pattern passed in.
class TestSavedFiles : public QObject {
    Q_OBJECT

private slots:
    void timeStampText_data();
    void timeStampText();
    void shortDatePattern_data();
    void shortDatePattern();
    void timestampedName_data();
    void timestampedName();
    void patternOfLocale_data();
    void patternOfLocale();
    void timestampedNameUnderPosixLocale();
    void extensionRule_data();
    void extensionRule();
    void cannotCreateNamesTheAbsoluteFile();
};

void TestSavedFiles::timeStampText_data() {
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    // Each field is two digits and they are joined with no separators, so 9:05:07 gives 09, 05 and
    // 07 as 090507.
    QTest::newRow("leading zeros kept") << QTime(9, 5, 7) << "090507";
    QTest::newRow("last second of the day") << QTime(23, 59, 59) << "235959";
    QTest::newRow("afternoon on a 24-hour clock") << QTime(14, 3, 9) << "140309";
    QTest::newRow("midnight") << QTime(0, 0, 0) << "000000";
    // The 999 ms are dropped rather than rounded up, so the text stays 120000.
    QTest::newRow("milliseconds left out") << QTime(12, 0, 0, 999) << "120000";
}

void TestSavedFiles::timeStampText() {
    QFETCH(QTime, time);
    QFETCH(QString, text);
    QCOMPARE(::timeStampText(time), text);
}

void TestSavedFiles::shortDatePattern_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("text");
    // The weekdays matter only for rows that print day names through ddd or dddd.
    const QDate july17(2009, 7, 17); // a Friday
    const QDate march5(2009, 3, 5);  // a Thursday

    QTest::newRow("ISO order") << "yyyy-MM-dd" << july17 << "2009-07-17";
    QTest::newRow("dotted day first") << "dd.MM.yyyy" << july17 << "17.07.2009";
    QTest::newRow("US order with slashes") << "M/d/yyyy" << july17 << "7/17/2009";
    // In these patterns m is the month, not minutes: 5 March 2009 gives d=5, m=3 and y=09.
    QTest::newRow("single letters drop the leading zero") << "d/m/y" << march5 << "5/3/09";
    QTest::newRow("double letters keep the leading zero") << "dd/mm/yy" << march5 << "05/03/09";
    // Letters are matched whatever their case, so DD, Mm and YyYy read as dd, mm and yyyy.
    QTest::newRow("letters in any case") << "DD-Mm-YyYy" << march5 << "05-03-2009";
    QTest::newRow("yyy gives four digits") << "yyy" << march5 << "2009";
    // The names come from the locale passed in, here QLocale::c(), which supplies English short
    // and long forms.
    QTest::newRow("short and long names")
        << "ddd dddd mmm mmmm" << march5 << "Thu Thursday Mar March";
    QTest::newRow("quoted text copied without quotes")
        << "'day' d \"of\" m" << march5 << "day 5 of 3";
    QTest::newRow("letters inside quotes are not read") << "'dmy'\"DMY\"" << march5 << "dmyDMY";
    // Two quotes with nothing between them add no text, so d and m print side by side as 53.
    QTest::newRow("empty quotes give nothing") << "d''m" << march5 << "53";
    QTest::newRow("unclosed quote runs to the end") << "d 'x m" << march5 << "5 x m";
    // A run longer than four is split from the left: dddd gives Thursday, then the leftover d
    // gives 5.
    QTest::newRow("run of five is four then one") << "ddddd" << march5 << "Thursday5";
    QTest::newRow("other letters and marks stand") << "d-e-g, w!" << march5 << "5-e-g, w!";
    QTest::newRow("empty pattern") << "" << march5 << "";
    QTest::newRow("fallback pattern m/d/yy") << "m/d/yy" << march5 << "3/5/09";
    // For year 987, yyyy pads to four digits (0987) and yy keeps the last two (87).
    QTest::newRow("year below 1000 padded") << "yyyy|yy" << QDate(987, 1, 2) << "0987|87";
}

void TestSavedFiles::shortDatePattern() {
    QFETCH(QString, pattern);
    QFETCH(QDate, date);
    QFETCH(QString, text);
    // The C locale is fixed here so rows with day and month names do not follow the machine's
    // locale.
    QCOMPARE(formatShortDate(pattern, date, QLocale::c()), text);
}

void TestSavedFiles::timestampedName_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("name");
    // The time 14:03:09 becomes 140309 and is appended straight after the date text, with no
    // separator, before the extension.
    const QDateTime moment(QDate(2009, 7, 17), QTime(14, 3, 9));

    QTest::newRow("dump, ISO date") << "dump_"
                                    << ".bin"
                                    << "yyyy-MM-dd" << moment << "dump_2009-07-17140309.bin";
    QTest::newRow("log, ISO date") << "log_"
                                   << ".txt"
                                   << "yyyy-MM-dd" << moment << "log_2009-07-17140309.txt";
    QTest::newRow("dump, dotted date") << "dump_"
                                       << ".bin"
                                       << "dd.MM.yyyy" << moment << "dump_17.07.2009140309.bin";
    // Slashes in the date would make folders of it; they are written as "-".
    QTest::newRow("slashes make no folders") << "dump_"
                                             << ".bin"
                                             << "M/d/yyyy" << moment << "dump_7-17-2009140309.bin";
    // M/d/yy on 13 December 2026 gives 12/13/26; its slashes turn into dashes, then 140309 and
    // .txt follow.
    QTest::newRow("US default pattern")
        << "log_"
        << ".txt"
        << "M/d/yy" << QDateTime(QDate(2026, 12, 13), QTime(14, 3, 9)) << "log_12-13-26140309.txt";
    // Backslash and colon are replaced by dashes as well, so yyyy\MM:dd gives 2009-07-17.
    QTest::newRow("backslash and colon make no folders or drives")
        << "dump_"
        << ".bin"
        << "yyyy\\MM:dd" << moment << "dump_2009-07-17140309.bin";
    // The replacement acts on the formatted text, so a slash that came from a quoted literal is
    // changed too.
    QTest::newRow("quoted slash made safe too") << "log_"
                                                << ".txt"
                                                << "d'/'M" << moment << "log_17-7140309.txt";
}

void TestSavedFiles::timestampedName() {
    QFETCH(QString, prefix);
    QFETCH(QString, extension);
    QFETCH(QString, pattern);
    QFETCH(QDateTime, now);
    QFETCH(QString, name);
    QCOMPARE(timestampedFileName(prefix, extension, pattern, now, QLocale::c()), name);
}

void TestSavedFiles::patternOfLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("timeLocale"); // as LC_ALL, LC_TIME or LANG name it
    QTest::addColumn<QString>("pattern");
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);

    // Qt's C locale offers "d MMM yyyy", which names files "log_13 Dec 2026...".
    QTest::newRow("C locale writes month/day/year, not Qt's day month-name year")
        << QLocale::c() << ""
        << "MM/dd/yy";
    // C, C.UTF-8 and POSIX are all taken as the C time locale and give MM/dd/yy.
    QTest::newRow("C named by the environment") << QLocale::c() << "C"
                                                << "MM/dd/yy";
    QTest::newRow("C with a codeset") << QLocale::c() << "C.UTF-8"
                                      << "MM/dd/yy";
    QTest::newRow("POSIX") << QLocale::c() << "POSIX"
                           << "MM/dd/yy";
    // The time-locale name wins over the locale object: with C named, US English still gets
    // MM/dd/yy.
    QTest::newRow("C for dates only, English otherwise") << us << "C"
                                                         << "MM/dd/yy";
    QTest::newRow("US English keeps its own pattern") << us << "en_US.UTF-8"
                                                      << "M/d/yy";
    QTest::newRow("German keeps its own pattern") << german << "de_DE.UTF-8"
                                                  << "dd.MM.yy";
    // Only a whole C name counts, not its first letter, so Catalan keeps the short format its
    // QLocale reports.
    QTest::newRow("a language code starting with C is no C locale")
        << QLocale(QLocale::Catalan, QLocale::Spain) << "ca_ES.UTF-8"
        << QLocale(QLocale::Catalan, QLocale::Spain).dateFormat(QLocale::ShortFormat);
}

void TestSavedFiles::patternOfLocale() {
    QFETCH(QLocale, locale);
    QFETCH(QString, timeLocale);
    QFETCH(QString, pattern);
    QCOMPARE(shortDatePatternOf(locale, timeLocale), pattern);
}

void TestSavedFiles::timestampedNameUnderPosixLocale() {
    // The name a log saved on 13 December 2026 at 14:03:09 gets under LANG=C.
    const QDateTime moment(QDate(2026, 12, 13), QTime(14, 3, 9));
    // From the environment name to the file name: C gives MM/dd/yy, 13 December 2026 formats as
    // 12/13/26, the slashes become dashes, then 140309 and .txt follow.
    QCOMPARE(timestampedFileName(u"log_", u".txt", shortDatePatternOf(QLocale::c(), u"C"), moment,
                                 QLocale::c()),
             QStringLiteral("log_12-13-26140309.txt"));
    // Under POSIX the zero-padded pattern turns 5 July 2009 into 07-05-09, and 09:05:07 becomes
    // 090507.
    QCOMPARE(timestampedFileName(u"dump_", u".bin", shortDatePatternOf(QLocale::c(), u"POSIX"),
                                 QDateTime(QDate(2009, 7, 5), QTime(9, 5, 7)), QLocale::c()),
             QStringLiteral("dump_07-05-09090507.bin"));
}

void TestSavedFiles::extensionRule_data() {
    QTest::addColumn<QString>("confirmed");
    QTest::addColumn<QString>("used");
    // Only a last path component with no dot in it gets .bin appended.
    QTest::newRow("bare name gets the extension") << "reply"
                                                  << "reply.bin";
    QTest::newRow("other extension stays") << "reply.dat"
                                           << "reply.dat";
    // A trailing dot counts as an extension already given, so nothing is added.
    QTest::newRow("trailing dot stays") << "reply."
                                        << "reply.";
    // Dots before the last separator belong to folder names, so the bare name reply still gets
    // .bin.
    QTest::newRow("dot in a folder name does not count") << "/tmp/my.folder/reply"
                                                         << "/tmp/my.folder/reply.bin";
    QTest::newRow("dot in a backslash folder does not count") << "C:\\my.folder\\reply"
                                                              << "C:\\my.folder\\reply.bin";
    // A colon also ends the folder part, so the dot in a.b is not taken as an extension.
    QTest::newRow("dot before a colon does not count") << "a.b:reply"
                                                       << "a.b:reply.bin";
    QTest::newRow("extension after a dotted folder stays") << "/a.b/reply.txt"
                                                           << "/a.b/reply.txt";
    // A last component made only of .bin counts as already having an extension.
    QTest::newRow("name of only an extension stays") << "/tmp/.bin"
                                                     << "/tmp/.bin";
}

void TestSavedFiles::extensionRule() {
    QFETCH(QString, confirmed);
    QFETCH(QString, used);
    QCOMPARE(withDefaultExtension(confirmed, u".bin"), used);
}

void TestSavedFiles::cannotCreateNamesTheAbsoluteFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The old folder is saved so it can be restored before the comparison, which returns from the
    // slot when it fails.
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // The relative path, with its sub/.. step, is resolved against the temporary folder made
    // current above.
    const QString message =
        runner::cannotCreateFileMessage(QStringLiteral("sub/../dump_1.bin"), ENOENT);
    // The path is read before restoring, because the message was built while the temporary folder
    // was current.
    const QString here = QDir::currentPath();
    QDir::setCurrent(oldCwd);
    // The message names the absolute path with sub/.. collapsed, followed by the system text for
    // ENOENT.
    QCOMPARE(message,
             QStringLiteral("Cannot create file \"%1/dump_1.bin\". No such file or directory")
                 .arg(here));
}

// QTEST_MAIN supplies main(), and the moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(TestSavedFiles)
#include "tst_savedfiles.moc"

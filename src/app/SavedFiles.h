#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QTime>

// Naming the files the program writes. Pure functions: the clock, the
// pattern and the locale come in as arguments, so every rule can be tested
// and fuzzed without a window.

// The time of day as "hhmmss": 24-hour clock, two digits each, no separators.
QString timeStampText(QTime time);

// Writes a date with a short-date pattern as the regional settings give it.
// Letters are read without regard to case:
//   d, dd       day without / with a leading zero; ddd, dddd short / long weekday name
//   m, mm       month without / with a leading zero; mmm, mmmm short / long month name
//   y, yy       last two digits of the year;       yyy, yyyy all four digits
// A run longer than four letters is read as a run of four, then the rest.
// Text between single or double quotes is copied without the quotes (an
// unclosed quote runs to the end); every other character, other letters
// included, is copied as it stands. Locale patterns carry their own date
// separator, so "/" stands for itself. Names come from `names`.
QString formatShortDate(QStringView pattern, QDate date, const QLocale& names = QLocale::system());

// True for the names of the C/POSIX locale: "C" and "POSIX", with or without
// a codeset or modifier ("C.UTF-8", "POSIX@x").
bool isPosixLocaleName(QStringView name);

// The name of the locale that writes dates, as the environment sets it for
// every program: LC_ALL, else LC_TIME, else LANG; empty when none is set.
QString timeLocaleName();

// The pattern timestamped names use. Under the C/POSIX locale it is the
// system's own short date there, month/day/two-digit year (MM/dd/yy); Qt
// would offer its "d MMM yyyy" instead. Otherwise it is the locale's short
// date format, or "m/d/yy" when the locale gives none. The locale is the one
// named by `timeLocaleName`, or `locale`'s own name when that is empty.
QString shortDatePatternOf(const QLocale& locale, QStringView timeLocaleName = {});

// shortDatePatternOf the system locale, as the environment names it now.
QString systemShortDatePattern();

// prefix + date + timeStampText + extension, with no folder part. Characters
// that would make the date a path ("/", "\\", ":") are written as "-", so a
// pattern such as M/d/yy still names a file in the working folder.
QString timestampedFileName(QStringView prefix, QStringView extension, QStringView datePattern,
                            const QDateTime& now, const QLocale& names = QLocale::system());

// The save-as extension rule: a name with no "." after its last "/", "\\" or
// ":" gets `extension` appended; any other name stays exactly as it is
// (another extension, or a name that ends in ".").
QString withDefaultExtension(const QString& name, QStringView extension);

// The working folder follows the folder of the last file confirmed in a file
// dialog. Dialogs hand back absolute names; a relative one (only a scripted
// dialog gives those) leaves the folder alone, so the name keeps meaning the
// same file. A folder that cannot be entered leaves it alone as well.
void followFolderOf(const QString& confirmedName);

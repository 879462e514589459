/*
 * Builds the names of the files the program writes and moves the working folder after a file
 * dialog. A timestamped name joins a prefix, a date that formatShortDate writes from a short-date
 * pattern, the time as hhmmss and an extension. The pattern comes from shortDatePatternOf, which
 * reads the locale name from LC_ALL, LC_TIME or LANG and uses MM/dd/yy under the C/POSIX locale.
 * withDefaultExtension and followFolderOf act on names that a save or open dialog confirms.
 */
#include "app/SavedFiles.h"

#include "runner/WorkingFolder.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString twoDigits(int value) {
    // Width 2, base 10 and fill '0' give 7 -> "07". The width is only a minimum, so 123 stays
    // "123".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Only the ASCII letters are pattern letters, in either case.
char16_t asciiLower(QChar c) {
    const char16_t u = c.unicode();
    // Adding the 'a'-'A' distance maps 'M' to 'm'. Every other character, non-ASCII letters
    // included, comes back unchanged and so never matches a pattern letter.
    return (u >= u'A' && u <= u'Z') ? char16_t(u + (u'a' - u'A')) : u;
}

// One run of one pattern letter, 1 to 4 long.
QString datePart(char16_t letter, qsizetype run, QDate date, const QLocale& names) {
    // Only a run of three gives short names; a run of four gives long ones. Runs of one or two
    // never read this.
    const QLocale::FormatType nameForm = run == 3 ? QLocale::ShortFormat : QLocale::LongFormat;
    switch (letter) {
    case u'd':
        if (run <= 2)
            return run == 1 ? QString::number(date.day()) : twoDigits(date.day());
        return names.dayName(date.dayOfWeek(), nameForm);
    case u'm':
        if (run <= 2)
            return run == 1 ? QString::number(date.month()) : twoDigits(date.month());
        return names.monthName(date.month(), nameForm);
    default: // u'y'
        // Years before the common era are written without their sign.
        if (run <= 2)
            return twoDigits(qAbs(date.year()) % 100);
        // Year 5 gives "0005". A five-digit year keeps all its digits, since 4 is a minimum width.
        return QStringLiteral("%1").arg(qAbs(date.year()), 4, 10, QLatin1Char('0'));
    }
}

} // namespace

QString timeStampText(QTime time) {
    // An invalid QTime reports -1 for its fields, so midnight stands in and the stamp reads
    // "000000".
    if (!time.isValid())
        time = QTime(0, 0);
    return twoDigits(time.hour()) + twoDigits(time.minute()) + twoDigits(time.second());
}

QString formatShortDate(QStringView pattern, QDate date, const QLocale& names) {
    constexpr qsizetype LongestRun = 4;
    QString out;
    const qsizetype size = pattern.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = pattern[i];
        if (c == u'\'' || c == u'"') {
            // Only the same quote character closes. The pattern "'on' d" gives "on 7".
            const qsizetype close = pattern.indexOf(c, i + 1);
            const qsizetype end = close < 0 ? size : close;
            out += pattern.mid(i + 1, end - i - 1);
            i = close < 0 ? size : close + 1;
            continue;
        }
        const char16_t letter = asciiLower(c);
        if (letter != u'd' && letter != u'm' && letter != u'y') {
            out += c;
            ++i;
            continue;
        }
        qsizetype run = 1;
        // The run is capped at four, so "ddddd" is read as dddd, then d. Case is ignored, so "dD"
        // is one run of two.
        while (run < LongestRun && i + run < size && asciiLower(pattern[i + run]) == letter)
            ++run;
        out += datePart(letter, run, date, names);
        i += run;
    }
    return out;
}

bool isPosixLocaleName(QStringView name) {
    qsizetype end = 0;
    // Keeps only the language part: "C.UTF-8" -> "C".
    while (end < name.size() && name[end] != u'.' && name[end] != u'@')
        ++end;
    const QStringView language = name.left(end);
    return language == u"C" || language == u"POSIX";
}

QString timeLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QString shortDatePatternOf(const QLocale& locale, QStringView timeLocaleName) {
    const QString ownName = locale.name();
    if (isPosixLocaleName(timeLocaleName.isEmpty() ? QStringView(ownName) : timeLocaleName))
        return QStringLiteral("MM/dd/yy");
    const QString pattern = locale.dateFormat(QLocale::ShortFormat);
    return pattern.isEmpty() ? QStringLiteral("m/d/yy") : pattern;
}

QString systemShortDatePattern() {
    return shortDatePatternOf(QLocale::system(), timeLocaleName());
}

QString timestampedFileName(QStringView prefix, QStringView extension, QStringView datePattern,
                            const QDateTime& now, const QLocale& names) {
    QString date = formatShortDate(datePattern, now.date(), names);
    // "3/7/24" becomes "3-7-24", so the date adds no folder to the name.
    for (QChar& c : date)
        if (c == u'/' || c == u'\\' || c == u':')
            c = u'-';
    return prefix.toString() + date + timeStampText(now.time()) + extension.toString();
}

QString withDefaultExtension(const QString& name, QStringView extension) {
    qsizetype lastSeparator = -1;
    // Takes the latest of the three separators. When there is none, this stays -1 and the dot
    // search starts at 0.
    for (const QChar separator : {u'/', u'\\', u':'})
        lastSeparator = qMax(lastSeparator, name.lastIndexOf(separator));
    // "a.b/c" has no dot after the slash, so it gets the extension; "c." is kept as it is.
    if (name.indexOf(u'.', lastSeparator + 1) >= 0)
        return name;
    return name + extension.toString();
}

void followFolderOf(const QString& confirmedName) {
    const QFileInfo file(confirmedName);
    if (confirmedName.isEmpty() || file.isRelative())
        return;
    runner::enterWorkingFolder(file.absolutePath());
}

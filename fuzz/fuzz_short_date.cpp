// The short-date pattern reader behind timestamped file names, with any
// pattern, any date (invalid and far-off ones too) and a few locales' names.
// A timestamped name must never hold a folder separator from the date.

#include "FuzzCheck.h"
#include "app/SavedFiles.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QLocale>

#include <cstdio>
#include <cstdlib>

namespace {
const QLocale& localeNumber(int index) {
    static const QLocale locales[] = {
        QLocale::c(),
        QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::Japanese, QLocale::Japan),
        QLocale(QLocale::Arabic, QLocale::Egypt),
        QLocale(QLocale::Russian, QLocale::Russia),
        QLocale(QLocale::Persian, QLocale::Iran),
    };
    return locales[index % (sizeof locales / sizeof locales[0])];
}

bool hasPatternCharacter(QStringView pattern) {
    for (const QChar c : pattern) {
        const char16_t u = c.toLower().unicode();
        // Only ASCII letters count, but a non-ASCII letter whose lower case
        // is one of them would too: leave such patterns out of the check.
        if (u == u'd' || u == u'm' || u == u'y' || c == u'\'' || c == u'"')
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const QLocale& names = localeNumber(input.ConsumeIntegral<uint8_t>());
    QDate date;
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        date = QDate(input.ConsumeIntegralInRange<int>(-10000, 10000),
                     input.ConsumeIntegralInRange<int>(0, 13),
                     input.ConsumeIntegralInRange<int>(0, 32));
        break;
    case 1:
        date = QDate::fromJulianDay(input.ConsumeIntegral<qint64>());
        break;
    default:
        break; // the invalid date
    }
    const QTime time(input.ConsumeIntegralInRange<int>(-1, 24),
                     input.ConsumeIntegralInRange<int>(0, 60),
                     input.ConsumeIntegralInRange<int>(0, 60));
    const bool utf16 = input.ConsumeBool();
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const QString pattern =
        utf16 ? QString(reinterpret_cast<const QChar*>(bytes.data()), qsizetype(bytes.size() / 2))
              : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));

    const QString text = formatShortDate(pattern, date, names);
    if (!hasPatternCharacter(pattern))
        require(text == pattern, "text without pattern letters changed");

    const QString stamp = timeStampText(time);
    require(stamp.size() == 6, "time stamp not six characters");
    for (const QChar c : stamp)
        require(c >= u'0' && c <= u'9', "time stamp not digits");

    const QString name =
        timestampedFileName(u"log_", u".txt", pattern, QDateTime(date, time), names);
    require(name.startsWith(u"log_") && name.endsWith(u".txt"), "prefix or extension lost");
    const QStringView datePart = QStringView(name).sliced(4, name.size() - 4 - 4 - 6);
    for (const QChar c : datePart)
        require(c != u'/' && c != u'\\' && c != u':', "a folder separator in the date");
    return 0;
}

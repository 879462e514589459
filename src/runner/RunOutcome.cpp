#include "runner/RunOutcome.h"

#include "runner/DisplayText.h"

#include <QFileInfo>

namespace runner {

namespace {

// A status line's reason phrase is the server's to choose: it is shown cut
// to this many bytes, so it cannot push everything else out of sight.
constexpr qsizetype StatusShownMax = 120;
// A Location shown in a line.
constexpr qsizetype LocationShownMax = 100;

// Short enough for the status bar: milliseconds below a second, then whole seconds.
QString duration(qint64 ms) {
    if (ms < 1000)
        return QString::number(ms) + QLatin1String(" ms");
    return QString::number((ms + 500) / 1000) + QLatin1String(" s");
}

// A time limit as it was set, never rounded: "0.5 s", "1.5 s", "30 s".
QString limit(int ms) {
    return QString::number(double(ms) / 1000.0, 'g', 10) + QLatin1String(" s");
}

QString bytes(qint64 count) {
    return QString::number(count) + QLatin1String(count == 1 ? " byte" : " bytes");
}

// The answer's status without its protocol name: "404 Not Found".
QString status(const RunOutcome& outcome) {
    QByteArrayView line = outcome.statusLine;
    if (line.startsWith("HTTP/")) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            line = line.sliced(space + 1);
    }
    return displayText(line, StatusShownMax);
}

QString server(const RunOutcome& outcome) {
    return displayText(outcome.server);
}

// The server without its port, as the name lookup was asked for it.
QString host(const RunOutcome& outcome) {
    const qsizetype colon = outcome.server.lastIndexOf(':');
    return displayText(colon < 0 ? outcome.server : outcome.server.left(colon));
}

QString redirectsPart(int redirects) {
    if (redirects == 0)
        return QString();
    return QLatin1String(" after ") + QString::number(redirects) +
           QLatin1String(redirects == 1 ? " redirect" : " redirects");
}

// What became of the taken answer's body.
QString heldPart(const RunOutcome& outcome) {
    if (outcome.bodyDropped)
        return QStringLiteral("body too large to hold");
    if (outcome.announced >= 0)
        return QString::number(outcome.held) + QLatin1String(" of ") + bytes(outcome.announced) +
               QLatin1String(" announced held: the server closed early");
    if (outcome.held > 0)
        return bytes(outcome.held) + QLatin1String(" held");
    return QStringLiteral("no body");
}

QString serverAndTime(const RunOutcome& outcome) {
    return server(outcome) + QLatin1String(", ") + duration(outcome.elapsedMs);
}

QString fileName(const QString& path) {
    return displayText(QFileInfo(path).fileName().toUtf8());
}

OutcomeWords answerWords(const RunOutcome& outcome) {
    if (outcome.exchange == RunOutcome::Exchange::Trace)
        return {QLatin1String("TRACE refused: ") + status(outcome), serverAndTime(outcome)};
    QString headline = status(outcome) + redirectsPart(outcome.redirects);
    if (outcome.taken)
        headline += QLatin1String(", ") + heldPart(outcome);
    return {headline, serverAndTime(outcome)};
}

} // namespace

OutcomeWords outcomeWords(const RunOutcome& outcome) {
    using Reason = RunOutcome::Reason;
    const bool headCame = !outcome.statusLine.isEmpty();
    switch (outcome.reason) {
    case Reason::None:
        if (headCame)
            return answerWords(outcome);
        return {QLatin1String("ended after ") + duration(outcome.elapsedMs), QString()};
    case Reason::NameLookupFailed:
        return {QLatin1String("name lookup failed for ") + host(outcome), QString()};
    case Reason::ConnectionRefused:
        return {QLatin1String("connection refused by ") + server(outcome), QString()};
    case Reason::Unreachable:
        return {QLatin1String("could not reach ") + server(outcome), QString()};
    case Reason::ConnectTimedOut:
        return {QLatin1String("no connection to ") + server(outcome) + QLatin1String(" within ") +
                    limit(outcome.limitMs),
                QString()};
    case Reason::NoAnswer:
        if (headCame)
            return {status(outcome) + QLatin1String(", then nothing for ") + limit(outcome.limitMs),
                    server(outcome)};
        return {QLatin1String("no answer from ") + server(outcome) + QLatin1String(" within ") +
                    limit(outcome.limitMs),
                QString()};
    case Reason::OutOfTime: {
        // Only the terminal runner sets a whole time, as its --max-time.
        QString headline = QLatin1String("timed out, no end within ") + limit(outcome.limitMs) +
                           QLatin1String(" (--max-time)");
        if (!outcome.server.isEmpty())
            headline += QLatin1String(" at ") + server(outcome);
        return {headline, QString()};
    }
    case Reason::ClosedEarly:
        if (headCame)
            return {status(outcome) + QLatin1String(", then the connection closed early"),
                    serverAndTime(outcome)};
        return {QStringLiteral("connection closed before an answer"), serverAndTime(outcome)};
    case Reason::BrokenAnswer:
        if (headCame)
            return {status(outcome) + QLatin1String(" with a broken body"), serverAndTime(outcome)};
        return {QStringLiteral("broken answer"), serverAndTime(outcome)};
    case Reason::TooManyRedirects:
        return {QLatin1String("stopped after ") + QString::number(outcome.redirects) +
                    QLatin1String(" redirects; the last answer is held: ") + status(outcome),
                serverAndTime(outcome)};
    case Reason::CredentialsRefused:
        return {status(outcome) + QLatin1String(": the server refused the URL's credentials"),
                serverAndTime(outcome)};
    case Reason::BadRedirect:
        return {status(outcome) + QLatin1String(" without a usable Location"),
                serverAndTime(outcome)};
    case Reason::TraceRedirected: {
        // The advice first: where it led is detail, and a Location can be long.
        QString detail = status(outcome) + QLatin1String(", ") + serverAndTime(outcome);
        if (!outcome.location.isEmpty())
            detail = QLatin1String("to ") + displayText(outcome.location, LocationShownMax) +
                     QLatin1String(", ") + detail;
        return {QStringLiteral("TRACE redirected; a TRACE may not redirect"), detail};
    }
    case Reason::HttpsUrl:
        if (headCame)
            return {status(outcome) + QLatin1String(" leads to https, and there is no TLS"),
                    serverAndTime(outcome)};
        return {QStringLiteral("https is not supported (no TLS)"), QString()};
    case Reason::BadUrl:
        return {QStringLiteral("the URL is no usable http URL"), QString()};
    case Reason::SettingFileUnreadable: {
        QString headline = QLatin1String("could not read ") + fileName(outcome.settingFile);
        if (!outcome.settingFileWhy.isEmpty())
            headline += QLatin1String(": ") + displayText(outcome.settingFileWhy.toUtf8());
        return {headline, QString()};
    }
    case Reason::SettingFileTooLarge: {
        QString headline = QLatin1String("out of memory reading ") + fileName(outcome.settingFile);
        if (outcome.settingFileSize >= 0)
            headline +=
                QLatin1String(" (") + byteCountText(outcome.settingFileSize) + QLatin1Char(')');
        return {headline, QString()};
    }
    case Reason::ValueRefused:
        return {fileName(outcome.settingFile) + QLatin1Char(':') +
                    QString::number(outcome.settingLine) + QLatin1String(": ") +
                    outcome.valueProblem,
                QString()};
    case Reason::UrlNull:
        return {QStringLiteral("URL is null"), QString()};
    case Reason::OutOfMemory:
        return {QStringLiteral("out of memory"), QString()};
    case Reason::Cancelled:
        return {QLatin1String("cancelled after ") + duration(outcome.elapsedMs), QString()};
    case Reason::Internal:
        return {QStringLiteral("the run broke off"), QString()};
    }
    return {};
}

QString byteCountText(qint64 count) {
    if (count < 1024)
        return bytes(count);
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(count) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString outcomeLine(const RunOutcome& outcome) {
    const OutcomeWords words = outcomeWords(outcome);
    if (words.detail.isEmpty())
        return words.headline;
    return words.headline + QLatin1String(" (") + words.detail + QLatin1Char(')');
}

QStringList answerLines(QByteArrayView body, bool cut) {
    if (body.isEmpty() && !cut)
        return {};
    QStringList lines = displayLines(body, AnswerLinesShown, AnswerBytesShown);
    if (!cut)
        return lines;
    const QString mark = QString::fromUtf16(CutMark);
    if (!lines.isEmpty() && lines.last().startsWith(mark)) {
        // "[...] 3072 more bytes" counts what was kept; more came.
        const QString count = lines.last().section(QLatin1Char(' '), 1, 1);
        lines.last() = mark + QStringLiteral(" over ") + count + QStringLiteral(" more bytes");
    } else {
        lines.append(mark + QStringLiteral(" more bytes, not kept"));
    }
    return lines;
}

} // namespace runner

/*
 * Turns a finished run's outcome into words for people: a headline with optional detail, one
 * joined line, the shown lines of an answer body, and lists of status codes. outcomeWords switches
 * on the outcome's reason, and for several reasons on whether a status line arrived. Small helpers
 * build the pieces from the outcome's fields: text that came from outside, such as the status
 * line, server, Location or a file's error, goes through displayText, some of it cut to a cap, and
 * fixed words go through ShownText::ours. outcomeLine, byteCountText, answerLines and
 * statusCodesText are independent formatters that share no state.
 */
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
ShownText duration(qint64 ms) {
    // Below a second the milliseconds are shown as they are; from there they are rounded to the
    // nearest second: 1499 gives (1499+500)/1000 = 1 s, 1500 gives 2 s.
    if (ms < 1000)
        return ShownText::number(ms) + ShownText::ours(" ms");
    return ShownText::number((ms + 500) / 1000) + ShownText::ours(" s");
}

// A time limit as it was set, never rounded: "0.5 s", "1.5 s", "30 s".
ShownText limit(int ms) {
    return ShownText::number(double(ms) / 1000.0, 'g', 10) + ShownText::ours(" s");
}

ShownText bytes(qint64 count) {
    // Only a count of exactly 1 is singular, so 0 reads "0 bytes".
    return ShownText::number(count) + ShownText::ours(count == 1 ? " byte" : " bytes");
}

// The answer's status without its protocol name: "404 Not Found".
ShownText status(const RunOutcome& outcome) {
    QByteArrayView line = outcome.statusLine;
    // The protocol name is dropped only when the line starts with "HTTP/" and has a space after
    // its first byte; any other line is shown whole. The cut to StatusShownMax applies after the
    // drop.
    if (line.startsWith("HTTP/")) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            line = line.sliced(space + 1);
    }
    return displayText(line, StatusShownMax);
}

ShownText server(const RunOutcome& outcome) {
    return displayText(outcome.server);
}

// The server without its port, as the name lookup was asked for it.
ShownText host(const RunOutcome& outcome) {
    // Cut at the last colon, so "host:8080" shows "host"; a server with no colon is shown whole.
    const qsizetype colon = outcome.server.lastIndexOf(':');
    return displayText(colon < 0 ? outcome.server : outcome.server.left(colon));
}

ShownText redirectsPart(int redirects) {
    // Zero redirects add nothing to the headline; 1 adds " after 1 redirect", 3 adds " after 3
    // redirects".
    if (redirects == 0)
        return ShownText();
    return ShownText::ours(" after ") + ShownText::number(redirects) +
           ShownText::ours(redirects == 1 ? " redirect" : " redirects");
}

// What became of the taken answer's body.
ShownText heldPart(const RunOutcome& outcome) {
    // Checked in this order: a dropped body wins; an announced length means a short Content-Length
    // body, so 300 held of 1000 announced reads "300 of 1000 bytes announced held: the server
    // closed early"; after that come the held bytes, and last "no body".
    if (outcome.bodyDropped)
        return ShownText::ours("body too large to hold");
    if (outcome.announced >= 0)
        return ShownText::number(outcome.held) + ShownText::ours(" of ") +
               bytes(outcome.announced) +
               ShownText::ours(" announced held: the server closed early");
    if (outcome.held > 0)
        return bytes(outcome.held) + ShownText::ours(" held");
    return ShownText::ours("no body");
}

ShownText serverAndTime(const RunOutcome& outcome) {
    return server(outcome) + ShownText::ours(", ") + duration(outcome.elapsedMs);
}

ShownText fileName(const QString& path) {
    return displayText(QFileInfo(path).fileName().toUtf8());
}

OutcomeWords answerWords(const RunOutcome& outcome) {
    // A TRACE answer that reaches here is worded as refused, with neither redirects nor a held
    // part.
    if (outcome.exchange == RunOutcome::Exchange::Trace)
        return {ShownText::ours("TRACE refused: ") + status(outcome), serverAndTime(outcome)};
    ShownText headline = status(outcome) + redirectsPart(outcome.redirects);
    // The held part is added only when the answer was taken.
    if (outcome.taken)
        headline += ShownText::ours(", ") + heldPart(outcome);
    return {headline, serverAndTime(outcome)};
}

} // namespace

OutcomeWords outcomeWords(const RunOutcome& outcome) {
    using Reason = RunOutcome::Reason;
    // An empty status line counts as no head having arrived; several reasons choose their wording
    // by it.
    const bool headCame = !outcome.statusLine.isEmpty();
    switch (outcome.reason) {
    case Reason::None:
        if (headCame)
            return answerWords(outcome);
        // With no reason and no head there is nothing to report but the time taken.
        return {ShownText::ours("ended after ") + duration(outcome.elapsedMs), ShownText()};
    case Reason::NameLookupFailed:
        return {ShownText::ours("name lookup failed for ") + host(outcome), ShownText()};
    case Reason::ConnectionRefused:
        return {ShownText::ours("connection refused by ") + server(outcome), ShownText()};
    case Reason::Unreachable:
        return {ShownText::ours("could not reach ") + server(outcome), ShownText()};
    case Reason::ConnectTimedOut:
        return {ShownText::ours("no connection to ") + server(outcome) +
                    ShownText::ours(" within ") + limit(outcome.limitMs),
                ShownText()};
    case Reason::NoAnswer:
        if (headCame)
            return {status(outcome) + ShownText::ours(", then nothing for ") +
                        limit(outcome.limitMs),
                    server(outcome)};
        return {ShownText::ours("no answer from ") + server(outcome) + ShownText::ours(" within ") +
                    limit(outcome.limitMs),
                ShownText()};
    case Reason::OutOfTime: {
        // Only the terminal runner sets a whole time, as its --max-time.
        ShownText headline = ShownText::ours("timed out, no end within ") + limit(outcome.limitMs) +
                             ShownText::ours(" (--max-time)");
        // The server is named only when the outcome knows one.
        if (!outcome.server.isEmpty())
            headline += ShownText::ours(" at ") + server(outcome);
        return {headline, ShownText()};
    }
    case Reason::ClosedEarly:
        if (headCame)
            return {status(outcome) + ShownText::ours(", then the connection closed early"),
                    serverAndTime(outcome)};
        return {ShownText::ours("connection closed before an answer"), serverAndTime(outcome)};
    case Reason::BrokenAnswer:
        if (headCame)
            return {status(outcome) + ShownText::ours(" with a broken body"),
                    serverAndTime(outcome)};
        return {ShownText::ours("broken answer"), serverAndTime(outcome)};
    case Reason::TooManyRedirects:
        // The count shown is the outcome's redirects, followed by the status of the last answer.
        return {ShownText::ours("stopped after ") + ShownText::number(outcome.redirects) +
                    ShownText::ours(" redirects; the last answer is held: ") + status(outcome),
                serverAndTime(outcome)};
    case Reason::CredentialsRefused:
        return {status(outcome) + ShownText::ours(": the server refused the URL's credentials"),
                serverAndTime(outcome)};
    case Reason::BadRedirect:
        return {status(outcome) + ShownText::ours(" without a usable Location"),
                serverAndTime(outcome)};
    case Reason::TraceRedirected: {
        // The advice first: where it led is detail, and a Location can be long.
        ShownText detail = status(outcome) + ShownText::ours(", ") + serverAndTime(outcome);
        // The Location is put in front of the detail only when present, cut to LocationShownMax.
        if (!outcome.location.isEmpty())
            detail = ShownText::ours("to ") + displayText(outcome.location, LocationShownMax) +
                     ShownText::ours(", ") + detail;
        return {ShownText::ours("TRACE redirected; a TRACE may not redirect"), detail};
    }
    case Reason::HttpsUrl:
        if (headCame)
            return {status(outcome) + ShownText::ours(" leads to https, and there is no TLS"),
                    serverAndTime(outcome)};
        return {ShownText::ours("https is not supported (no TLS)"), ShownText()};
    case Reason::BadUrl:
        return {ShownText::ours("the URL is no usable http URL"), ShownText()};
    case Reason::SettingFileUnreadable: {
        ShownText headline = ShownText::ours("could not read ") + fileName(outcome.settingFile);
        if (!outcome.settingFileWhy.isEmpty())
            headline += ShownText::ours(": ") + displayText(outcome.settingFileWhy.toUtf8());
        return {headline, ShownText()};
    }
    case Reason::SettingFileTooLarge: {
        ShownText headline =
            ShownText::ours("out of memory reading ") + fileName(outcome.settingFile);
        // A negative size leaves the bracket out.
        if (outcome.settingFileSize >= 0)
            headline += ShownText::ours(" (") + byteCountText(outcome.settingFileSize) +
                        ShownText::ours(")");
        return {headline, ShownText()};
    }
    case Reason::ValueRefused:
        return {fileName(outcome.settingFile) + ShownText::ours(":") +
                    ShownText::number(outcome.settingLine) + ShownText::ours(": ") +
                    displayText(outcome.valueProblem.toUtf8()),
                ShownText()};
    case Reason::UrlNull:
        return {ShownText::ours("URL is null"), ShownText()};
    case Reason::OutOfMemory:
        return {ShownText::ours("out of memory"), ShownText()};
    case Reason::Cancelled:
        return {ShownText::ours("cancelled after ") + duration(outcome.elapsedMs), ShownText()};
    case Reason::Internal:
        return {ShownText::ours("the run broke off"), ShownText()};
    }
    return {};
}

ShownText byteCountText(qint64 count) {
    if (count < 1024)
        return bytes(count);
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(count) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return ShownText::number(value, 'f', 1) + ShownText::ours(" ") + ShownText::ours(units[unit]);
}

ShownText outcomeLine(const RunOutcome& outcome) {
    const OutcomeWords words = outcomeWords(outcome);
    // The parentheses are added only when there is detail.
    if (words.detail.isEmpty())
        return words.headline;
    return words.headline + ShownText::ours(" (") + words.detail + ShownText::ours(")");
}

// An empty body that was not cut gives no lines at all; an empty body that was cut still gets the
// mark line.
QList<ShownText> answerLines(QByteArrayView body, bool cut) {
    if (body.isEmpty() && !cut)
        return {};
    QList<ShownText> lines = displayLines(body, AnswerLinesShown, AnswerBytesShown);
    if (!cut)
        return lines;
    const ShownText mark = ShownText::ours(CutMark);
    // The display already cut the kept bytes, so its count (the second space-separated word) is
    // reused as a lower bound: "3072 more bytes" becomes "over 3072 more bytes".
    if (!lines.isEmpty() && lines.last().text().startsWith(mark.text())) {
        // "[...] 3072 more bytes" counts what was kept; more came.
        const ShownText count =
            displayText(lines.last().text().section(QLatin1Char(' '), 1, 1).toUtf8());
        lines.last() = mark + ShownText::ours(" over ") + count + ShownText::ours(" more bytes");
    } else {
        // The display showed every kept byte, so one added line tells that more arrived and was
        // dropped.
        lines.append(mark + ShownText::ours(" more bytes, not kept"));
    }
    return lines;
}

// Codes are joined by commas with " or " before the last: {301, 302, 303} gives "301, 302 or 303",
// one code stands alone, and an empty list gives empty text.
ShownText statusCodesText(const QList<int>& codes) {
    ShownText text;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        if (i > 0)
            text += ShownText::ours(i + 1 == codes.size() ? " or " : ", ");
        text += ShownText::number(codes[i]);
    }
    return text;
}

} // namespace runner

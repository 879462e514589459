#include "runner/RunOutcome.h"

#include <QFileInfo>

namespace runner {

namespace {

// Short enough for the status bar: milliseconds below a second, then whole seconds.
QString duration(qint64 ms) {
    if (ms < 1000)
        return QString::number(ms) + QLatin1String(" ms");
    return QString::number((ms + 500) / 1000) + QLatin1String(" s");
}

QString latin1(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

// The server without its port, as the name lookup was asked for it.
QString hostOf(const QByteArray& server) {
    const qsizetype colon = server.lastIndexOf(':');
    return latin1(colon < 0 ? server : server.left(colon));
}

QString redirectsPart(int redirects) {
    if (redirects == 0)
        return QString();
    return QLatin1String(" after ") + QString::number(redirects) +
           QLatin1String(redirects == 1 ? " redirect" : " redirects");
}

QString heldPart(const RunOutcome& outcome) {
    if (outcome.bodyDropped)
        return QStringLiteral(", body too large to hold");
    if (outcome.held > 0)
        return QLatin1String(", ") + QString::number(outcome.held) + QLatin1String(" bytes held");
    return QStringLiteral(", no body");
}

// "HTTP/1.1 200 OK from 127.0.0.1:8080"
QString answerFrom(const RunOutcome& outcome) {
    return latin1(outcome.statusLine) + QLatin1String(" from ") + latin1(outcome.server);
}

QString answered(const RunOutcome& outcome) {
    if (outcome.exchange == RunOutcome::Exchange::Trace)
        return QLatin1String("the TRACE was answered ") + latin1(outcome.statusLine) +
               QLatin1String(" by ") + latin1(outcome.server);
    QString line = answerFrom(outcome) + redirectsPart(outcome.redirects) + QLatin1String(" in ") +
                   duration(outcome.elapsedMs);
    if (outcome.taken)
        line += heldPart(outcome);
    return line;
}

} // namespace

QString outcomeLine(const RunOutcome& outcome) {
    using Reason = RunOutcome::Reason;
    const QString server = latin1(outcome.server);
    const bool headCame = !outcome.statusLine.isEmpty();
    switch (outcome.reason) {
    case Reason::None:
        if (headCame)
            return answered(outcome);
        return QLatin1String("ended after ") + duration(outcome.elapsedMs);
    case Reason::NameLookupFailed:
        return QLatin1String("name lookup failed for ") + hostOf(outcome.server);
    case Reason::ConnectionRefused:
        return QLatin1String("connection refused by ") + server;
    case Reason::Unreachable:
        return QLatin1String("could not reach ") + server;
    case Reason::ConnectTimedOut:
        return QLatin1String("no connection to ") + server + QLatin1String(" within ") +
               duration(outcome.limitMs);
    case Reason::NoAnswer:
        if (headCame)
            return answerFrom(outcome) + QLatin1String(", then nothing for ") +
                   duration(outcome.limitMs);
        return QLatin1String("no answer from ") + server + QLatin1String(" within ") +
               duration(outcome.limitMs);
    case Reason::ClosedEarly:
        if (headCame)
            return answerFrom(outcome) + QLatin1String(", then the connection closed early");
        return server + QLatin1String(" closed the connection before answering");
    case Reason::BrokenAnswer:
        if (headCame)
            return answerFrom(outcome) + QLatin1String(" with a broken body");
        return QLatin1String("a broken answer from ") + server;
    case Reason::TooManyRedirects:
        return QLatin1String("too many redirects, stopped at ") + answerFrom(outcome);
    case Reason::TraceRedirected:
        return QLatin1String("the TRACE was redirected; a TRACE may not redirect");
    case Reason::SettingFileTooLarge:
        return QLatin1String("out of memory reading ") + QFileInfo(outcome.settingFile).fileName();
    case Reason::BadRedirect:
        return answerFrom(outcome) + QLatin1String(" without a usable Location");
    case Reason::HttpsUrl:
        if (headCame)
            return answerFrom(outcome) + QLatin1String(" leads to https (no TLS)");
        return QStringLiteral("https is not supported (no TLS)");
    case Reason::BadUrl:
        return QStringLiteral("the URL is no usable http URL");
    case Reason::SettingFileUnreadable:
        return QLatin1String("could not read ") + QFileInfo(outcome.settingFile).fileName();
    case Reason::UrlNull:
        return QStringLiteral("URL is null");
    case Reason::OutOfMemory:
        return QStringLiteral("out of memory");
    case Reason::Cancelled:
        return QLatin1String("cancelled after ") + duration(outcome.elapsedMs);
    case Reason::Internal:
        return QStringLiteral("the run broke off");
    }
    return QString();
}

} // namespace runner

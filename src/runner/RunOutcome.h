#pragma once

#include <QByteArray>
#include <QString>

namespace runner {

// How a run of "Try to POST" ended, in facts gathered where they were known
// (the client, the transport, the job), never read back out of the log. The
// log keeps its fixed lines; this is what the status bar and the terminal
// runner tell beside them.
struct RunOutcome {
    // Why the run ended without the answer that decides it, or what to say
    // beside that answer (a redirect limit, a body that broke the rules).
    enum class Reason {
        None,                  // an answer decided the end: statusLine says which
        NameLookupFailed,      // the server's name was not found
        ConnectionRefused,     // nothing listens on the port
        Unreachable,           // the connection failed otherwise (no route, network down)
        ConnectTimedOut,       // no connection within the connect time (30 s)
        NoAnswer,              // no byte arrived within the read time (120 s)
        ClosedEarly,           // the server closed or reset the connection early
        BrokenAnswer,          // the answer broke the rules (its head too long, a bad chunk, ...)
        TooManyRedirects,      // the POST stopped at the 15th redirect, taken as its answer
        BadRedirect,           // a redirect without a Location that can be followed
        HttpsUrl,              // an https URL, or a redirect to one: there is no TLS
        BadUrl,                // the URL is no http URL this client can connect to
        SettingFileUnreadable, // a setting file could not be opened or read
        UrlNull,               // the URL is empty after the loads
        OutOfMemory,           // memory ran out before the answer was taken
        Cancelled,             // Esc or closing the window stopped the run
        Internal,              // the run broke off for a reason of its own
    };
    // The exchange the run ended in.
    enum class Exchange { None, Trace, Post };

    Reason reason = Reason::None;
    Exchange exchange = Exchange::None;
    // host:port of the last request sent or tried; empty when none was.
    QByteArray server;
    // The status line of the answer that ended the last exchange, as the
    // server sent it (no line end); empty when no answer's head arrived.
    QByteArray statusLine;
    int redirects = 0;        // redirects the last exchange followed
    qint64 elapsedMs = 0;     // from the press (PostRunJob::start) to the end
    qint64 received = 0;      // bytes read from servers during the whole run
    qint64 held = 0;          // bytes of the POST answer's body now held
    bool bodyDropped = false; // the POST answer's body did not fit: nothing is held
    bool posted = false;      // the POST's answer was taken (the run's "dump success" end)
    int limitMs = 0;          // ConnectTimedOut, NoAnswer: the wait that ran out
    QString settingFile;      // SettingFileUnreadable: the file's path

    bool succeeded() const { return posted; }
};

// The outcome as one short line, without any prefix, e.g.
// "HTTP/1.1 201 Created from 127.0.0.1:8080 in 12 ms, 289 bytes held" or
// "connection refused by 127.0.0.1:9".
QString outcomeLine(const RunOutcome& outcome);

} // namespace runner

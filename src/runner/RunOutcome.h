#pragma once

#include "runner/DisplayText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace runner {

// How a run of "Try to POST" ended, in facts gathered where they were known
// (the client, the transport, the job), never read back out of the log. The
// log keeps its fixed lines; this is what the status bar and the terminal
// runner tell beside them.
struct RunOutcome {
    // What decided the end when it was not simply an answer taken or
    // refused. Every failure has exactly one; None means an answer decided.
    enum class Reason {
        None,                  // an answer decided the end: statusLine says which
        NameLookupFailed,      // the server's name was not found
        ConnectionRefused,     // nothing listens on the port
        Unreachable,           // the connection failed otherwise (no route, network down)
        ConnectTimedOut,       // no connection within the connect time
        NoAnswer,              // no byte arrived within the read time
        OutOfTime,             // the run's whole time (HttpTimeouts::totalMs) ran out first
        ClosedEarly,           // the server closed or reset the connection early
        BrokenAnswer,          // the answer broke the rules (its head too long, a bad chunk, ...)
        TooManyRedirects,      // the POST stopped at the redirect limit, that answer taken
        CredentialsRefused,    // a 401 to the request that carried the URL's credentials, taken
        BadRedirect,           // a redirect without a Location that can be followed
        TraceRedirected,       // the TRACE's answer carried a Location: a TRACE may not redirect
        HttpsUrl,              // an https URL, or a redirect to one: there is no TLS
        BadUrl,                // the URL is no http URL this client can connect to
        SettingFileUnreadable, // a setting file could not be opened or read
        SettingFileTooLarge,   // memory ran out while a setting file was read
        ValueRefused,          // a value could not be put into a setting file (undefined, ...)
        UrlNull,               // the URL is empty after the loads
        OutOfMemory,           // memory ran out before the answer was taken
        Cancelled,             // Esc, closing the window or a signal stopped the run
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
    // Its status code; 0 when no head arrived.
    int statusCode = 0;
    // TraceRedirected, BadRedirect: the Location the answer carried (may be empty).
    QByteArray location;
    int redirects = 0;    // redirects the last exchange followed
    qint64 elapsedMs = 0; // from the press (PostRunJob::start) to the end
    qint64 received = 0;  // bytes read from servers during the whole run
    qint64 held = 0;      // bytes of the POST answer's body now held
    // The taken answer announced a Content-Length and the server closed
    // before all of it came: announced is that length, held what came.
    // -1 when no such shortfall happened.
    qint64 announced = -1;
    bool bodyDropped = false; // the POST answer's body did not fit: nothing is held
    // The POST's answer was taken: the log ends in that answer's header and
    // its dump lines. Every other end is a failure (or a cancel), and so are
    // some answers taken (passed()).
    bool taken = false;
    int limitMs = 0;     // ConnectTimedOut, NoAnswer, OutOfTime: the limit that ran out
    QString settingFile; // SettingFileUnreadable, SettingFileTooLarge: the file's path
    // SettingFileUnreadable: why, in the system's words where it gave them
    // ("Too many open files"); empty when not known.
    QString settingFileWhy;
    qint64 settingFileSize = -1; // SettingFileTooLarge: its size, when known
    // ValueRefused: the line of settingFile, and what is wrong there
    // ("{{token}} is not defined").
    int settingLine = 0;
    QString valueProblem;

    // The verdict when nothing else is asked (the window's, and
    // quorvane-run's without --expect-status): the POST's answer was taken,
    // and it is an answer. The log takes the redirect limit's answer and a
    // 401 offering Basic as any other, but a redirect loop answered
    // nothing, and a 401 refused the request. Not passed is failed.
    bool passed() const { return taken && reason != Reason::TooManyRedirects && statusCode != 401; }
    bool cancelled() const { return reason == Reason::Cancelled; }
    // The server answered the TRACE, but not as a TRACE must be answered:
    // sending without the TRACE may get through.
    bool traceRefused() const {
        return exchange == Exchange::Trace && !statusLine.isEmpty() &&
               (reason == Reason::None || reason == Reason::TraceRedirected);
    }
};

// The outcome in words: what decided the end first (headline), then the
// detail a person may do without when room is short (the server, the time;
// empty for some ends). The server's words pass displayText. E.g.
// {"201 Created, 289 bytes held", "127.0.0.1:8080, 12 ms"},
// {"TRACE refused: 501 Not Implemented", "127.0.0.1:8080, 3 ms"},
// {"connection refused", "127.0.0.1:9"}.
struct OutcomeWords {
    ShownText headline;
    ShownText detail;
};
OutcomeWords outcomeWords(const RunOutcome& outcome);

// A byte count as people read it: "1 byte", "512 bytes", "3.2 KiB",
// "3.2 MiB", "1.5 GiB".
ShownText byteCountText(qint64 count);

// The outcome as one line, without any prefix: the headline, then the
// detail in parentheses, e.g. "401 Unauthorized (127.0.0.1:8080, 9 ms)".
ShownText outcomeLine(const RunOutcome& outcome);

// How much of a failing answer's body a person is shown, on standard error
// and in the status bar's tool tip alike: at most this many lines from at
// most this many bytes.
inline constexpr int AnswerLinesShown = 10;
inline constexpr qsizetype AnswerBytesShown = 1024;
// What a run must keep of a failing answer's body (RunInput::keepFailedAnswer)
// for answerLines to show all it may: the bytes shown, and the rest of a
// character that begins in them, so that it is left out whole rather than
// shown as bytes cut in half.
inline constexpr qint64 AnswerLinesKept = AnswerBytesShown + 3;

// The start of a failing answer's body as lines to show, each passed
// through displayText (runner::displayLines with the bounds above); `cut`
// tells that the run kept only the start of the body, and a last line then
// says that more came: "[...] over 3072 more bytes" when the bytes kept go
// on past what is shown, else "[...] more bytes, not kept". An empty body
// gives no lines.
QList<ShownText> answerLines(QByteArrayView body, bool cut);

// Status codes asked for: "404", "200 or 201", "200, 201 or 204".
ShownText statusCodesText(const QList<int>& codes);

} // namespace runner

#pragma once

#include <QByteArray>
#include <QList>

namespace runner {

// Everything one request carries. The writer lays it out in a fixed order and
// never sorts or merges lines.
struct RequestParts {
    QByteArray method;           // "TRACE", "POST", "GET"
    QByteArray target;           // path and query as written
    QByteArray version;          // "1.1" or "1.0"
    bool connectionLine = false; // "Connection: keep-alive", first of all
    bool lengthLine = false;     // "Content-Length: <body size>", after it
    QList<QByteArray> customLines;
    QByteArray host;
    QByteArray authorization; // credentials after "Basic "; empty: no line
    QByteArray cookie;        // the Cookie value; empty: no line
    QByteArray body;
    // Leave out custom lines that carry credentials (Authorization,
    // Proxy-Authorization, Cookie): set when the request goes to another
    // server than the one before it.
    bool dropCredentialLines = false;
};

// The whole request, head and body, as it goes on the wire.
QByteArray writeRequest(const RequestParts& parts);

// The name of a custom line: its text before the first ":", or all of it.
QByteArray customLineName(const QByteArray& line);

} // namespace runner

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
    QByteArray body;          // sent after the head, by the caller
    // Leave out the custom fields that carry credentials (Authorization,
    // Proxy-Authorization, Cookie, continuation lines included): set when
    // the request goes to another server than the one its exchange started
    // with.
    bool dropCredentialLines = false;
};

// The head of the request as it goes on the wire, up to and including the
// empty line; the body's bytes follow it unchanged.
QByteArray writeRequestHead(const RequestParts& parts);

} // namespace runner

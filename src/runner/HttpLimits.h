#pragma once

#include <QtGlobal>

namespace runner {

// Bounds on what one answer may make the client hold. A server under test is
// often broken and sometimes hostile; past these, the exchange fails instead
// of growing without end.
struct HttpLimits {
    // Longest status, header or chunk-size line, its line end not counted.
    qsizetype lineMax = 16384;
    // The head of one answer in bytes: status line, header lines and the
    // empty line after them, line ends counted, together with every head of
    // a 100 answer passed over before it.
    qsizetype headerBlockMax = 1024 * 1024;
    // Header lines of one head, continuation lines included; the status line
    // and the empty line are not counted.
    qsizetype headerLinesMax = 1000;
    // Most body bytes collected: the held response counts them in 32 bits.
    qint64 bodyMax = 0x7fffffff;
    // Set-Cookie fields taken from one answer, and name plus value per cookie.
    int cookiesPerAnswerMax = 50;
    qsizetype cookieSizeMax = 4096;
};

// How long the client waits, in milliseconds. A server under test that
// stops answering must not keep the run going for ever; a time-out fails the
// exchange like any other failure.
constexpr int ConnectTimeoutMs = 30 * 1000;   // one connection attempt
constexpr int IdleReadTimeoutMs = 120 * 1000; // a read that receives no byte
constexpr int DiscardWaitMs = 4 * 1000;       // each wait while a redirect's body is thrown away

struct HttpTimeouts {
    int connectMs = ConnectTimeoutMs;
    int idleReadMs = IdleReadTimeoutMs;
    int discardMs = DiscardWaitMs;
    // The whole run, from PostRunJob::start() on; 0: no such bound (the
    // window has none). No wait goes past it, and a run that reaches it
    // ends as timed out.
    int totalMs = 0;
};

} // namespace runner

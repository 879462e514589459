#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QProcess;

// A plain blocking TCP client of 127.0.0.1 for tests of servers. Every wait
// is bounded by a guard, so a server that misbehaves fails the test instead
// of hanging it; the guard is no timing check and is never reached by a
// server that works.
class TestSocket {
public:
    explicit TestSocket(quint16 port, int guardMs = 10000);
    ~TestSocket();
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    bool isConnected() const { return fd_ >= 0; }

    // Sends all of `bytes`; with pieceSize above 0 in separate sends of that
    // many bytes. False when the connection failed.
    bool write(QByteArrayView bytes, qsizetype pieceSize = 0);
    // Up to `count` bytes: fewer only when the server closed first.
    QByteArray read(qsizetype count);
    // Everything until the server closes; sawEnd() then tells whether the
    // close came (and not an error or the guard).
    QByteArray readAll();
    bool sawEnd() const { return sawEnd_; }
    // True while the connection is open with nothing to read: the server has
    // neither sent more nor closed. Looks without waiting.
    bool isQuiet() const;
    void shutdownWrite();
    void close();

private:
    int fd_ = -1;
    bool sawEnd_ = false;
};

// A port of 127.0.0.1 that nobody listens on just now.
quint16 freeLoopbackPort();

// Waits until something accepts on 127.0.0.1:port, at most `timeoutMs`;
// between tries it waits on `process`, so a server that exits ends the wait.
// False when the process ended or the time ran out.
bool waitUntilAccepting(QProcess& process, quint16 port, int timeoutMs);

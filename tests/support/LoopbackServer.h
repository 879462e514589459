#pragma once

#include <QByteArray>
#include <QList>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What the loopback server does with one connection once it has read the
// request. The modes cover the ways a broken or hostile server behaves.
struct CannedReply {
    enum class Mode {
        Close,    // send `bytes`, then close (the default)
        KeepOpen, // send `bytes`, then hold the connection until the client closes
        Silent,   // send nothing and hold the connection until the server stops
        HangUp,   // close at once, without sending anything
        Endless,  // send `bytes`, then `chunk` again and again until the client closes
    };

    QByteArray bytes;
    Mode mode = Mode::Close;
    QByteArray chunk;  // Endless: repeated after `bytes`; must not be empty
    int pieceSize = 0; // above 0: send in pieces of this many bytes (slow drip)
    int pauseMs = 0;   // the pause after each piece while dripping

    static CannedReply close(QByteArray bytes) { return make(std::move(bytes), Mode::Close); }
    static CannedReply keepOpen(QByteArray bytes) { return make(std::move(bytes), Mode::KeepOpen); }
    static CannedReply silent() { return make({}, Mode::Silent); }
    static CannedReply hangUp() { return make({}, Mode::HangUp); }
    static CannedReply drip(QByteArray bytes, int pieceSize, int pauseMs) {
        CannedReply reply = make(std::move(bytes), Mode::Close);
        reply.pieceSize = pieceSize;
        reply.pauseMs = pauseMs;
        return reply;
    }
    static CannedReply endless(QByteArray bytes, QByteArray chunk) {
        CannedReply reply = make(std::move(bytes), Mode::Endless);
        reply.chunk = std::move(chunk);
        return reply;
    }

private:
    static CannedReply make(QByteArray bytes, Mode mode) {
        CannedReply reply;
        reply.bytes = std::move(bytes);
        reply.mode = mode;
        return reply;
    }
};

// A server on 127.0.0.1 for HTTP tests, on a port the kernel picks. Its own
// thread serves every connection, so it needs no event loop of the test and
// keeps answering while the test thread blocks in a client.
//
// Each accepted connection takes the next reply from the queue, in accept
// order. The server first reads the client's request whole: the head up to
// the empty line (CR LF CR LF; a bare LF LF also ends it, so a client that
// gets line ends wrong shows up in the recorded bytes instead of a hang), then
// as many body bytes as the first Content-Length field says (none without
// one). It records those bytes and then acts out the reply. Bytes the client
// sends after its request are recorded apart, in trailingBytes().
//
// With the queue empty, a connection gets "HTTP/1.0 500 Unexpected" and is
// closed, and counts in unexpectedConnections().
//
// Connections are served side by side: a connection held open does not hold
// up the next one. Stopping (stop() or the destructor) closes every
// connection and returns promptly, also while one drips or is held open.
class LoopbackServer {
public:
    explicit LoopbackServer(QList<CannedReply> replies = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool isListening() const { return listenFd_ >= 0; }
    quint16 port() const { return port_; }

    void addReply(CannedReply reply);
    void addReply(QByteArray bytes) { addReply(CannedReply::close(std::move(bytes))); }

    // The request bytes of each connection so far, in accept order. A
    // request the client broke off holds what arrived; one still being read
    // shows as empty.
    QList<QByteArray> requests() const;
    // What each connection's client sent after its request, in accept order.
    QList<QByteArray> trailingBytes() const;
    int connections() const;
    int unexpectedConnections() const;

    // Blocks until `count` requests have been read whole (or their client
    // closed), or `timeoutMs` passed; true in the first case. A guard for
    // tests whose client gets no answer to wait on.
    bool waitForRequests(int count, int timeoutMs) const;

    // Closes the listening socket and every connection; joins the thread.
    void stop();

private:
    struct Record {
        QByteArray request;
        QByteArray trailing;
        bool requestDone = false;
    };
    struct Connection;

    void run();
    void accept();
    bool serve(Connection& connection, short revents);
    bool readFrom(Connection& connection);
    bool writeTo(Connection& connection);
    void requestDone(Connection& connection);

    int listenFd_ = -1;
    int wakeFd_ = -1;
    quint16 port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<CannedReply> replies_;
    std::vector<Record> records_;
    int unexpected_ = 0;
    int requestsDone_ = 0;

    std::vector<std::unique_ptr<Connection>> open_; // the server thread's own
};

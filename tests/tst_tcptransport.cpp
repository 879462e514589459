// The TCP transport on its own: a name lookup that does not come back must
// not hold up a cancel or the connect time-out, and a request sent in two
// pieces arrives as one.

#include "runner/Transport.h"
#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"

#include <QTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <netdb.h>

using namespace runner;

namespace {

// A name lookup that the test holds up until it lets go. It is shared with
// the lookup's own thread, which may outlive the connection attempt.
class HeldLookup {
public:
    static NameLookup function(const std::shared_ptr<HeldLookup>& held) {
        return [held](const char*, const char*, const addrinfo*, addrinfo** found) {
            std::unique_lock<std::mutex> lock(held->mutex_);
            held->started_ = true;
            held->changed_.notify_all();
            // A guard only: a transport that waits for the lookup would
            // otherwise wait for ever, since the test lets go afterwards.
            held->changed_.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return held->released_; });
            held->returned_ = true;
            held->changed_.notify_all();
            *found = nullptr;
            return EAI_AGAIN;
        };
    }

    void waitUntilStarted() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    bool returned() {
        std::lock_guard<std::mutex> lock(mutex_);
        return returned_;
    }
    // Lets the lookup return and waits until it has.
    void release() {
        std::unique_lock<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return returned_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
    bool returned_ = false;
};

} // namespace

class TestTcpTransport : public QObject {
    Q_OBJECT

private slots:
    void cancelEndsAWaitForTheLookup();
    void connectTimeOutCoversTheLookup();
    void exitWaitsForAGivenUpLookupWithinItsBound();
    void cancelledBeforeConnectingConnectsNowhere();
    void numericAddressNeedsNoLookup_data();
    void numericAddressNeedsNoLookup();
    void headAndBodyArriveAsOne();
    void failureKinds_data();
    void failureKinds();
    void deadlineBoundsEveryWait_data();
    void deadlineBoundsEveryWait();
};

void TestTcpTransport::cancelEndsAWaitForTheLookup() {
    const auto held = std::make_shared<HeldLookup>();
    CancelToken cancel;
    const std::unique_ptr<Transport> transport =
        makeTcpTransport(&cancel, HeldLookup::function(held));
    std::thread canceller([&] {
        held->waitUntilStarted();
        cancel.cancel();
    });
    const bool connected = transport->connectTo("server.invalid", 80, 60 * 1000);
    const bool lookupReturned = held->returned();
    canceller.join();
    held->release();
    QVERIFY(!connected);
    QVERIFY2(!lookupReturned, "the cancel waited for the lookup");
    QCOMPARE(transport->error(), TransportError::Cancelled);
}

void TestTcpTransport::connectTimeOutCoversTheLookup() {
    const auto held = std::make_shared<HeldLookup>();
    const std::unique_ptr<Transport> transport =
        makeTcpTransport(nullptr, HeldLookup::function(held));
    const bool connected = transport->connectTo("server.invalid", 80, 50);
    const bool lookupReturned = held->returned();
    held->release();
    QVERIFY(!connected);
    QVERIFY2(!lookupReturned, "the time-out waited for the lookup");
    QCOMPARE(transport->error(), TransportError::ConnectTimeout);
}

// The program's exit waits for a lookup that a connection gave up on, but
// only up to the bound it names; once the lookup has returned, nothing is
// left to wait for.
void TestTcpTransport::exitWaitsForAGivenUpLookupWithinItsBound() {
    const auto held = std::make_shared<HeldLookup>();
    const std::unique_ptr<Transport> transport =
        makeTcpTransport(nullptr, HeldLookup::function(held));
    QVERIFY(!transport->connectTo("server.invalid", 80, 50));
    held->waitUntilStarted();
    const bool noneLeftWhileHeld = waitForNameLookups(std::chrono::milliseconds(0));
    held->release();
    QVERIFY2(!noneLeftWhileHeld, "a lookup still at work was not counted");
    QVERIFY(waitForNameLookups(std::chrono::seconds(20)));
}

void TestTcpTransport::numericAddressNeedsNoLookup_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1");
    QTest::newRow("IPv6 in brackets") << QByteArray("[::1]");
}

void TestTcpTransport::numericAddressNeedsNoLookup() {
    QFETCH(QByteArray, host);
    // A lookup that never comes back: a numeric address must not wait for it.
    const auto held = std::make_shared<HeldLookup>();
    const std::unique_ptr<Transport> transport =
        makeTcpTransport(nullptr, HeldLookup::function(held));
    LoopbackServer server;
    QVERIFY(server.isListening());
    if (host == "[::1]") {
        // The loopback server listens on IPv4 only: refused, but at once.
        QVERIFY(!transport->connectTo(host, server.port(), 10 * 1000));
    } else {
        QVERIFY(transport->connectTo(host, server.port(), 10 * 1000));
    }
}

void TestTcpTransport::cancelledBeforeConnectingConnectsNowhere() {
    LoopbackServer server;
    QVERIFY(server.isListening());
    CancelToken cancel;
    cancel.cancel();
    const std::unique_ptr<Transport> transport = makeTcpTransport(&cancel);
    QVERIFY(!transport->connectTo("127.0.0.1", server.port(), 10 * 1000));
    // Still nobody: a connection would have been accepted by now or never.
    const std::unique_ptr<Transport> probe = makeTcpTransport(nullptr);
    server.addReply("HTTP/1.0 200 OK\r\n\r\n");
    QVERIFY(probe->connectTo("127.0.0.1", server.port(), 10 * 1000));
    QVERIFY(probe->writeAll("GET / HTTP/1.0\r\n\r\n", 10 * 1000));
    QVERIFY(server.waitForRequests(1, 10 * 1000));
    QCOMPARE(server.connections(), 1);
}

void TestTcpTransport::headAndBodyArriveAsOne() {
    // Large enough that the socket takes it in several sends, each of which
    // may end inside the head or the body.
    QByteArray body(8 * 1024 * 1024 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(i * 31 + i / 777);
    const QByteArray head =
        "POST /up HTTP/1.0\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";

    LoopbackServer server({CannedReply::close("HTTP/1.0 200 OK\r\n\r\n")});
    QVERIFY(server.isListening());
    const std::unique_ptr<Transport> transport = makeTcpTransport(nullptr);
    QVERIFY(transport->connectTo("127.0.0.1", server.port(), 10 * 1000));
    QVERIFY(transport->writeAll(head, body, 10 * 1000));
    QVERIFY(server.waitForRequests(1, 10 * 1000));
    QVERIFY(server.requests().value(0) == head + body); // QCOMPARE would print megabytes
}

void TestTcpTransport::failureKinds_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("step"); // 0 connect, 1 read after the request
    QTest::addColumn<int>("kind");

    QTest::newRow("nothing listens: refused")
        << QByteArray("127.0.0.1") << 0 << int(TransportError::Refused);
    QTest::newRow("no such name") << QByteArray("server.invalid") << 0
                                  << int(TransportError::NameLookup);
    QTest::newRow("a silent server: read out of time")
        << QByteArray("127.0.0.1") << 1 << int(TransportError::TimedOut);
}

// What the transport says about a failure is what the outcome of a run is
// made of: it must name the failure, not only report one.
void TestTcpTransport::failureKinds() {
    QFETCH(QByteArray, host);
    QFETCH(int, step);
    QFETCH(int, kind);

    ClosedPort closed;
    LoopbackServer server;
    server.addReply(CannedReply::silent());
    // A lookup that finds nothing, at once and without a network.
    const NameLookup notFound = [](const char*, const char*, const addrinfo*, addrinfo** found) {
        *found = nullptr;
        return EAI_NONAME;
    };
    const std::unique_ptr<Transport> transport = makeTcpTransport(nullptr, notFound);
    if (step == 0) {
        QVERIFY(!transport->connectTo(host, closed.port(), 10 * 1000));
        QCOMPARE(int(transport->error()), kind);
        return;
    }
    QVERIFY(transport->connectTo(host, server.port(), 10 * 1000));
    QVERIFY(transport->writeAll("GET / HTTP/1.0\r\n\r\n", 10 * 1000));
    QVERIFY(server.waitForRequests(1, 10 * 1000));
    char byte = 0;
    QCOMPARE(transport->read(&byte, 1, 50), qint64(-1));
    QCOMPARE(int(transport->error()), kind);
}

void TestTcpTransport::deadlineBoundsEveryWait_data() {
    QTest::addColumn<int>("step");       // 0 connect (a lookup that never returns), 1 read
    QTest::addColumn<bool>("trickle");   // read: the server sends a byte every 50 ms
    QTest::addColumn<int>("waitMs");     // the wait's own limit
    QTest::addColumn<int>("deadlineMs"); // the token's, from just before the call
    QTest::addColumn<bool>("timedOut");  // the deadline, not the wait, ended it

    QTest::newRow("connect: a deadline before the connect time-out ends it")
        << 0 << false << 5000 << 300 << true;
    QTest::newRow("connect: a connect time-out before the deadline is its own")
        << 0 << false << 200 << 5000 << false;
    QTest::newRow("read: a deadline before the read's wait ends it")
        << 1 << false << 5000 << 300 << true;
    QTest::newRow("read: a read's wait before the deadline is its own")
        << 1 << false << 200 << 5000 << false;
    // No wait ever runs out: the bytes keep coming.
    QTest::newRow("read: a deadline ends an answer that never stops coming")
        << 1 << true << 5000 << 400 << true;
}

// A deadline on the token ends whichever wait it finds, never before its
// time, and says so (the token timed out, the transport was cancelled);
// a wait whose own limit comes first still ends as out of its own time.
void TestTcpTransport::deadlineBoundsEveryWait() {
    QFETCH(int, step);
    QFETCH(bool, trickle);
    QFETCH(int, waitMs);
    QFETCH(int, deadlineMs);
    QFETCH(bool, timedOut);

    const auto held = std::make_shared<HeldLookup>();
    LoopbackServer server(
        {trickle ? CannedReply::drip("HTTP/1.0 200 OK\r\n\r\n" + QByteArray(100000, 'x'), 1, 50)
                 : CannedReply::silent()});
    QVERIFY(server.isListening());
    CancelToken cancel;
    const std::unique_ptr<Transport> transport =
        makeTcpTransport(&cancel, HeldLookup::function(held));
    if (step == 1) {
        QVERIFY(transport->connectTo("127.0.0.1", server.port(), 10 * 1000));
        QVERIFY(transport->writeAll("GET / HTTP/1.0\r\n\r\n", 10 * 1000));
    }

    const auto start = CancelToken::Clock::now();
    cancel.setDeadline(start + std::chrono::milliseconds(deadlineMs));
    bool failed = false;
    if (step == 0) {
        failed = !transport->connectTo("server.invalid", 80, waitMs);
    } else {
        char buffer[256];
        qint64 n = 0;
        while ((n = transport->read(buffer, sizeof buffer, waitMs)) > 0) {
        }
        failed = n < 0;
    }
    const auto elapsed = CancelToken::Clock::now() - start;
    if (step == 0)
        held->release();

    QVERIFY(failed);
    QCOMPARE(cancel.timedOut(), timedOut);
    const TransportError ownLimit =
        step == 0 ? TransportError::ConnectTimeout : TransportError::TimedOut;
    QCOMPARE(transport->error(), timedOut ? TransportError::Cancelled : ownLimit);
    // Never early: the limit that ended the wait had fully run out.
    QVERIFY(elapsed >= std::chrono::milliseconds(timedOut ? deadlineMs : waitMs));
}

QTEST_GUILESS_MAIN(TestTcpTransport)
#include "tst_tcptransport.moc"

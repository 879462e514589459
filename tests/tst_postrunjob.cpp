// The post run as a job, without a window: the entries it reports, in order,
// the one result it ends with, and how it stops.

#include "runner/PostRunJob.h"
#include "support/LoopbackServer.h"
#include "support/MemoryTransport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace runner;
using End = RunResult::End;

namespace {

const QByteArray Ok10 = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";

// The three setting files of one run in a folder of their own.
struct Settings {
    QTemporaryDir dir;

    RunInput input(const QByteArray& url, const QByteArray& headers = "",
                   const QByteArray& body = "") {
        RunInput in;
        in.urlPath = write("url.txt", url);
        in.headerPath = write("headers.txt", headers);
        in.bodyPath = write("body.txt", body);
        return in;
    }
    QString write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return file.fileName();
    }
};

// Runs a job to its end; the entries it reported, in order.
struct Finished {
    QList<QByteArray> entries;
    RunResult result;
};

// Listens to a job as the window does: with a receiver on this thread, so
// every report arrives queued here, never on the job's thread.
struct Listener : QObject {
    QList<QByteArray> entries;
    bool finished = false;

    explicit Listener(PostRunJob& job) {
        connect(&job, &PostRunJob::logEntry, this,
                [this](const QByteArray& entry) { entries.append(entry); });
        connect(&job, &PostRunJob::finished, this, [this] { finished = true; });
    }
    bool waitForEnd() {
        return QTest::qWaitFor([this] { return finished; }, 30 * 1000);
    }
};

Finished runToEnd(RunInput input) {
    PostRunJob job(std::move(input));
    Listener listener(job);
    job.start();
    if (!listener.waitForEnd())
        qFatal("the job did not end");
    return {listener.entries, job.takeResult()};
}

QList<QByteArray> headOfRun(const QByteArray& url) {
    return {"[CLIENT] Load setting files...",       "", "[CLIENT] // -- Server req test -- //", "",
            "[CLIENT] Request server URL = " + url, ""};
}

QList<QByteArray> postSteps(const QByteArray& body) {
    return {"[CLIENT] Setting HTTP object ...",
            "[CLIENT] set_HTTP_allow_cookie = true",
            "[CLIENT] set_HTTP_handle_redirects = true",
            "[CLIENT] Creating post stream ...",
            "[CLIENT] setting request headers ...",
            "[CLIENT] Fill up request body ...",
            "Adding body __",
            body,
            "[CLIENT] Trying to post by HTTP object .."};
}

} // namespace

class TestPostRunJob : public QObject {
    Q_OBJECT

private slots:
    void reportsEveryStepInOrder();
    void ends_data();
    void ends();
    void readErrorEndsWithTheErrorBoxMessage();
    void cancelStopsAWaitingExchange_data();
    void cancelStopsAWaitingExchange();
    void destroyingARunningJobStopsIt();
    void aRunEndsWhileAnotherWaits();
    void progressOfAWaitingRun_data();
    void progressOfAWaitingRun();
};

void TestPostRunJob::reportsEveryStepInOrder() {
    LoopbackServer server({CannedReply::close("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
                           CannedReply::close(Ok10)});
    Settings settings;
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(server.port()) + "/p";
    RunInput input = settings.input(url, "X-A: 1\n", "a\nb\n");

    const Finished run = runToEnd(std::move(input));

    QList<QByteArray> want = headOfRun(url);
    want << "[CLIENT] Tracing server URL ..";
    want << postSteps("a\n\rb\n\r");
    want.insert(want.indexOf("[CLIENT] Fill up request body ..."), "_properties_");
    want.insert(want.indexOf("[CLIENT] Fill up request body ..."), "X-A: 1\r\n");
    want << ""
         << "[CLIENT] Raw header_"
         << "Content-Length: 10\r\n"
         << "[CLIENT] Processing dump ..."
         << "[CLIENT] dump success ( 10 bytes)";
    QCOMPARE(run.entries, want);
    QCOMPARE(run.result.end, End::Posted);
    QCOMPARE(run.result.header, QByteArray("Content-Length: 10\r\n"));
    QCOMPARE(run.result.bodyEnd, RunResult::Body::Held);
    QCOMPARE(run.result.body, QByteArray("0123456789"));
    // The setting fields as the loads left them go back to the window.
    QCOMPARE(run.result.url, url);
    QCOMPARE(run.result.headers, QList<QByteArray>{"X-A: 1"});
    QCOMPARE(run.result.requestBody, QByteArray("a\n\rb\n\r"));
}

void TestPostRunJob::ends_data() {
    QTest::addColumn<QByteArray>("urlFile"); // "-": no such file
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<qint64>("bodyMax");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("bodyEnd");
    QTest::addColumn<QByteArray>("lastEntry");

    const QByteArray url = "http://server/p";
    const qint64 noLimit = HttpLimits{}.bodyMax;
    QTest::newRow("missing URL file")
        << QByteArray("-") << QList<QByteArray>{} << noLimit << int(End::LoadFailed) << 0
        << QByteArray("[CLIENT] ERROR : failed to load URL file.");
    QTest::newRow("no usable URL line")
        << QByteArray("// none\n") << QList<QByteArray>{} << noLimit << int(End::UrlNull) << 0
        << QByteArray("[CLIENT] ERROR : URL is null.");
    QTest::newRow("TRACE refused: no POST")
        << url << QList<QByteArray>{"HTTP/1.1 405 No\r\nContent-Length: 0\r\n\r\n"} << noLimit
        << int(End::TraceFailed) << 0 << QByteArray("[CLIENT] ERROR : Failed to tracing server !");
    QTest::newRow("POST answered 500")
        << url
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\n\r\n",
                             "HTTP/1.0 500 Bad\r\nContent-Length: 0\r\n\r\n"}
        << noLimit << int(End::PostFailed) << 0
        << QByteArray("[CLIENT] ERROR : Exception on HTTP post !!");
    QTest::newRow("empty body keeps the held one")
        << url
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\n\r\n",
                             "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}
        << noLimit << int(End::Posted) << int(RunResult::Body::Empty)
        << QByteArray("[CLIENT] WARNNIG : response body size is 0 !");
    QTest::newRow("body past the limit does not fit")
        << url << QList<QByteArray>{"HTTP/1.1 200 OK\r\n\r\n", Ok10} << qint64(4)
        << int(End::Posted) << int(RunResult::Body::DoesNotFit)
        << QByteArray("[CLIENT] Warnning : dump failed to memory.");
}

void TestPostRunJob::ends() {
    QFETCH(QByteArray, urlFile);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(qint64, bodyMax);
    QFETCH(int, end);
    QFETCH(int, bodyEnd);
    QFETCH(QByteArray, lastEntry);

    MemoryServers servers;
    servers.answers = answers;
    Settings settings;
    RunInput input = settings.input(urlFile);
    if (urlFile == "-")
        input.urlPath = settings.dir.filePath("missing.txt");
    input.transports = servers.factory();
    input.limits.bodyMax = bodyMax;
    input.heldBody = "old";

    const Finished run = runToEnd(std::move(input));
    QCOMPARE(int(run.result.end), end);
    QCOMPARE(run.entries.constLast(), lastEntry);
    // The body held before comes back, unless a body that does not fit
    // leaves nothing held.
    const bool dropped =
        run.result.end == End::Posted && run.result.bodyEnd == RunResult::Body::DoesNotFit;
    if (run.result.end == End::Posted)
        QCOMPARE(int(run.result.bodyEnd), bodyEnd);
    QCOMPARE(run.result.body, dropped ? QByteArray() : QByteArray("old"));
    // Every connection was one the case expected.
    QCOMPARE(servers.nextAnswer, answers.size());
}

void TestPostRunJob::readErrorEndsWithTheErrorBoxMessage() {
    // The process's own memory file opens as a regular file, but reading its
    // first page, which is never mapped, fails with EIO.
    Settings settings;
    RunInput input = settings.input("http://server/");
    input.bodyPath = QStringLiteral("/proc/self/mem");
    input.headers = {"Old: 1"};

    const Finished run = runToEnd(std::move(input));
    QCOMPARE(run.result.end, End::FileUnreadable);
    QCOMPARE(run.result.fileError, QStringLiteral("I/O error 5"));
    QCOMPARE(run.entries, QList<QByteArray>{"[CLIENT] Load setting files..."});
    // The fields keep what the loads before the failure read.
    QCOMPARE(run.result.url, QByteArray("http://server/"));
    QCOMPARE(run.result.headers, QList<QByteArray>{});
}

void TestPostRunJob::cancelStopsAWaitingExchange_data() {
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QByteArray>("lastEntry");
    QTest::newRow("during the TRACE")
        << true << QByteArray("[CLIENT] ERROR : Failed to tracing server !");
    QTest::newRow("during the POST")
        << false << QByteArray("[CLIENT] ERROR : Exception on HTTP post !!");
}

void TestPostRunJob::cancelStopsAWaitingExchange() {
    QFETCH(bool, tracing);
    QFETCH(QByteArray, lastEntry);

    // The server never answers and the time-outs are the long defaults: only
    // the cancel can end this run soon.
    LoopbackServer server({CannedReply::silent()});
    Settings settings;
    RunInput input = settings.input("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
    input.tracing = tracing;
    PostRunJob job(std::move(input));
    Listener listener(job);
    job.start();
    QVERIFY(server.waitForRequests(1, 10 * 1000));

    job.cancel();
    QVERIFY(listener.waitForEnd());
    QCOMPARE(listener.entries.constLast(), lastEntry);
    QCOMPARE(job.takeResult().end, tracing ? End::TraceFailed : End::PostFailed);
}

void TestPostRunJob::destroyingARunningJobStopsIt() {
    LoopbackServer server({CannedReply::silent()});
    Settings settings;
    auto job = std::make_unique<PostRunJob>(
        settings.input("http://127.0.0.1:" + QByteArray::number(server.port()) + "/"));
    job->start();
    QVERIFY(server.waitForRequests(1, 10 * 1000));
    job.reset(); // returns once the exchange has stopped; a hang fails the test by its time-out
    QVERIFY(true);
}

void TestPostRunJob::aRunEndsWhileAnotherWaits() {
    // Runs share the threads kept for them; one that waits on a silent server
    // must not hold back another run, nor the ones after it.
    LoopbackServer silent({CannedReply::silent()});
    Settings waitingSettings;
    PostRunJob waiting(
        waitingSettings.input("http://127.0.0.1:" + QByteArray::number(silent.port()) + "/"));
    Listener waitingListener(waiting);
    waiting.start();
    QVERIFY(silent.waitForRequests(1, 10 * 1000));

    LoopbackServer server({CannedReply::close("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
                           CannedReply::close(Ok10),
                           CannedReply::close("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
                           CannedReply::close(Ok10)});
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(server.port()) + "/";
    for (int run = 0; run < 2; ++run) {
        Settings settings;
        QCOMPARE(runToEnd(settings.input(url)).result.end, End::Posted);
    }
    QVERIFY(!waitingListener.finished);

    waiting.cancel();
    QVERIFY(waitingListener.waitForEnd());
    QCOMPARE(waiting.takeResult().end, End::TraceFailed);
}

void TestPostRunJob::progressOfAWaitingRun_data() {
    QTest::addColumn<int>("stage");

    QTest::newRow("waiting for the TRACE") << int(RunProgress::Stage::Trace);
    // The TRACE is answered (38 bytes), which must not count for the POST.
    QTest::newRow("the POST counts from zero") << int(RunProgress::Stage::Post);
}

void TestPostRunJob::progressOfAWaitingRun() {
    QFETCH(int, stage);

    // An answer that has begun and then stops: 41 bytes of head, 10 of body.
    const QByteArray started = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789";
    LoopbackServer server;
    if (stage == int(RunProgress::Stage::Post))
        server.addReply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    server.addReply(CannedReply::keepOpen(started));
    Settings settings;
    PostRunJob job(settings.input("http://127.0.0.1:" + QByteArray::number(server.port()) + "/"));
    Listener listener(job);
    QCOMPARE(int(job.progress().stage), int(RunProgress::Stage::Load));
    job.start();

    // Read from this thread while the job's thread writes.
    QTRY_COMPARE(job.progress().received, qint64(started.size()));
    const RunProgress::Snapshot now = job.progress();
    QCOMPARE(int(now.stage), stage);
    QCOMPARE(now.server, "127.0.0.1:" + QByteArray::number(server.port()));
    job.cancel();
    QVERIFY(listener.waitForEnd());
}

QTEST_GUILESS_MAIN(TestPostRunJob)
#include "tst_postrunjob.moc"

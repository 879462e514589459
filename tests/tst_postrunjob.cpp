// The post run as a job, without a window: the entries it reports, in order,
// the one result it ends with, and how it stops.

#include "runner/PostRunJob.h"
#include "support/AddressSpace.h"
#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"
#include "support/MemoryTransport.h"
#include "support/RunJobFixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_SANITIZED 1
#endif
#endif

using namespace runner;
using namespace jobtest;
using End = RunResult::End;
using Reason = RunOutcome::Reason;
using Exchange = RunOutcome::Exchange;

Q_DECLARE_METATYPE(CannedReply)
Q_DECLARE_METATYPE(runner::RunOutcome)

namespace {

const QByteArray Ok10 = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
const qint64 Gib = qint64(1024) * 1024 * 1024;
const char ChildVariable[] = "QUORVANE_POST_RUN_JOB_CHILD";

// From here on the process gets no more address space than it holds, plus
// room for a run's thread and a little work, far short of a GiB.
void limitAddressSpace() {
    ::limitAddressSpace(192 * 1024 * 1024);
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
    void aRunStartedAtTheEndOfAnotherTakesItsThread_data();
    void aRunStartedAtTheEndOfAnotherTakesItsThread();
    void progressOfAWaitingRun_data();
    void progressOfAWaitingRun();
    void outcomes_data();
    void outcomes();
    void wholeTimeEndsTheRun_data();
    void wholeTimeEndsTheRun();
    void outcomeOfAnUnreadableFile();
    void verdict_data();
    void verdict();
    void failingAnswerKept_data();
    void failingAnswerKept();
    void outOfMemoryReadingASettingFile_data();
    void outOfMemoryReadingASettingFile();
    void outOfMemoryInChild_data() { outOfMemoryReadingASettingFile_data(); }
    void outOfMemoryInChild();
    void outcomeLines_data();
    void outcomeLines();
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
    QCOMPARE(run.result.end, End::Taken);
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
        << noLimit << int(End::Taken) << int(RunResult::Body::Empty)
        << QByteArray("[CLIENT] WARNNIG : response body size is 0 !");
    QTest::newRow("body past the limit does not fit")
        << url << QList<QByteArray>{"HTTP/1.1 200 OK\r\n\r\n", Ok10} << qint64(4) << int(End::Taken)
        << int(RunResult::Body::DoesNotFit)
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
        run.result.end == End::Taken && run.result.bodyEnd == RunResult::Body::DoesNotFit;
    if (run.result.end == End::Taken)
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

void TestPostRunJob::outcomeOfAnUnreadableFile() {
    Settings settings;
    RunInput input = settings.input("http://server/");
    input.bodyPath = QStringLiteral("/proc/self/mem");

    const RunOutcome outcome = runToEnd(std::move(input)).result.outcome;
    QCOMPARE(outcome.reason, Reason::SettingFileUnreadable);
    QCOMPARE(outcome.settingFile, QStringLiteral("/proc/self/mem"));
    QVERIFY(!outcome.taken);
    QCOMPARE(outcomeLine(outcome).text(), QStringLiteral("could not read mem: Input/output error"));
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
        QCOMPARE(runToEnd(settings.input(url)).result.end, End::Taken);
    }
    QVERIFY(!waitingListener.finished);

    waiting.cancel();
    QVERIFY(waitingListener.waitForEnd());
    QCOMPARE(waiting.takeResult().end, End::TraceFailed);
}

void TestPostRunJob::aRunStartedAtTheEndOfAnotherTakesItsThread_data() {
    QTest::addColumn<bool>("direct");
    // finished() taken on the run's own thread, before its task has returned.
    QTest::newRow("started on the run's thread") << true;
    QTest::newRow("started queued, as the window does") << false;
}

void TestPostRunJob::aRunStartedAtTheEndOfAnotherTakesItsThread() {
    QFETCH(bool, direct);
    // Every kept thread but one is held by a run waiting on a silent server,
    // so the runs below have exactly one free thread to share.
    const int kept = PostRunJob::threadsKept();
    const int held = qMax(kept - 1, 0);
    LoopbackServer silent(QList<CannedReply>(held, CannedReply::silent()));
    Settings waitingSettings;
    const RunInput waitingInput =
        waitingSettings.input("http://127.0.0.1:" + QByteArray::number(silent.port()) + "/");
    std::vector<std::unique_ptr<PostRunJob>> waiting;
    for (int i = 0; i < held; ++i) {
        waiting.push_back(std::make_unique<PostRunJob>(waitingInput));
        waiting.back()->start();
    }
    QVERIFY(silent.waitForRequests(held, 10 * 1000));

    // Each run ends at once ("URL is null") and its end starts the next.
    Settings settings;
    const RunInput input = settings.input("");
    constexpr int Runs = 50;
    std::vector<std::unique_ptr<PostRunJob>> runs;
    for (int i = 0; i < Runs; ++i)
        runs.push_back(std::make_unique<PostRunJob>(input));
    for (int i = 0; i + 1 < Runs; ++i) {
        PostRunJob* next = runs[size_t(i) + 1].get();
        const auto startNext = [next] { next->start(); };
        if (direct)
            connect(runs[size_t(i)].get(), &PostRunJob::finished, next, startNext,
                    Qt::DirectConnection);
        else
            connect(runs[size_t(i)].get(), &PostRunJob::finished, this, startNext);
    }
    Listener last(*runs.back());
    runs.front()->start();
    QVERIFY(last.waitForEnd());
    QCOMPARE(PostRunJob::threadsKept(), qMax(kept, 1));
    // First to last, in the order they ran.
    for (std::unique_ptr<PostRunJob>& run : runs)
        run.reset();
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

void TestPostRunJob::outcomes_data() {
    // In url, server, location and line, %PORT% is the loopback server's
    // port and %CLOSED% a port where nothing listens; a url of "-" is a
    // missing URL file. The line is outcomeLine() with the run's time set to
    // 7 ms, so the words can be compared whole.
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QList<CannedReply>>("replies");
    QTest::addColumn<bool>("cancel"); // cancelled once the first request is in
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("exchange");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<int>("redirects");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<qint64>("held");
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<QString>("line");

    const QByteArray url = "http://127.0.0.1:%PORT%/p";
    const QByteArray server = "127.0.0.1:%PORT%";
    const QString at = QStringLiteral(" (127.0.0.1:%PORT%, 7 ms)");
    const QByteArray noLocation;
    const qint64 notShort = -1;
    const auto answer = [](const QByteArray& statusLine, const QByteArray& fields = "",
                           const QByteArray& body = "") {
        return CannedReply::close(statusLine + "\r\n" + fields + "Content-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    const CannedReply traced = answer("HTTP/1.1 200 OK");
    const auto post = [&](const QList<CannedReply>& replies) {
        return QList<CannedReply>{traced} + replies;
    };
    const int none = int(Reason::None);
    const int onPost = int(Exchange::Post);
    const int onTrace = int(Exchange::Trace);

    QTest::newRow("a body held") << url << true
                                 << post({answer("HTTP/1.0 200 OK", "", "0123456789")}) << false
                                 << none << onPost << server << QByteArray("HTTP/1.0 200 OK") << 0
                                 << true << qint64(10) << 200 << noLocation << notShort
                                 << "200 OK, 10 bytes held" + at;
    QTest::newRow("one byte held is one byte, not bytes")
        << url << false << QList<CannedReply>{answer("HTTP/1.1 200 OK", "", "x")} << false << none
        << onPost << server << QByteArray("HTTP/1.1 200 OK") << 0 << true << qint64(1) << 200
        << noLocation << notShort << "200 OK, 1 byte held" + at;
    QTest::newRow("201 with Location is the answer, not followed")
        << url << true << post({answer("HTTP/1.1 201 Created", "Location: /made/1\r\n", "made")})
        << false << none << onPost << server << QByteArray("HTTP/1.1 201 Created") << 0 << true
        << qint64(4) << 201 << QByteArray("/made/1") << notShort
        << "201 Created, 4 bytes held" + at;
    QTest::newRow("302 then 200: one redirect counted")
        << url << true
        << post({answer("HTTP/1.1 302 Found", "Location: /next\r\n"),
                 answer("HTTP/1.1 200 OK", "", "done")})
        << false << none << onPost << server << QByteArray("HTTP/1.1 200 OK") << 1 << true
        << qint64(4) << 200 << noLocation << notShort
        << "200 OK after 1 redirect, 4 bytes held" + at;
    QTest::newRow("a body shorter than announced: taken, what came held")
        << url << false
        << QList<CannedReply>{CannedReply::close(
               "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")}
        << false << none << onPost << server << QByteArray("HTTP/1.1 200 OK") << 0 << true
        << qint64(10) << 200 << noLocation << qint64(100)
        << "200 OK, 10 of 100 bytes announced held: the server closed early" + at;
    QTest::newRow("an announced body of which nothing came")
        << url << false
        << QList<CannedReply>{CannedReply::close("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")}
        << false << none << onPost << server << QByteArray("HTTP/1.1 200 OK") << 0 << true
        << qint64(0) << 200 << noLocation << qint64(100)
        << "200 OK, 0 of 100 bytes announced held: the server closed early" + at;
    QTest::newRow("401 fails with its own status line")
        << url << true << post({answer("HTTP/1.1 401 Unauthorized", "", "who?")}) << false << none
        << onPost << server << QByteArray("HTTP/1.1 401 Unauthorized") << 0 << false << qint64(0)
        << 401 << noLocation << notShort << "401 Unauthorized" + at;
    QTest::newRow("404") << url << true << post({answer("HTTP/1.1 404 Not Found")}) << false << none
                         << onPost << server << QByteArray("HTTP/1.1 404 Not Found") << 0 << false
                         << qint64(0) << 404 << noLocation << notShort << "404 Not Found" + at;
    QTest::newRow("500 with a reason phrase as sent")
        << url << true << post({answer("HTTP/1.0 500 Server  Broke")}) << false << none << onPost
        << server << QByteArray("HTTP/1.0 500 Server  Broke") << 0 << false << qint64(0) << 500
        << noLocation << notShort << "500 Server  Broke" + at;
    QTest::newRow("TRACE answered 405: the TRACE's answer")
        << url << true << QList<CannedReply>{answer("HTTP/1.1 405 Method Not Allowed")} << false
        << none << onTrace << server << QByteArray("HTTP/1.1 405 Method Not Allowed") << 0 << false
        << qint64(0) << 405 << noLocation << notShort
        << "TRACE refused: 405 Method Not Allowed" + at;
    QTest::newRow("TRACE answered 501")
        << url << true << QList<CannedReply>{answer("HTTP/1.1 501 Not Implemented")} << false
        << none << onTrace << server << QByteArray("HTTP/1.1 501 Not Implemented") << 0 << false
        << qint64(0) << 501 << noLocation << notShort << "TRACE refused: 501 Not Implemented" + at;
    QTest::newRow("TRACE answered 200 with a Location: redirected, no POST")
        << url << true
        << QList<CannedReply>{answer("HTTP/1.1 200 OK",
                                     "Location: http://127.0.0.1:%PORT%/login\r\n", "ok")}
        << false << int(Reason::TraceRedirected) << onTrace << server
        << QByteArray("HTTP/1.1 200 OK") << 0 << false << qint64(0) << 200
        << QByteArray("http://127.0.0.1:%PORT%/login") << notShort
        << QStringLiteral("TRACE redirected; a TRACE may not redirect (to "
                          "http://127.0.0.1:%PORT%/login, 200 OK, 127.0.0.1:%PORT%, 7 ms)");
    QTest::newRow("TRACE answered 301 without a Location: redirected all the same")
        << url << true << QList<CannedReply>{answer("HTTP/1.1 301 Moved Permanently")} << false
        << int(Reason::TraceRedirected) << onTrace << server
        << QByteArray("HTTP/1.1 301 Moved Permanently") << 0 << false << qint64(0) << 301
        << noLocation << notShort
        << QStringLiteral("TRACE redirected; a TRACE may not redirect "
                          "(301 Moved Permanently, 127.0.0.1:%PORT%, 7 ms)");
    QTest::newRow("nothing listens: refused")
        << QByteArray("http://127.0.0.1:%CLOSED%/") << true << QList<CannedReply>{} << false
        << int(Reason::ConnectionRefused) << onTrace << QByteArray("127.0.0.1:%CLOSED%")
        << QByteArray() << 0 << false << qint64(0) << 0 << noLocation << notShort
        << QStringLiteral("connection refused by 127.0.0.1:%CLOSED%");
    QTest::newRow("closed before answering")
        << url << false << QList<CannedReply>{CannedReply::hangUp()} << false
        << int(Reason::ClosedEarly) << onPost << server << QByteArray() << 0 << false << qint64(0)
        << 0 << noLocation << notShort << "connection closed before an answer" + at;
    QTest::newRow("a bad chunk size breaks the rules")
        << url << false
        << QList<CannedReply>{CannedReply::close(
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n12345678901234567\r\n")}
        << false << int(Reason::BrokenAnswer) << onPost << server << QByteArray("HTTP/1.1 200 OK")
        << 0 << false << qint64(0) << 200 << noLocation << notShort
        << "200 OK with a broken body" + at;
    QList<CannedReply> loop;
    for (int i = 0; i < 15; ++i)
        loop << answer("HTTP/1.1 302 Found", "Location: /again\r\n");
    QTest::newRow("too many redirects: the 15th is taken")
        << url << false << loop << false << int(Reason::TooManyRedirects) << onPost << server
        << QByteArray("HTTP/1.1 302 Found") << 14 << true << qint64(0) << 302
        << QByteArray("/again") << notShort
        << "stopped after 14 redirects; the last answer is held: 302 Found" + at;
    QTest::newRow("a redirect without a Location leads nowhere")
        << url << false << QList<CannedReply>{answer("HTTP/1.1 307 Temporary Redirect")} << false
        << int(Reason::BadRedirect) << onPost << server
        << QByteArray("HTTP/1.1 307 Temporary Redirect") << 0 << false << qint64(0) << 307
        << noLocation << notShort << "307 Temporary Redirect without a usable Location" + at;
    QTest::newRow("redirect to https")
        << url << false
        << QList<CannedReply>{answer("HTTP/1.1 301 Moved", "Location: https://127.0.0.1/\r\n")}
        << false << int(Reason::HttpsUrl) << onPost << server << QByteArray("HTTP/1.1 301 Moved")
        << 0 << false << qint64(0) << 301 << QByteArray("https://127.0.0.1/") << notShort
        << "301 Moved leads to https, and there is no TLS" + at;
    QTest::newRow("https URL") << QByteArray("https://127.0.0.1:%PORT%/") << true
                               << QList<CannedReply>{} << false << int(Reason::HttpsUrl) << onTrace
                               << QByteArray() << QByteArray() << 0 << false << qint64(0) << 0
                               << noLocation << notShort
                               << QStringLiteral("https is not supported (no TLS)");
    QTest::newRow("URL is null") << QByteArray("") << true << QList<CannedReply>{} << false
                                 << int(Reason::UrlNull) << int(Exchange::None) << QByteArray()
                                 << QByteArray() << 0 << false << qint64(0) << 0 << noLocation
                                 << notShort << QStringLiteral("URL is null");
    QTest::newRow("missing URL file")
        << QByteArray("-") << true << QList<CannedReply>{} << false
        << int(Reason::SettingFileUnreadable) << int(Exchange::None) << QByteArray() << QByteArray()
        << 0 << false << qint64(0) << 0 << noLocation << notShort
        << QStringLiteral("could not read missing.txt: No such file or directory");
    QTest::newRow("cancelled while the server is silent")
        << url << true << QList<CannedReply>{CannedReply::silent()} << true
        << int(Reason::Cancelled) << onTrace << server << QByteArray() << 0 << false << qint64(0)
        << 0 << noLocation << notShort << QStringLiteral("cancelled after 7 ms");
}

// The outcome is made of what the client and the job knew, whatever the log
// says: the same failure line stands for every failed POST.
void TestPostRunJob::outcomes() {
    QFETCH(QByteArray, url);
    QFETCH(bool, tracing);
    QFETCH(QList<CannedReply>, replies);
    QFETCH(bool, cancel);
    QFETCH(int, reason);
    QFETCH(int, exchange);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, statusLine);
    QFETCH(int, redirects);
    QFETCH(bool, succeeded);
    QFETCH(qint64, held);
    QFETCH(int, statusCode);
    QFETCH(QByteArray, location);
    QFETCH(qint64, announced);
    QFETCH(QString, line);

    LoopbackServer loopback;
    QVERIFY(loopback.isListening());
    ClosedPort closed;
    const auto ports = [&](QByteArray text) {
        return text.replace("%PORT%", QByteArray::number(loopback.port()))
            .replace("%CLOSED%", QByteArray::number(closed.port()));
    };
    for (CannedReply& reply : replies) {
        reply.bytes = ports(reply.bytes);
        loopback.addReply(reply);
    }
    Settings settings;
    RunInput input = settings.input(ports(url));
    if (url == "-")
        input.urlPath = settings.dir.filePath("missing.txt");
    input.tracing = tracing;
    input.heldBody = "old";

    PostRunJob job(std::move(input));
    Listener listener(job);
    job.start();
    if (cancel) {
        QVERIFY(loopback.waitForRequests(1, 10 * 1000));
        job.cancel();
    }
    QVERIFY(listener.waitForEnd());
    const RunResult result = job.takeResult();
    const RunOutcome& outcome = result.outcome;

    QCOMPARE(int(outcome.reason), reason);
    QCOMPARE(int(outcome.exchange), exchange);
    QCOMPARE(outcome.server, ports(server));
    QCOMPARE(outcome.statusLine, statusLine);
    QCOMPARE(outcome.statusCode, statusCode);
    QCOMPARE(outcome.location, ports(location));
    QCOMPARE(outcome.redirects, redirects);
    QCOMPARE(outcome.taken, succeeded);
    QCOMPARE(outcome.taken, result.end == End::Taken);
    QCOMPARE(outcome.held, held);
    QCOMPARE(outcome.announced, announced);
    if (url == "-")
        QCOMPARE(outcome.settingFile, settings.dir.filePath("missing.txt"));
    // Bytes came exactly when a server answered something.
    QCOMPARE(outcome.received > 0, !statusLine.isEmpty());
    QCOMPARE(loopback.unexpectedConnections(), 0);

    RunOutcome atSevenMs = outcome;
    atSevenMs.elapsedMs = 7;
    QCOMPARE(outcomeLine(atSevenMs).text(), QString::fromLatin1(ports(line.toLatin1())));
}

void TestPostRunJob::verdict_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QList<CannedReply>>("replies");
    QTest::addColumn<int>("requests"); // connections the server must see
    QTest::addColumn<bool>("taken");   // as the log tells it
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("line");

    const QByteArray withPassword = "http://user:pass@127.0.0.1:%PORT%/p";
    const QByteArray withoutPassword = "http://127.0.0.1:%PORT%/p";
    const QString at = QStringLiteral(" (127.0.0.1:%PORT%, 7 ms)");
    const auto answer = [](const QByteArray& statusLine, const QByteArray& fields = "",
                           const QByteArray& body = "") {
        return CannedReply::close(statusLine + "\r\n" + fields + "Content-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    const CannedReply basic =
        answer("HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "who?");
    const CannedReply ok = answer("HTTP/1.1 200 OK", "", "in");

    QTest::newRow("a 401 asking for the URL's password was taken as the answer")
        << withPassword << false << QByteArray() << QList<CannedReply>{basic, ok} << 2 << true
        << true << "200 OK, 2 bytes held" + at;
    QTest::newRow("a wrong password passed as a 401 taken")
        << withPassword << false << QByteArray() << QList<CannedReply>{basic, basic} << 2 << true
        << false << "401 Unauthorized: the server refused the URL's credentials" + at;
    QTest::newRow("a wrong password passed after the TRACE won it")
        << withPassword << true << QByteArray() << QList<CannedReply>{basic, basic} << 2 << true
        << false << "401 Unauthorized: the server refused the URL's credentials" + at;
    QTest::newRow("a 401 refusing the HEADER file's Authorization passed")
        << withPassword << false << QByteArray("Authorization: Bearer t\n")
        << QList<CannedReply>{basic} << 1 << true << false << "401 Unauthorized, 4 bytes held" + at;
    QTest::newRow("a 401 without a password in the URL passed")
        << withoutPassword << false << QByteArray() << QList<CannedReply>{basic} << 1 << false
        << false << "401 Unauthorized" + at;
    QList<CannedReply> loop;
    for (int i = 0; i < 15; ++i)
        loop << answer("HTTP/1.1 302 Found", "Location: /again\r\n");
    QTest::newRow("a redirect loop passed with an empty body")
        << withoutPassword << false << QByteArray() << loop << 15 << true << false
        << "stopped after 14 redirects; the last answer is held: 302 Found" + at;
}

void TestPostRunJob::verdict() {
    QFETCH(QByteArray, url);
    QFETCH(bool, tracing);
    QFETCH(QByteArray, headers);
    QFETCH(QList<CannedReply>, replies);
    QFETCH(int, requests);
    QFETCH(bool, taken);
    QFETCH(bool, passed);
    QFETCH(QString, line);

    LoopbackServer loopback;
    QVERIFY(loopback.isListening());
    const QByteArray port = QByteArray::number(loopback.port());
    for (const CannedReply& reply : replies)
        loopback.addReply(reply);
    Settings settings;
    RunInput input = settings.input(QByteArray(url).replace("%PORT%", port), headers);
    input.tracing = tracing;

    PostRunJob job(std::move(input));
    Listener listener(job);
    job.start();
    QVERIFY(listener.waitForEnd());
    RunOutcome outcome = job.takeResult().outcome;

    QCOMPARE(loopback.requests().size(), requests);
    QCOMPARE(outcome.taken, taken);
    QCOMPARE(outcome.passed(), passed);
    outcome.elapsedMs = 7;
    QCOMPARE(outcomeLine(outcome).text(),
             QString(line).replace("%PORT%", QString::fromLatin1(port)));
}

void TestPostRunJob::wholeTimeEndsTheRun_data() {
    QTest::addColumn<CannedReply>("reply"); // to the POST, the run's one request
    QTest::addColumn<int>("totalMs");
    QTest::addColumn<int>("idleReadMs");
    QTest::addColumn<QString>("line"); // %PORT%: the loopback server's port

    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    QTest::newRow("a silent server, within half a second")
        << CannedReply::silent() << 500 << IdleReadTimeoutMs
        << QStringLiteral("timed out, no end within 0.5 s (--max-time) at 127.0.0.1:%PORT%");
    QTest::newRow("a head, then the connection held")
        << CannedReply::keepOpen(head + "0123456789") << 300 << IdleReadTimeoutMs
        << QStringLiteral("timed out, no end within 0.3 s (--max-time) at 127.0.0.1:%PORT%");
    // Each byte comes well within the read's wait: only the whole time runs out.
    QTest::newRow("a body that trickles in, a byte every 50 ms")
        << CannedReply::drip(head + QByteArray(100000, 'x'), 1, 50) << 450 << 300
        << QStringLiteral("timed out, no end within 0.45 s (--max-time) at 127.0.0.1:%PORT%");
    // Equal limits: the read started after the run did, so the whole ends first.
    QTest::newRow("a read's wait as long as the whole")
        << CannedReply::silent() << 200 << 200
        << QStringLiteral("timed out, no end within 0.2 s (--max-time) at 127.0.0.1:%PORT%");
    QTest::newRow("a read's wait shorter than the whole is its own")
        << CannedReply::silent() << 1200 << 150
        << QStringLiteral("no answer from 127.0.0.1:%PORT% within 0.15 s");
}

// A run with a whole time ends when it runs out, never before, and says so
// in one way whichever wait it cut short; a wait that runs out before the
// whole still speaks for itself.
void TestPostRunJob::wholeTimeEndsTheRun() {
    QFETCH(CannedReply, reply);
    QFETCH(int, totalMs);
    QFETCH(int, idleReadMs);
    QFETCH(QString, line);

    LoopbackServer server({reply});
    QVERIFY(server.isListening());
    Settings settings;
    RunInput input = settings.input("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
    input.tracing = false;
    input.timeouts.totalMs = totalMs;
    input.timeouts.idleReadMs = idleReadMs;
    const Finished run = runToEnd(std::move(input));
    const RunOutcome& outcome = run.result.outcome;

    const bool whole = outcome.reason == Reason::OutOfTime;
    QCOMPARE(outcome.limitMs, whole ? totalMs : idleReadMs);
    QVERIFY2(outcome.elapsedMs >= outcome.limitMs,
             qPrintable(QStringLiteral("ended after %1 ms").arg(outcome.elapsedMs)));
    QCOMPARE(run.result.end, End::PostFailed);
    QCOMPARE(run.entries.constLast(), QByteArray("[CLIENT] ERROR : Exception on HTTP post !!"));
    QCOMPARE(outcomeLine(outcome).text(),
             line.replace(QLatin1String("%PORT%"), QString::number(server.port())));
}

void TestPostRunJob::failingAnswerKept_data() {
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QByteArray>("answer"); // to the run's one request
    QTest::addColumn<qint64>("keep");
    QTest::addColumn<QByteArray>("failedHead");
    QTest::addColumn<QByteArray>("failedBody");
    QTest::addColumn<bool>("cut");

    const QByteArray json = R"({"error":"token expired","retry":false})";
    const QByteArray forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " +
                                 QByteArray::number(json.size()) + "\r\n\r\n";
    const QByteArray html =
        "<!DOCTYPE html><html><body><pre>" + QByteArray(5 * 1024, 'e') + "</pre></body></html>\n";
    const QByteArray broken = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
                              "Content-Length: " +
                              QByteArray::number(html.size()) + "\r\n\r\n";

    QTest::newRow("403 with a JSON body: head and body kept whole")
        << false << forbidden + json << qint64(4096) << forbidden << json << false;
    QTest::newRow("500 with 5 KiB of HTML: its first KiB kept, and cut")
        << false << broken + html << qint64(1024) << broken << html.left(1024) << true;
    QTest::newRow("a body exactly as long as what is kept is whole")
        << false << forbidden + json << qint64(json.size()) << forbidden << json << false;
    QTest::newRow("a body one byte longer than what is kept is cut")
        << false << forbidden + json << qint64(json.size() - 1) << forbidden << json.chopped(1)
        << true;
    QTest::newRow("a body that ends with the connection")
        << false << QByteArray("HTTP/1.0 404 Not Found\r\nServer: t\r\n\r\nno such page")
        << qint64(100) << QByteArray("HTTP/1.0 404 Not Found\r\nServer: t\r\n\r\n")
        << QByteArray("no such page") << false;
    QTest::newRow("the TRACE refused: its answer kept")
        << true
        << QByteArray("HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, POST\r\n"
                      "Content-Length: 9\r\n\r\nno TRACE.")
        << qint64(1024)
        << QByteArray("HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, POST\r\n"
                      "Content-Length: 9\r\n\r\n")
        << QByteArray("no TRACE.") << false;
    QTest::newRow("the TRACE redirected: its answer kept")
        << true
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /login\r\nContent-Length: 5\r\n\r\nlogin")
        << qint64(1024)
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /login\r\nContent-Length: 5\r\n\r\n")
        << QByteArray("login") << false;
    QTest::newRow("a redirect that leads nowhere: its answer kept")
        << false << QByteArray("HTTP/1.1 307 Temporary Redirect\r\nContent-Length: 4\r\n\r\nwhy?")
        << qint64(1024)
        << QByteArray("HTTP/1.1 307 Temporary Redirect\r\nContent-Length: 4\r\n\r\n")
        << QByteArray("why?") << false;
    QTest::newRow("a head with bare LF line ends keeps them")
        << false << QByteArray("HTTP/1.1 404 Not Found\nServer: t\r\nContent-Length: 2\n\nno")
        << qint64(1024) << QByteArray("HTTP/1.1 404 Not Found\nServer: t\r\nContent-Length: 2\n\n")
        << QByteArray("no") << false;
    QTest::newRow("nothing asked: nothing kept")
        << false << forbidden + json << qint64(0) << QByteArray() << QByteArray() << false;
    QTest::newRow("an answer taken is no failing answer")
        << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << qint64(1024)
        << QByteArray() << QByteArray() << false;
}

// The failing answer is kept for whoever asks (the terminal runner), and
// keeping it changes nothing else: the request on the wire, the log, the end.
void TestPostRunJob::failingAnswerKept() {
    QFETCH(bool, tracing);
    QFETCH(QByteArray, answer);
    QFETCH(qint64, keep);
    QFETCH(QByteArray, failedHead);
    QFETCH(QByteArray, failedBody);
    QFETCH(bool, cut);

    LoopbackServer server({CannedReply::close(answer), CannedReply::close(answer)});
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(server.port()) + "/p";
    const auto runKeeping = [&](qint64 bytes) {
        Settings settings;
        RunInput input = settings.input(url, "X-Request-Id: 7\n", "a=1\n");
        input.tracing = tracing;
        input.keepFailedAnswer = bytes;
        return runToEnd(std::move(input));
    };

    const Finished kept = runKeeping(keep);
    // Its status line, its fields and the empty line after them, as they came.
    QCOMPARE(kept.result.failedHead, failedHead);
    QCOMPARE(kept.result.failedBody, failedBody);
    QCOMPARE(kept.result.failedBodyCut, cut);

    const Finished plain = runKeeping(0);
    QCOMPARE(plain.result.failedHead, QByteArray());
    QCOMPARE(plain.result.failedBody, QByteArray());
    QVERIFY(!plain.result.failedBodyCut);
    const QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0], requests[1]);
    QCOMPARE(kept.entries, plain.entries);
    QCOMPARE(kept.result.end, plain.result.end);
    QCOMPARE(outcomeLine(kept.result.outcome).text().section(" (", 0, 0),
             outcomeLine(plain.result.outcome).text().section(" (", 0, 0));
    QCOMPARE(server.unexpectedConnections(), 0);
}

void TestPostRunJob::outOfMemoryReadingASettingFile_data() {
    QTest::addColumn<QString>("file"); // the one too large; the others are empty
    QTest::newRow("the URL file") << QStringLiteral("url.txt");
    QTest::newRow("the HEADER file") << QStringLiteral("headers.txt");
    QTest::newRow("the BODY file") << QStringLiteral("body.txt");
}

// Runs the case in a child whose address space is limited a little above
// what it holds, and reads its verdict.
void TestPostRunJob::outOfMemoryReadingASettingFile() {
#ifdef QUORVANE_SANITIZED
    QSKIP("a sanitizer's shadow memory does not fit under an address-space limit");
#endif
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    const ChildEnd child =
        runRowInChild(QStringLiteral("outOfMemoryInChild"), environment, 60 * 1000);
    QVERIFY2(child.ok, child.output.constData());
}

void TestPostRunJob::outOfMemoryInChild() {
    if (!qEnvironmentVariableIsSet(ChildVariable))
        QSKIP("runs in the child of outOfMemoryReadingASettingFile only");
    QFETCH(QString, file);

    Settings settings;
    RunInput input = settings.input("http://127.0.0.1:9/");
    // Sparse: it takes no disk, but its one line, read whole, takes 1 GiB.
    const QString path = settings.write(file, "");
    QVERIFY(QFile::resize(path, Gib));
    limitAddressSpace();

    const Finished run = runToEnd(std::move(input));
    QCOMPARE(run.entries, QList<QByteArray>{"[CLIENT] Load setting files..."});
    QCOMPARE(run.result.end, End::OutOfMemory);
    QVERIFY(run.result.outOfMemory);
    const RunOutcome& outcome = run.result.outcome;
    QCOMPARE(outcome.reason, Reason::SettingFileTooLarge);
    QCOMPARE(outcome.exchange, Exchange::None);
    QCOMPARE(outcome.settingFile, path);
    QCOMPARE(outcome.settingFileSize, Gib);
    QVERIFY(!outcome.taken);
    QCOMPARE(outcomeLine(outcome).text(), "out of memory reading " + file + " (1.0 GiB)");
}

void TestPostRunJob::outcomeLines_data() {
    QTest::addColumn<RunOutcome>("outcome");
    QTest::addColumn<QString>("line");

    const auto answered = [](QByteArray statusLine, bool posted, qint64 held, qint64 ms) {
        RunOutcome outcome;
        outcome.exchange = Exchange::Post;
        outcome.server = "127.0.0.1:8080";
        outcome.statusLine = std::move(statusLine);
        outcome.taken = posted;
        outcome.held = held;
        outcome.elapsedMs = ms;
        return outcome;
    };
    const auto failed = [](Reason reason, QByteArray server = "127.0.0.1:8080") {
        RunOutcome outcome;
        outcome.reason = reason;
        outcome.exchange = Exchange::Post;
        outcome.server = std::move(server);
        return outcome;
    };

    QTest::newRow("a body held") << answered("HTTP/1.1 201 Created", true, 289, 12)
                                 << QStringLiteral(
                                        "201 Created, 289 bytes held (127.0.0.1:8080, 12 ms)");
    QTest::newRow("one byte held is one byte")
        << answered("HTTP/1.1 200 OK", true, 1, 12)
        << QStringLiteral("200 OK, 1 byte held (127.0.0.1:8080, 12 ms)");
    QTest::newRow("an answer with no body")
        << answered("HTTP/1.1 204 No Content", true, 0, 3)
        << QStringLiteral("204 No Content, no body (127.0.0.1:8080, 3 ms)");
    RunOutcome dropped = answered("HTTP/1.0 200 OK", true, 0, 2500);
    dropped.bodyDropped = true;
    QTest::newRow("a body too large, whole seconds")
        << dropped << QStringLiteral("200 OK, body too large to hold (127.0.0.1:8080, 3 s)");
    RunOutcome shortBody = answered("HTTP/1.1 200 OK", true, 10, 4);
    shortBody.announced = 100;
    QTest::newRow("a body shorter than announced")
        << shortBody
        << QStringLiteral("200 OK, 10 of 100 bytes announced held: the server closed early "
                          "(127.0.0.1:8080, 4 ms)");
    QTest::newRow("a failing status") << answered("HTTP/1.1 401 Unauthorized", false, 0, 9)
                                      << QStringLiteral("401 Unauthorized (127.0.0.1:8080, 9 ms)");
    QTest::newRow("a status line without its protocol name stays whole")
        << answered("ICY 200 OK", true, 0, 9)
        << QStringLiteral("ICY 200 OK, no body (127.0.0.1:8080, 9 ms)");
    RunOutcome redirected = answered("HTTP/1.1 200 OK", true, 4, 20);
    redirected.redirects = 2;
    QTest::newRow("after redirects")
        << redirected
        << QStringLiteral("200 OK after 2 redirects, 4 bytes held (127.0.0.1:8080, 20 ms)");
    RunOutcome oneRedirect = answered("HTTP/1.1 200 OK", true, 4, 20);
    oneRedirect.redirects = 1;
    QTest::newRow("after one redirect")
        << oneRedirect
        << QStringLiteral("200 OK after 1 redirect, 4 bytes held (127.0.0.1:8080, 20 ms)");
    RunOutcome trace = answered("HTTP/1.1 501 Not Implemented", false, 0, 5);
    trace.exchange = Exchange::Trace;
    QTest::newRow("the TRACE's answer")
        << trace << QStringLiteral("TRACE refused: 501 Not Implemented (127.0.0.1:8080, 5 ms)");
    RunOutcome traceMoved = answered("HTTP/1.1 200 OK", false, 0, 5);
    traceMoved.exchange = Exchange::Trace;
    traceMoved.reason = Reason::TraceRedirected;
    traceMoved.location = "http://127.0.0.1:8080/login";
    QTest::newRow("the TRACE redirected")
        << traceMoved
        << QStringLiteral("TRACE redirected; a TRACE may not redirect (to "
                          "http://127.0.0.1:8080/login, 200 OK, 127.0.0.1:8080, 5 ms)");
    traceMoved.location.clear();
    traceMoved.statusLine = "HTTP/1.1 301 Moved Permanently";
    QTest::newRow("the TRACE redirected without a Location")
        << traceMoved
        << QStringLiteral("TRACE redirected; a TRACE may not redirect "
                          "(301 Moved Permanently, 127.0.0.1:8080, 5 ms)");
    traceMoved.location = "/" + QByteArray(300, 'a');
    QTest::newRow("a long Location is cut")
        << traceMoved
        << QStringLiteral("TRACE redirected; a TRACE may not redirect (to /%1[...], "
                          "301 Moved Permanently, 127.0.0.1:8080, 5 ms)")
               .arg(QString(99, 'a'));
    traceMoved.location = "/\x1b[2J\r\n";
    QTest::newRow("the Location is escaped")
        << traceMoved
        << QStringLiteral("TRACE redirected; a TRACE may not redirect (to /\\x1b[2J\\x0d\\x0a, "
                          "301 Moved Permanently, 127.0.0.1:8080, 5 ms)");
    RunOutcome hostile = answered("HTTP/1.1 500 \x1b[2J\a<b>x</b>\\", false, 0, 5);
    QTest::newRow("the server's status line is escaped")
        << hostile << QStringLiteral("500 \\x1b[2J\\x07<b>x</b>\\\\ (127.0.0.1:8080, 5 ms)");
    RunOutcome longStatus = answered("HTTP/1.1 500 " + QByteArray(500, 'r'), false, 0, 5);
    QTest::newRow("a long reason phrase is cut at 120 bytes")
        << longStatus
        << QStringLiteral("500 %1[...] (127.0.0.1:8080, 5 ms)").arg(QString(116, 'r'));
    QTest::newRow("refused") << failed(Reason::ConnectionRefused, "127.0.0.1:9")
                             << QStringLiteral("connection refused by 127.0.0.1:9");
    QTest::newRow("name lookup, without the port")
        << failed(Reason::NameLookupFailed, "nosuch.invalid:80")
        << QStringLiteral("name lookup failed for nosuch.invalid");
    QTest::newRow("a server name is escaped")
        << failed(Reason::NameLookupFailed, "evil\x1b]0;t\x07.invalid:80")
        << QStringLiteral("name lookup failed for evil\\x1b]0;t\\x07.invalid");
    RunOutcome silent = failed(Reason::NoAnswer);
    silent.limitMs = 120 * 1000;
    QTest::newRow("no answer") << silent
                               << QStringLiteral("no answer from 127.0.0.1:8080 within 120 s");
    RunOutcome connectLimit = failed(Reason::ConnectTimedOut);
    connectLimit.limitMs = 1500;
    QTest::newRow("a connect time-out as set, not rounded")
        << connectLimit << QStringLiteral("no connection to 127.0.0.1:8080 within 1.5 s");
    connectLimit.limitMs = 30 * 1000;
    QTest::newRow("the window's connect time-out")
        << connectLimit << QStringLiteral("no connection to 127.0.0.1:8080 within 30 s");
    silent.limitMs = 500;
    QTest::newRow("a read's wait below a second, in seconds")
        << silent << QStringLiteral("no answer from 127.0.0.1:8080 within 0.5 s");
    RunOutcome stalled = answered("HTTP/1.1 200 OK", false, 0, 5);
    stalled.reason = Reason::NoAnswer;
    stalled.limitMs = 120 * 1000;
    QTest::newRow("an answer that stalls")
        << stalled << QStringLiteral("200 OK, then nothing for 120 s (127.0.0.1:8080)");
    RunOutcome outOfTime = failed(Reason::OutOfTime);
    outOfTime.limitMs = 20400;
    outOfTime.elapsedMs = 20401;
    QTest::newRow("the whole time as set, not rounded")
        << outOfTime
        << QStringLiteral("timed out, no end within 20.4 s (--max-time) at 127.0.0.1:8080");
    outOfTime.server.clear();
    outOfTime.limitMs = 10 * 1000;
    QTest::newRow("the whole time, before any server")
        << outOfTime << QStringLiteral("timed out, no end within 10 s (--max-time)");
    RunOutcome cancelled = failed(Reason::Cancelled);
    cancelled.elapsedMs = 4200;
    QTest::newRow("cancelled") << cancelled << QStringLiteral("cancelled after 4 s");
    QTest::newRow("URL is null") << failed(Reason::UrlNull, "") << QStringLiteral("URL is null");
    QTest::newRow("an https URL") << failed(Reason::HttpsUrl, "")
                                  << QStringLiteral("https is not supported (no TLS)");
    RunOutcome limit = answered("HTTP/1.1 302 Found", true, 0, 40);
    limit.reason = Reason::TooManyRedirects;
    limit.redirects = 14;
    QTest::newRow("too many redirects")
        << limit
        << QStringLiteral("stopped after 14 redirects; the last answer is held: 302 Found "
                          "(127.0.0.1:8080, 40 ms)");
    const auto tooLarge = [](const QString& path, qint64 size) {
        RunOutcome outcome;
        outcome.reason = Reason::SettingFileTooLarge;
        outcome.settingFile = path;
        outcome.settingFileSize = size;
        return outcome;
    };
    QTest::newRow("a setting file too large, by name and size in GiB")
        << tooLarge("/home/u/set_body.txt", qint64(3) * 1024 * 1024 * 1024 / 2)
        << QStringLiteral("out of memory reading set_body.txt (1.5 GiB)");
    QTest::newRow("a setting file too large, in MiB")
        << tooLarge("/x/set_url.txt", 700 * 1024 * 1024)
        << QStringLiteral("out of memory reading set_url.txt (700.0 MiB)");
    QTest::newRow("a setting file too large, size unknown")
        << tooLarge("/x/set_headers.txt", -1)
        << QStringLiteral("out of memory reading set_headers.txt");
    QTest::newRow("a setting file's name is escaped")
        << tooLarge(QStringLiteral("/x/a\u202eb\x1b.txt"), 1023)
        << QStringLiteral("out of memory reading a\\xe2\\x80\\xaeb\\x1b.txt (1023 bytes)");
}

void TestPostRunJob::outcomeLines() {
    QFETCH(RunOutcome, outcome);
    QFETCH(QString, line);
    QCOMPARE(outcomeLine(outcome).text(), line);
}

QTEST_GUILESS_MAIN(TestPostRunJob)
#include "tst_postrunjob.moc"

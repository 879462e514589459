// The request as it goes on the wire, and the URL pieces it is built from.

#include "runner/HttpUrl.h"
#include "runner/RequestWriter.h"
#include "runner/SecretMasking.h"

#include <QTest>

using namespace runner;

namespace {

// A POST HTTP/1.0 to /p on h:8080 with both the Connection and the Content-Length lines on, so
// each row changes only the custom lines or the body.
RequestParts post(const QList<QByteArray>& custom, const QByteArray& body = "") {
    RequestParts parts;
    parts.method = "POST";
    parts.target = "/p";
    parts.version = "1.0";
    parts.connectionLine = true;
    parts.lengthLine = true;
    parts.customLines = custom;
    parts.host = "h:8080";
    parts.body = body;
    return parts;
}

// The four lines the writer adds after the custom lines, in this order; rows that replace one of
// them in place expect it missing here, so they spell the tail out in full.
const QByteArray OwnTail = "Host: h:8080\r\n"
                           "Accept: text/html, */*\r\n"
                           "Accept-Encoding: identity\r\n"
                           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

} // namespace

class TestRequestWriter : public QObject {
    Q_OBJECT

private slots:
    void requestBytes_data();
    void requestBytes();
    void traceHasNoClientFields();
    void splitUrl_data();
    void splitUrl();
    void refusedUrls_data();
    void refusedUrls();
    void location_data();
    void location();
    void maskedSecrets_data();
    void maskedSecrets();
    void maskedFieldsAreTheDroppedFields_data();
    void maskedFieldsAreTheDroppedFields();
};

void TestRequestWriter::requestBytes_data() {
    QTest::addColumn<RequestParts>("parts");
    QTest::addColumn<QByteArray>("expected");
    // The request line and the Connection line always come first, before Content-Length.
    const QByteArray head = "POST /p HTTP/1.0\r\nConnection: keep-alive\r\n";

    QTest::newRow("no custom lines: only the client's own")
        << post({}) << head + "Content-Length: 0\r\n" + OwnTail + "\r\n";
    // Content-Length counts raw bytes: "a\n\rb\n\r" is 6 bytes, and the odd line ends are not
    // rewritten.
    QTest::newRow("body with LF CR line ends counted and sent as is")
        << post({}, "a\n\rb\n\r") << head + "Content-Length: 6\r\n" + OwnTail + "\r\na\n\rb\n\r";
    QTest::newRow("custom lines kept in order between length and host")
        << post({"Content-Type: application/json", "X-Test: 1"})
        << head + "Content-Length: 0\r\nContent-Type: application/json\r\nX-Test: 1\r\n" + OwnTail +
               "\r\n";
    // Names match regardless of case: "user-agent" gives way to the writer's User-Agent at the
    // custom line's place, and the tail then leaves it out.
    QTest::newRow("user-agent replaced in place, not repeated")
        << post({"X-A: 1", "user-agent: probe", "X-B: 2"})
        << head + "Content-Length: 0\r\nX-A: 1\r\nUser-Agent: Mozilla/3.0 (compatible; Indy "
                  "Library)\r\nX-B: 2\r\nHost: h:8080\r\nAccept: text/html, */*\r\n"
                  "Accept-Encoding: identity\r\n\r\n";
    QTest::newRow("host replaced with the client's value")
        << post({"HOST: evil"})
        << head + "Content-Length: 0\r\nHost: h:8080\r\nAccept: text/html, */*\r\n"
                  "Accept-Encoding: identity\r\n"
                  "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
    // Only the first "Accept" is swapped for the writer's value; the second is sent as written.
    QTest::newRow("only the first of two same-named lines is replaced")
        << post({"Accept: a", "Accept: b"})
        << head + "Content-Length: 0\r\nAccept: text/html, */*\r\nAccept: b\r\nHost: h:8080\r\n"
                  "Accept-Encoding: identity\r\n"
                  "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
    // Lines starting with a blank or tab belong to the line above: the replaced Accept takes "
    // more" and "\tmore" with it, while " kept" stays under X.
    QTest::newRow("continuation under a replaced line goes with it")
        << post({"Accept: a", " more", "\tmore", "X: 1", " kept"})
        << head + "Content-Length: 0\r\nAccept: text/html, */*\r\nX: 1\r\n kept\r\n"
                  "Host: h:8080\r\nAccept-Encoding: identity\r\n"
                  "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
    // Content-Length and Connection are not replaced, so a custom copy follows the writer's own
    // and two Content-Length lines go out.
    QTest::newRow("own length and connection lines are never merged")
        << post({"Content-Length: 99", "Connection: close"})
        << head + "Content-Length: 0\r\nContent-Length: 99\r\nConnection: close\r\n" + OwnTail +
               "\r\n";
    QTest::newRow("line without a colon sent as written")
        << post({"just words"}) << head + "Content-Length: 0\r\njust words\r\n" + OwnTail + "\r\n";

    // The authorization value follows "Basic " as given, and both lines come after the own tail.
    RequestParts withAuth = post({"X: 1"});
    withAuth.authorization = "dTpw";
    withAuth.cookie = "a=1; b=2";
    QTest::newRow("authorization and cookie added last, in that order")
        << withAuth
        << head + "Content-Length: 0\r\nX: 1\r\n" + OwnTail +
               "Authorization: Basic dTpw\r\nCookie: a=1; b=2\r\n\r\n";

    // When custom lines of those names exist, the writer's Authorization and Cookie take their
    // places instead of being added last.
    RequestParts replacedAuth = post({"authorization: mine", "Cookie: old"});
    replacedAuth.authorization = "dTpw";
    replacedAuth.cookie = "a=1";
    QTest::newRow("authorization and cookie take the place of custom ones")
        << replacedAuth
        << head + "Content-Length: 0\r\nAuthorization: Basic dTpw\r\nCookie: a=1\r\n" + OwnTail +
               "\r\n";

    QTest::newRow("custom authorization sent as written when the client has none")
        << post({"Authorization: Bearer x"})
        << head + "Content-Length: 0\r\nAuthorization: Bearer x\r\n" + OwnTail + "\r\n";

    // dropCredentialLines removes Authorization with its folded line, Proxy-Authorization and
    // cookie, whatever their case; X stays.
    RequestParts otherServer =
        post({"Authorization: Bearer x", " folded", "Proxy-Authorization: y", "cookie: z", "X: 1"});
    otherServer.dropCredentialLines = true;
    QTest::newRow("credential lines left out on the way to another server")
        << otherServer << head + "Content-Length: 0\r\nX: 1\r\n" + OwnTail + "\r\n";

    // A line's name for replacing is its text before the colon, as written.
    QTest::newRow("host with a blank before the colon is not the Host field")
        << post({"Host : evil"})
        << head + "Content-Length: 0\r\nHost : evil\r\n" + OwnTail + "\r\n";

    // With lengthLine off, no Content-Length line is written, while Connection stays.
    RequestParts get = post({"X: 1"});
    get.method = "GET";
    get.lengthLine = false;
    QTest::newRow("get after 302: connection line, no length")
        << get << "GET /p HTTP/1.0\r\nConnection: keep-alive\r\nX: 1\r\n" + OwnTail + "\r\n";
}

void TestRequestWriter::requestBytes() {
    QFETCH(RequestParts, parts);
    QFETCH(QByteArray, expected);
    // The head is compared together with the body, so the body must follow the blank line
    // unchanged.
    QCOMPARE(writeRequestHead(parts) + parts.body, expected);
}

// With only method, target, version and host set, the head holds no Connection or Content-Length
// line, only the four own lines.
void TestRequestWriter::traceHasNoClientFields() {
    RequestParts parts;
    parts.method = "TRACE";
    parts.target = "/a?b=1";
    parts.version = "1.1";
    parts.host = "h";
    QCOMPARE(writeRequestHead(parts), "TRACE /a?b=1 HTTP/1.1\r\nHost: h\r\n"
                                      "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                                      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
}

void TestRequestWriter::splitUrl_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("hostField");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");

    QTest::newRow("port, path, query, fragment dropped")
        << QByteArray("http://h:8080/a?b=1#top") << QByteArray("/a?b=1") << QByteArray("h:8080")
        << 8080 << QByteArray() << QByteArray();
    // The text "80" is left out of the host field, while port still reads 80.
    QTest::newRow("port 80 written out is not in host")
        << QByteArray("http://h:80/a") << QByteArray("/a") << QByteArray("h") << 80 << QByteArray()
        << QByteArray();
    QTest::newRow("no path gives slash") << QByteArray("http://h") << QByteArray("/")
                                         << QByteArray("h") << 80 << QByteArray() << QByteArray();
    QTest::newRow("query without path") << QByteArray("http://h?x=1") << QByteArray("/?x=1")
                                        << QByteArray("h") << 80 << QByteArray() << QByteArray();
    // Backslashes after the scheme count as slashes, in both the separator and the path.
    QTest::newRow("backslashes become slashes")
        << QByteArray("http:\\\\h\\a\\b") << QByteArray("/a/b") << QByteArray("h") << 80
        << QByteArray() << QByteArray();
    // The target is passed on byte for byte: the space, "%41" and the high byte are all kept.
    QTest::newRow("nothing encoded or decoded")
        << QByteArray("http://h/a b/%41?q=\xe9") << QByteArray("/a b/%41?q=\xe9") << QByteArray("h")
        << 80 << QByteArray() << QByteArray();
    // The user ends at the first colon and the server starts after the last at sign, so the
    // password "p@ss" keeps its own at sign.
    QTest::newRow("credentials taken out")
        << QByteArray("http://u:p@ss@h:81/x") << QByteArray("/x") << QByteArray("h:81") << 81
        << QByteArray("u") << QByteArray("p@ss");
    // An unknown scheme with a port written out is accepted, unlike ftp without a port in
    // refusedUrls.
    QTest::newRow("other scheme with a port is spoken to as http")
        << QByteArray("foo://h:9/x") << QByteArray("/x") << QByteArray("h:9") << 9 << QByteArray()
        << QByteArray();
    QTest::newRow("ipv6 literal keeps brackets")
        << QByteArray("http://[::1]:8080/") << QByteArray("/") << QByteArray("[::1]:8080") << 8080
        << QByteArray() << QByteArray();
    // "080" still means port 80 but stays in the host field as written; only the text "80" is left
    // out.
    QTest::newRow("port text other than 80 kept as written")
        << QByteArray("http://h:080/") << QByteArray("/") << QByteArray("h:080") << 80
        << QByteArray() << QByteArray();
}

void TestRequestWriter::splitUrl() {
    QFETCH(QByteArray, url);
    const UrlSplit split = runner::splitUrl(url);
    // The URL must be present before its pieces are read.
    QVERIFY(split.url);
    QTEST(split.url->target, "target");
    QTEST(split.url->hostField(), "hostField");
    QTEST(int(split.url->port), "port");
    QTEST(split.url->user, "user");
    QTEST(split.url->password, "password");
}

void TestRequestWriter::refusedUrls_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<int>("error");
    QTest::newRow("bare server and path") << QByteArray("h/a") << int(UrlError::NoSchemeSeparator);
    // Scheme matching ignores case: "HTTPS" is refused as NoTls, not as an unknown scheme.
    QTest::newRow("https has no tls") << QByteArray("HTTPS://h/") << int(UrlError::NoTls);
    QTest::newRow("https even with a port")
        << QByteArray("https://h:8443/") << int(UrlError::NoTls);
    QTest::newRow("ftp without port") << QByteArray("ftp://h/") << int(UrlError::UnsupportedScheme);
    QTest::newRow("empty server") << QByteArray("http:///x") << int(UrlError::BadServer);
    // Accepted ports run from 1 to 65535; 0, 65536 and "8o" are all BadServer.
    QTest::newRow("port zero") << QByteArray("http://h:0/") << int(UrlError::BadServer);
    QTest::newRow("port too big") << QByteArray("http://h:65536/") << int(UrlError::BadServer);
    QTest::newRow("port not a number") << QByteArray("http://h:8o/") << int(UrlError::BadServer);
}

void TestRequestWriter::refusedUrls() {
    QFETCH(QByteArray, url);
    const UrlSplit split = runner::splitUrl(url);
    QVERIFY(!split.url);
    // The error is compared as an int, since UrlError has no registered metatype.
    QTEST(int(split.error), "error");
}

void TestRequestWriter::location_data() {
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("expected"); // host field + target, or "refused"
    QTest::newRow("absolute") << QByteArray("http://o:81/n?q") << QByteArray("o:81/n?q");
    QTest::newRow("server-relative keeps server") << QByteArray("/n") << QByteArray("h:8080/n");
    // A relative path is joined to the folder of "/a/b?q=1", giving "/a/" plus "n?x"; the current
    // query is not kept.
    QTest::newRow("path-relative against the folder, query dropped")
        << QByteArray("n?x") << QByteArray("h:8080/a/n?x");
    // The scheme-relative form takes the new server with port 80, so the host field is just "o".
    QTest::newRow("scheme-relative") << QByteArray("//o/z") << QByteArray("o/z");
    QTest::newRow("to https refused") << QByteArray("https://o/") << QByteArray("refused");
    QTest::newRow("to file refused") << QByteArray("file:///etc/passwd") << QByteArray("refused");
    // CR, LF and DEL refuse a location, so a redirect cannot slip extra header lines into the next
    // request.
    QTest::newRow("CR LF smuggled in refused")
        << QByteArray("/n\r\nX-Evil: 1") << QByteArray("refused");
    QTest::newRow("DEL refused") << QByteArray("/n\x7f") << QByteArray("refused");
}

void TestRequestWriter::location() {
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, expected);
    // The current URL carries credentials and port 8080; a server-relative location keeps
    // "h:8080".
    const HttpUrl current = *runner::splitUrl("http://u:p@h:8080/a/b?q=1").url;
    const UrlSplit next = resolveLocation(current, location);
    if (expected == "refused") {
        QVERIFY(!next.url);
        return;
    }
    QVERIFY(next.url);
    QCOMPARE(next.url->hostField() + next.url->target, expected);
}

void TestRequestWriter::maskedSecrets_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("masked");
    // Only the password becomes "***"; the user stays.
    QTest::newRow("password hidden")
        << QByteArray("http://u:secret@h/p") << QByteArray("http://u:***@h/p");
    QTest::newRow("user alone kept")
        << QByteArray("http://u@h:8080/p") << QByteArray("http://u@h:8080/p");
    // Credentials are looked for only in the server part, which a slash or backslash ends.
    QTest::newRow("at sign in the path is not a credential")
        << QByteArray("http://h/a:b@c") << QByteArray("http://h/a:b@c");
    QTest::newRow("no scheme left alone") << QByteArray("u:p@h") << QByteArray("u:p@h");
    QTest::newRow("password hidden behind backslashes")
        << QByteArray("http:\\\\u:pw@h\\a") << QByteArray("http:\\\\u:***@h\\a");
    QTest::newRow("backslash ends the server part")
        << QByteArray("http://h\\a:b@c") << QByteArray("http://h\\a:b@c");
}

void TestRequestWriter::maskedSecrets() {
    QFETCH(QByteArray, url);
    QTEST(maskUrlPassword(url), "masked");
    // Values of Authorization and Proxy-Authorization become "***" after ": " even when written
    // without a blank, so "proxy-authorization:x" becomes "proxy-authorization: ***";
    // "X-Authorization" and a bare "Authorization" with no colon stay.
    const QList<QByteArray> lines = {"Authorization: Basic dTpw", "proxy-authorization:x",
                                     "X-Authorization: kept", "Authorization"};
    const QList<QByteArray> expected = {"Authorization: ***", "proxy-authorization: ***",
                                        "X-Authorization: kept", "Authorization"};
    QCOMPARE(maskCredentialLines(lines), expected);
}

void TestRequestWriter::maskedFieldsAreTheDroppedFields_data() {
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QList<QByteArray>>("masked"); // what the log shows
    QTest::addColumn<QList<QByteArray>>("sent");   // what goes to another server

    using Lines = QList<QByteArray>;
    // Folded lines under a credential vanish from the log and from what is sent, not only the
    // first line.
    QTest::newRow("folded Authorization value showed in the log")
        << Lines{"Authorization: Bearer a", " b-part", "\tc-part", "X: 1"}
        << Lines{"Authorization: ***", "X: 1"} << Lines{"X: 1"};
    // A blank before the colon does not save this line from masking or dropping, unlike
    // replacement, which treats "Host : evil" as another name.
    QTest::newRow("blank before the colon: masked but still sent away")
        << Lines{"Authorization : t0ken", "X: 1"} << Lines{"Authorization : ***", "X: 1"}
        << Lines{"X: 1"};
    QTest::newRow("tab before the colon of a proxy credential")
        << Lines{"Proxy-Authorization\t: t0ken"} << Lines{"Proxy-Authorization\t: ***"} << Lines{};
    QTest::newRow("custom cookie showed in the log")
        << Lines{"cookie: sid=1", " more=2"} << Lines{"cookie: ***"} << Lines{};
    // A blank-led first line has nothing to fold into, so it is read as its own field and is both
    // masked and dropped.
    QTest::newRow("a first line with a leading blank has no field above it")
        << Lines{" Authorization: x"} << Lines{" Authorization: ***"} << Lines{};
    // A continuation stays with the field above it, even when its text looks like a credential.
    QTest::newRow("continuation of another field is no credential")
        << Lines{"X-Note: a", " Authorization: b"} << Lines{"X-Note: a", " Authorization: b"}
        << Lines{"X-Note: a", " Authorization: b"};
    // The bare name stays in the log but its folded line is hidden, and both are dropped from what
    // is sent.
    QTest::newRow("bare name: nothing to hide, but what is folded under it is")
        << Lines{"Authorization", " Bearer t0ken", "X: 1"} << Lines{"Authorization", "X: 1"}
        << Lines{"X: 1"};
    // Names are compared whole, so names that merely contain a credential name are neither masked
    // nor dropped.
    QTest::newRow("other names that only contain a credential name")
        << Lines{"X-Authorization: k", "Cookie2: k"} << Lines{"X-Authorization: k", "Cookie2: k"}
        << Lines{"X-Authorization: k", "Cookie2: k"};
}

void TestRequestWriter::maskedFieldsAreTheDroppedFields() {
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QList<QByteArray>, sent);

    QTEST(maskCredentialLines(lines), "masked");

    RequestParts parts = post(lines);
    parts.dropCredentialLines = true;
    const QByteArray head = writeRequestHead(parts);
    const QByteArray lengthLine = "Content-Length: 0\r\n";
    // The custom lines lie between the writer's Content-Length line and OwnTail; this works
    // because no row here replaces a tail line.
    const qsizetype from = head.indexOf(lengthLine) + lengthLine.size();
    const QByteArray custom = head.mid(from, head.indexOf(OwnTail) - from);
    // "X: 1\r\n" splits into "X: 1\r" and an empty last piece; removeLast drops the empty piece
    // and chop drops the CR.
    QList<QByteArray> got = custom.split('\n');
    got.removeLast();
    for (QByteArray& line : got)
        line.chop(1);
    QCOMPARE(got, sent);

    // The one rule behind both: a line that goes to another server is shown
    // as written, and any other line is hidden, unless it is a bare name
    // with nothing to hide.
    const QList<QByteArray> masked = maskCredentialLines(lines);
    // For example, a bare "Authorization" is not sent yet shows in the log, while " Bearer t0ken"
    // under it is neither sent nor shown.
    for (const QByteArray& line : lines) {
        const bool bareName =
            !line.contains(':') && !line.startsWith(' ') && !line.startsWith('\t');
        QVERIFY2(masked.contains(line) == (sent.contains(line) || bareName), line.constData());
    }
}

QTEST_GUILESS_MAIN(TestRequestWriter)
#include "tst_requestwriter.moc"

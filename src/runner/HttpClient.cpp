#include "runner/HttpClient.h"
#include "runner/RequestWriter.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

namespace runner {

namespace {

// Big enough that a large body needs few system calls.
constexpr qint64 ReadBufferSize = 256 * 1024;
// A body read only to be thrown away (a redirect's, a failed answer's) is
// read no further than this: what follows cannot change the outcome.
constexpr qint64 DiscardMax = 1024 * 1024;

bool isRedirect(const ResponseHead& head) {
    return !head.field("Location").isEmpty() ||
           (head.status >= 300 && head.status <= 399 && head.status != 304);
}

QUrl cookieUrl(const HttpUrl& url) {
    QByteArray host = url.host;
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    QByteArray path = url.target;
    const qsizetype query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    QUrl result;
    result.setScheme("http");
    result.setHost(QString::fromLatin1(host));
    result.setPort(url.port);
    result.setPath(QString::fromLatin1(path), QUrl::TolerantMode);
    return result;
}

// A cookie goes back inside the Cookie line of later requests: a control
// byte in it (a lone CR survives in a header line) would let a server break
// that line. A tab is only a blank.
bool holdsControlBytes(QByteArrayView text) {
    for (const char c : text) {
        if ((uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7f)
            return true;
    }
    return false;
}

} // namespace

bool offersBasic(const ResponseHead& head) {
    for (const QByteArray& value : head.fields("WWW-Authenticate")) {
        // A field may offer several schemes, each starting a comma-separated item.
        for (const QByteArray& item : value.split(',')) {
            const QByteArray scheme = item.trimmed().split(' ').value(0);
            if (scheme.compare("Basic", Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

HttpClient::HttpClient(const HttpTimeouts& timeouts, const HttpLimits& limits,
                       TransportFactory transports)
    : timeouts_(timeouts), limits_(limits), transports_(std::move(transports)),
      cookies_(std::make_unique<QNetworkCookieJar>()) {
    if (!transports_)
        transports_ = [this] { return makeTcpTransport(&cancel_); };
}

HttpClient::~HttpClient() = default;

bool HttpClient::trace(const QByteArray& url) {
    return exchange("TRACE", url, QByteArray(), nullptr);
}

bool HttpClient::post(const QByteArray& url, const QByteArray& body, QByteArray& sink) {
    return exchange("POST", url, body, &sink);
}

bool HttpClient::fail(Failure failure) {
    failure_ = cancel_.cancelled() ? Failure::Cancelled : failure;
    return false;
}

bool HttpClient::exchange(const QByteArray& firstMethod, const QByteArray& urlText,
                          const QByteArray& body, QByteArray* sink) {
    failure_ = Failure::None;
    bodyOverLimit_ = false;
    rawHeaders_.clear();

    UrlSplit split = splitUrl(urlText);
    if (!split.url)
        return fail(Failure::BadUrl);
    HttpUrl url = *split.url;
    QByteArray method = firstMethod;
    const bool isTrace = firstMethod == "TRACE";
    int redirects = 0;

    for (;;) {
        if (cancel_.cancelled())
            return fail(Failure::Cancelled);

        // Credentials never follow a request to another server.
        const QByteArray server = url.serverKey();
        const bool otherServer = !lastServer_.isEmpty() && lastServer_ != server;
        lastServer_ = server;

        RequestParts request;
        request.method = method;
        request.target = url.target;
        request.version = isTrace ? "1.1" : "1.0";
        request.host = url.hostField();
        if (!isTrace) {
            request.connectionLine = true;
            request.lengthLine = method != "GET";
            request.customLines = CustomHeaders;
            request.authorization = otherServer ? QByteArray() : authorization_;
            request.cookie = AllowCookies ? cookiesFor(url) : QByteArray();
            request.body = method == "GET" ? QByteArray() : body;
            request.dropCredentialLines = otherServer;
        }

        std::unique_ptr<Transport> transport = transports_();
        if (!transport->connectTo(url.host, url.port, timeouts_.connectMs))
            return fail(Failure::Connect);
        if (!transport->writeAll(writeRequest(request), timeouts_.idleReadMs))
            return fail(Failure::Send);

        ResponseHead head;
        QByteArray leftover;
        if (!readHead(*transport, head, leftover))
            return false;
        if (AllowCookies)
            keepCookies(url, head);

        if (head.status >= 200 && head.status <= 299 && head.field("Location").isEmpty())
            return takeAnswer(*transport, head, leftover, sink);

        if (isRedirect(head)) {
            if (!HandleRedirects)
                return fail(Failure::Redirect);
            ++redirects;
            throwAwayBody(*transport, head, leftover, timeouts_.discardMs);
            transport->close();
            if (redirects >= RedirectMaximum) {
                rawHeaders_ = head.rawText();
                if (sink)
                    sink->clear();
                return true;
            }
            const QByteArray location = head.field("Location");
            if (location.isEmpty())
                return fail(Failure::Redirect);
            UrlSplit next = resolveLocation(url, location);
            if (!next.url)
                return fail(Failure::Redirect);
            url = *next.url;
            if (head.status == 302 || head.status == 303)
                method = "GET";
            continue;
        }

        if (head.status == 401 && !url.password.isEmpty() && offersBasic(head)) {
            if (!takeAnswer(*transport, head, leftover, sink))
                return false;
            authorization_ = (url.user + ':' + url.password).toBase64();
            return true;
        }

        // Every other answer fails, once its body has been read.
        throwAwayBody(*transport, head, leftover, timeouts_.idleReadMs);
        return fail(Failure::Status);
    }
}

bool HttpClient::takeAnswer(Transport& transport, const ResponseHead& head,
                            const QByteArray& leftover, QByteArray* sink) {
    BodySink bodySink;
    bodySink.discard = sink == nullptr;
    bodySink.limit = bodySink.discard ? DiscardMax : limits_.bodyMax;
    if (!readBody(transport, head, leftover, bodySink, timeouts_.idleReadMs))
        return false;
    rawHeaders_ = head.rawText();
    bodyOverLimit_ = bodySink.overLimit;
    if (sink)
        *sink = std::move(bodySink.data);
    return true;
}

void HttpClient::throwAwayBody(Transport& transport, const ResponseHead& head,
                               const QByteArray& leftover, int timeoutMs) {
    // The body cannot change the outcome, so a failure while reading it does not count.
    BodySink discard;
    discard.discard = true;
    discard.limit = DiscardMax;
    const Failure before = failure_;
    readBody(transport, head, leftover, discard, timeoutMs);
    failure_ = before;
}

bool HttpClient::readHead(Transport& transport, ResponseHead& head, QByteArray& leftover) {
    HeadReader reader(limits_);
    QByteArray buffer(ReadBufferSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = transport.read(buffer.data(), buffer.size(), timeouts_.idleReadMs);
        if (n <= 0)
            return fail(Failure::Receive);
        const QByteArrayView piece(buffer.constData(), n);
        const ParseResult result = reader.feed(piece);
        if (result.status == ParseStatus::Error)
            return fail(Failure::Malformed);
        if (result.status == ParseStatus::Done) {
            head = reader.head();
            leftover = piece.sliced(result.consumed).toByteArray();
            return true;
        }
    }
}

bool HttpClient::readBody(Transport& transport, const ResponseHead& head,
                          const QByteArray& leftover, BodySink& sink, int timeoutMs) {
    BodyReader reader(bodyFraming(head), sink, limits_);
    ParseResult result = reader.feed(leftover);
    if (result.status == ParseStatus::Error)
        return fail(Failure::Malformed);
    if (result.status == ParseStatus::Done)
        return true;

    QByteArray buffer(ReadBufferSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = transport.read(buffer.data(), buffer.size(), timeoutMs);
        if (n < 0)
            return fail(Failure::Receive);
        if (n == 0) {
            if (reader.finish() == ParseStatus::Done)
                return true;
            return fail(Failure::Receive);
        }
        result = reader.feed(QByteArrayView(buffer.constData(), n));
        if (result.status == ParseStatus::Error)
            return fail(Failure::Malformed);
        if (result.status == ParseStatus::Done)
            return true;
    }
}

void HttpClient::keepCookies(const HttpUrl& url, const ResponseHead& head) {
    QList<QNetworkCookie> kept;
    int taken = 0;
    for (const QByteArray& line : head.lines) {
        const QByteArray name = customLineName(line).trimmed();
        if (name.compare("Set-Cookie", Qt::CaseInsensitive) != 0 &&
            name.compare("Set-Cookie2", Qt::CaseInsensitive) != 0)
            continue;
        if (taken++ >= limits_.cookiesPerAnswerMax)
            break;
        const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
        for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(value)) {
            if (cookie.name().size() + cookie.value().size() <= limits_.cookieSizeMax &&
                !holdsControlBytes(cookie.name()) && !holdsControlBytes(cookie.value()))
                kept.append(cookie);
        }
    }
    if (!kept.isEmpty())
        cookies_->setCookiesFromUrl(kept, cookieUrl(url));
}

QByteArray HttpClient::cookiesFor(const HttpUrl& url) const {
    QList<QByteArray> pairs;
    for (const QNetworkCookie& cookie : cookies_->cookiesForUrl(cookieUrl(url)))
        pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    return pairs.join("; ");
}

} // namespace runner

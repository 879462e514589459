#include "runner/HttpClient.h"
#include "runner/HeaderLines.h"
#include "runner/RequestWriter.h"

#include <QUrl>

#include <new>

namespace runner {

namespace {

// For a head, and a body that is not read in place (chunked, or thrown
// away): big enough for few system calls, small enough to come from the heap
// and be used again; a larger buffer would be a mapping of its own, made and
// unmapped at every exchange, and each unmapping stops the other threads'
// view of memory for a moment.
constexpr qint64 ReadBufferSize = 64 * 1024;
// A body read in place is read in steps as large as the system will give:
// all the room its block has left.
constexpr qsizetype BodyReadStep = qsizetype(1) << 30;
// A body read only to be thrown away (the TRACE's, a redirect's, a failed
// answer's) is read no further than this, and the connection is dropped
// there: what follows cannot change the outcome, so its size never fails
// the exchange.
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

// Did the request go with an Authorization line, the client's own or one of
// the HEADER file's (blanks around its name do not hide it)?
bool carriesAuthorization(const RequestParts& request) {
    if (!request.authorization.isEmpty())
        return true;
    if (request.dropCredentialLines)
        return false;
    for (const HeaderField& field : headerFields(request.customLines)) {
        if (field.hasColon() &&
            field.isNamed("Authorization", HeaderField::NameMatch::IgnoringBlanks))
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
                       TransportFactory transports, CancelToken* cancel)
    : timeouts_(timeouts), limits_(limits), transports_(std::move(transports)),
      ownCancel_(cancel ? nullptr : std::make_unique<CancelToken>()),
      cancel_(cancel ? cancel : ownCancel_.get()), cookies_(makeCookieStore()) {
    if (!transports_)
        transports_ = [this] { return makeTcpTransport(cancel_); };
}

HttpClient::~HttpClient() = default;

bool HttpClient::trace(const QByteArray& url) {
    return guardedExchange("TRACE", url, QByteArray(), nullptr);
}

bool HttpClient::post(const QByteArray& url, const QByteArray& body, QByteArray& sink) {
    return guardedExchange("POST", url, body, &sink);
}

bool HttpClient::fail(Failure failure) {
    failure_ = cancel_->cancelled() ? Failure::Cancelled : failure;
    return false;
}

bool HttpClient::failOn(Failure failure, const Transport& transport) {
    transportError_ = transport.error();
    return fail(failure);
}

bool HttpClient::guardedExchange(const QByteArray& method, const QByteArray& url,
                                 const QByteArray& body, QByteArray* sink) {
    // The caller runs this on a thread of its own, where an exception would
    // end the program. A body too large for memory is caught where it grows
    // (BodySink); what still throws here is a lack of memory anywhere else.
    outOfMemory_ = false;
    try {
        return exchange(method, url, body, sink);
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    } catch (...) {
    }
    rawHeaders_.clear();
    bodyOverLimit_ = false;
    return fail(Failure::Internal);
}

bool HttpClient::exchange(const QByteArray& firstMethod, const QByteArray& urlText,
                          const QByteArray& body, QByteArray* sink) {
    failure_ = Failure::None;
    transportError_ = TransportError::None;
    urlError_ = UrlError::None;
    server_.clear();
    statusLine_.clear();
    status_ = 0;
    redirects_ = 0;
    redirectLimit_ = false;
    bodyOverLimit_ = false;
    rawHeaders_.clear();
    failedHead_.clear();
    failedBody_.clear();
    failedBodyCut_ = false;
    failedBodyBroken_ = false;
    location_.clear();
    shortOfAnnounced_ = -1;
    credentialsRefused_ = false;

    UrlSplit split = splitUrl(urlText);
    if (!split.url) {
        urlError_ = split.error;
        return fail(Failure::BadUrl);
    }
    HttpUrl url = *split.url;
    // Credentials belong to the server the exchange started with; a
    // redirect may lead away from it and back, but never takes them along.
    const QByteArray origin = url.serverKey();
    QByteArray method = firstMethod;
    const bool isTrace = firstMethod == "TRACE";
    int redirects = 0;

    for (;;) {
        if (cancel_->cancelled())
            return fail(Failure::Cancelled);

        const bool atOrigin = url.serverKey() == origin;
        RequestParts request;
        request.method = method;
        request.target = url.target;
        request.version = isTrace ? "1.1" : "1.0";
        request.host = url.hostField();
        if (!isTrace) {
            request.connectionLine = true;
            request.lengthLine = method != "GET";
            request.customLines = customHeaders_;
            request.authorization = atOrigin ? authorization_ : QByteArray();
            request.cookie = allowCookies_ ? cookiesFor(url) : QByteArray();
            request.body = method == "GET" ? QByteArray() : body;
            request.dropCredentialLines = !atOrigin;
        }

        server_ = url.serverKey();
        statusLine_.clear();
        status_ = 0;
        std::unique_ptr<Transport> transport = transports_();
        if (!transport->connectTo(url.host, url.port, timeouts_.connectMs))
            return failOn(Failure::Connect, *transport);
        // The body goes from the caller's buffer as it is, after the head.
        if (!transport->writeAll(writeRequestHead(request), request.body, timeouts_.idleReadMs))
            return failOn(Failure::Send, *transport);

        ResponseHead head;
        QByteArray leftover;
        if (!readHead(*transport, head, leftover))
            return false;
        statusLine_ = head.statusLine;
        status_ = head.status;
        location_ = head.field("Location");
        if (allowCookies_)
            keepCookies(url, head);

        // A 2xx to the POST is its answer, Location or not: following it
        // would send the body again, and a create endpoint would create twice.
        const bool success = head.status >= 200 && head.status <= 299;
        if (success && (!isTrace || head.field("Location").isEmpty()))
            return takeAnswer(*transport, head, leftover, sink);
        if (isRedirect(head)) {
            if (!handleRedirects_)
                return failWithAnswer(Failure::Redirect, *transport, head, leftover, 0);
            ++redirects;
            const QByteArray location = head.field("Location");
            UrlSplit next = location.isEmpty() ? UrlSplit{} : resolveLocation(url, location);
            const bool usable = next.url.has_value();
            // One that leads nowhere ends the exchange (short of the limit,
            // where any redirect is taken as the answer).
            if (!usable && redirects < redirectMaximum_) {
                urlError_ = location.isEmpty() ? UrlError::None : next.error;
                return failWithAnswer(Failure::Redirect, *transport, head, leftover,
                                      timeouts_.discardMs);
            }
            throwAwayBody(*transport, head, leftover, timeouts_.discardMs);
            transport->close();
            if (redirects >= redirectMaximum_) {
                redirectLimit_ = true;
                rawHeaders_ = head.rawText();
                if (sink)
                    sink->clear();
                return true;
            }
            url = *next.url;
            redirects_ = redirects;
            if (head.status == 302 || head.status == 303)
                method = "GET";
            continue;
        }

        if (head.status == 401 && !url.password.isEmpty() && offersBasic(head)) {
            const bool carried = carriesAuthorization(request);
            authorization_ = (url.user + ':' + url.password).toBase64();
            // A POST that went without credentials asks again with the URL's,
            // the same body from its first byte: the server's first 401 only
            // says which scheme it wants. The TRACE keeps its role and wins
            // them for the POST.
            if (!isTrace && atOrigin && !carried) {
                throwAwayBody(*transport, head, leftover, timeouts_.discardMs);
                transport->close();
                continue;
            }
            if (!takeAnswer(*transport, head, leftover, sink))
                return false;
            credentialsRefused_ = !request.authorization.isEmpty();
            return true;
        }

        // Every other answer fails, once its body has been read.
        return failWithAnswer(Failure::Status, *transport, head, leftover, timeouts_.idleReadMs);
    }
}

bool HttpClient::takeAnswer(Transport& transport, const ResponseHead& head,
                            const QByteArray& leftover, QByteArray* sink) {
    BodySink bodySink(sink ? limits_.bodyMax : DiscardMax, sink == nullptr);
    if (!readBody(transport, head, leftover, bodySink, timeouts_.idleReadMs))
        return false;
    rawHeaders_ = head.rawText();
    // A body read only to be thrown away may stop early: that is no news.
    bodyOverLimit_ = sink && bodySink.overLimit();
    const BodyFraming framing = bodyFraming(head);
    if (sink && !bodyOverLimit_ && framing.kind == BodyFraming::Length &&
        bodySink.received() < framing.length)
        shortOfAnnounced_ = framing.length;
    outOfMemory_ = sink && bodySink.outOfMemory();
    if (sink)
        *sink = bodySink.takeBody();
    return true;
}

bool HttpClient::failWithAnswer(Failure failure, Transport& transport, const ResponseHead& head,
                                const QByteArray& leftover, int waitMs) {
    if (keepFailedAnswer_ <= 0) {
        if (waitMs > 0)
            throwAwayBody(transport, head, leftover, waitMs);
        return fail(failure);
    }
    failedHead_ = head.bytes;
    BodySink kept(keepFailedAnswer_);
    const Failure before = failure_;
    const TransportError transportBefore = transportError_;
    // As a body thrown away: a failure while reading it cannot change the
    // outcome, but the body kept is then not the whole answer, nor is one
    // that ended short of its announced length.
    const bool read =
        this->readBody(transport, head, leftover, kept, waitMs > 0 ? waitMs : timeouts_.discardMs);
    failure_ = before;
    transportError_ = transportBefore;
    const BodyFraming framing = bodyFraming(head);
    failedBodyBroken_ =
        !read || (framing.kind == BodyFraming::Length && kept.received() < framing.length);
    failedBodyCut_ = kept.overLimit();
    failedBody_ = kept.takeBody();
    if (failedBody_.size() > keepFailedAnswer_) {
        failedBody_.truncate(qsizetype(keepFailedAnswer_));
        failedBodyCut_ = true;
    }
    return fail(failure);
}

void HttpClient::throwAwayBody(Transport& transport, const ResponseHead& head,
                               const QByteArray& leftover, int timeoutMs) {
    // The body cannot change the outcome, so a failure while reading it does not count.
    BodySink discard(DiscardMax, true);
    const Failure before = failure_;
    const TransportError transportBefore = transportError_;
    readBody(transport, head, leftover, discard, timeoutMs);
    failure_ = before;
    transportError_ = transportBefore;
}

qint64 HttpClient::readSome(Transport& transport, char* buffer, qint64 size, int timeoutMs) {
    const qint64 n = transport.read(buffer, size, timeoutMs);
    if (n > 0) {
        receivedTotal_ += n;
        if (received_)
            received_->fetch_add(n, std::memory_order_relaxed);
    } else if (n < 0) {
        transportError_ = transport.error();
    } else {
        transportError_ = TransportError::Closed;
    }
    return n;
}

bool HttpClient::readHead(Transport& transport, ResponseHead& head, QByteArray& leftover) {
    HeadReader reader(limits_);
    QByteArray buffer(ReadBufferSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = readSome(transport, buffer.data(), buffer.size(), timeouts_.idleReadMs);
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

    QByteArray buffer;
    for (;;) {
        // A body framed by its length or the close is read straight into the
        // sink's block: the bytes are copied once, by the system, not again
        // out of a read buffer.
        if (const BodyRoom room = reader.room(BodyReadStep); room.at) {
            const qint64 n = readSome(transport, room.at, room.size, timeoutMs);
            result = reader.commitRoom(qsizetype(qMax<qint64>(n, 0)));
            if (n < 0)
                return fail(Failure::Receive);
            if (n == 0)
                return reader.finish() == ParseStatus::Done ? true : fail(Failure::Receive);
            if (result.status == ParseStatus::Done)
                return true;
            continue;
        }
        if (buffer.isEmpty())
            buffer.resize(ReadBufferSize);
        const qint64 n = readSome(transport, buffer.data(), buffer.size(), timeoutMs);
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
    QList<QByteArray> values;
    constexpr auto loose = HeaderField::NameMatch::IgnoringBlanks;
    for (const HeaderField& field : headerFields(head.lines)) {
        if (!field.hasColon() ||
            (!field.isNamed("Set-Cookie", loose) && !field.isNamed("Set-Cookie2", loose)))
            continue;
        if (values.size() >= limits_.cookiesPerAnswerMax)
            break;
        values.append(field.value());
    }
    if (values.isEmpty())
        return;
    const qsizetype sizeMax = limits_.cookieSizeMax;
    cookies_->take(cookieUrl(url), values, [sizeMax](QByteArrayView name, QByteArrayView value) {
        return name.size() + value.size() <= sizeMax && !holdsControlBytes(name) &&
               !holdsControlBytes(value);
    });
}

QByteArray HttpClient::cookiesFor(const HttpUrl& url) const {
    if (cookies_->isEmpty())
        return QByteArray();
    return cookies_->cookieLine(cookieUrl(url));
}

} // namespace runner

#pragma once

#include "runner/CookieStore.h"
#include "runner/HttpLimits.h"
#include "runner/HttpUrl.h"
#include "runner/ResponseParser.h"
#include "runner/Transport.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <memory>

namespace runner {

// The run's HTTP/1.x client: one TRACE and one POST at most, each on a fresh
// connection, with the program's own request layout, redirects, Basic
// credentials taken from the URL and cookies kept for the client's lifetime.
// Blocking; meant to be driven from a worker thread, with cancel() callable
// from any other thread.
class HttpClient {
public:
    // Why the last exchange failed; the run's outcome is worked out from it.
    enum class Failure {
        None,
        BadUrl,
        Connect,
        Send,
        Receive,   // a read error, the idle time-out or a close too early
        Malformed, // the answer broke a rule or a limit
        Status,    // the answer itself counts as a failure
        Redirect,  // a redirect during a TRACE, or to where it cannot go
        Cancelled, // a cancel, or the token's deadline (timedOut())
        Internal,  // the client itself could not go on (memory ran out outside the body)
    };

    // cancel: a token shared with whoever may stop the client from another
    // thread, which must outlive the client; null: the client's own.
    explicit HttpClient(const HttpTimeouts& timeouts = {}, const HttpLimits& limits = {},
                        TransportFactory transports = nullptr, CancelToken* cancel = nullptr);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Cookies the servers set are kept and sent back (on unless turned off).
    void setAllowCookies(bool allow) { allowCookies_ = allow; }
    bool allowCookies() const { return allowCookies_; }
    // Redirects of the POST are followed (off unless turned on).
    void setHandleRedirects(bool handle) { handleRedirects_ = handle; }
    bool handleRedirects() const { return handleRedirects_; }
    // The redirect that reaches this count ends the exchange as its answer.
    void setRedirectMaximum(int maximum) { redirectMaximum_ = maximum; }
    int redirectMaximum() const { return redirectMaximum_; }
    // Sent with every later request, verbatim and in order; fields that carry
    // credentials only to the server an exchange started with.
    void setCustomHeaders(const QList<QByteArray>& lines) { customHeaders_ = lines; }
    QList<QByteArray> customHeaders() const { return customHeaders_; }
    // An answer that makes the exchange fail (a 4xx or 5xx, a TRACE answered
    // with a redirect, a redirect that cannot be followed) is kept: its head
    // and up to `bytes` of its body (0, the default: none, the body is
    // thrown away as soon as it stops mattering).
    void setKeepFailedAnswer(qint64 bytes) { keepFailedAnswer_ = bytes; }

    // True when the exchange succeeds; the body is read and thrown away
    // (only its start, when it is long: its size never fails the TRACE).
    // Neither call lets an exception out.
    bool trace(const QByteArray& url);
    // True when the exchange succeeds; sink then holds the final answer's
    // body. A 2xx answer is final, Location or not.
    bool post(const QByteArray& url, const QByteArray& body, QByteArray& sink);

    // The final answer's header lines, each followed by CR LF.
    QByteArray rawHeaders() const { return rawHeaders_; }
    // The final answer's body went past the body limit, or memory ran out
    // while it grew: the exchange still succeeds, the connection is dropped
    // there and the sink holds at most the start of the body.
    bool bodyOverLimit() const { return bodyOverLimit_; }
    Failure failure() const { return failure_; }
    // For Connect, Send and Receive: what the connection said.
    TransportError transportError() const { return transportError_; }
    // For BadUrl, and for a Redirect whose Location leads nowhere it can go.
    UrlError urlError() const { return urlError_; }
    // Where the last exchange's last request went or was to go (host:port);
    // empty when its URL could not be used.
    QByteArray server() const { return server_; }
    // The status line of the last answer whose head the last exchange read,
    // as the server sent it; empty when the last request got no head.
    QByteArray statusLine() const { return statusLine_; }
    // That answer's status code, as the head reader read it; 0 without a head.
    int status() const { return status_; }
    // Redirects the last exchange followed.
    int redirects() const { return redirects_; }
    // The last exchange stopped at the redirect limit, that answer its result.
    bool redirectLimit() const { return redirectLimit_; }
    // The last exchange's result is a 401 to a request that carried the
    // URL's credentials: the server refused them.
    bool credentialsRefused() const { return credentialsRefused_; }
    // Every byte read from servers over the client's lifetime.
    qint64 received() const { return receivedTotal_; }
    // The answer that made the last exchange fail, when one did and
    // setKeepFailedAnswer() asked for it: its head byte for byte as it came
    // (line ends as the server wrote them, the empty line included) and the
    // start of its body; failedBodyCut()
    // when the body went on past what was kept (or was not read at all).
    QByteArray failedHead() const { return failedHead_; }
    QByteArray failedBody() const { return failedBody_; }
    bool failedBodyCut() const { return failedBodyCut_; }
    // The server's body of that answer broke off, or ended short of its
    // announced length: what was kept is not the whole answer.
    bool failedBodyBroken() const { return failedBodyBroken_; }
    // The Location of the last answer read, when it had one.
    QByteArray location() const { return location_; }
    // The taken answer announced a Content-Length, and the server closed
    // the connection before all of it came: that length; -1 otherwise.
    qint64 announcedLength() const { return shortOfAnnounced_; }
    // Memory ran out during the last exchange: it failed (Internal), or the
    // answer's body did not fit (bodyOverLimit()).
    bool outOfMemory() const { return outOfMemory_; }

    void cancel() { cancel_->cancel(); }
    // The cancel token's deadline, not a cancel, stopped the client.
    bool timedOut() const { return cancel_->timedOut(); }
    // Every byte read from a server is added to `counter` from now on, for
    // another thread to watch; null counts nothing.
    void countReceivedInto(std::atomic<qint64>* counter) { received_ = counter; }

private:
    bool guardedExchange(const QByteArray& method, const QByteArray& url, const QByteArray& body,
                         QByteArray* sink);
    bool exchange(const QByteArray& method, const QByteArray& urlText, const QByteArray& body,
                  QByteArray* sink);
    bool fail(Failure failure);
    // A Connect, Send or Receive failure, with what the transport said.
    bool failOn(Failure failure, const Transport& transport);
    // The answer is the result: its body goes to sink (or away, for a TRACE).
    bool takeAnswer(Transport& transport, const ResponseHead& head, const QByteArray& leftover,
                    QByteArray* sink);
    void throwAwayBody(Transport& transport, const ResponseHead& head, const QByteArray& leftover,
                       int timeoutMs);
    // The answer makes the exchange fail: kept as setKeepFailedAnswer()
    // asks, its body read with waits of waitMs; not kept, its body is thrown
    // away with those waits, or left unread when waitMs is 0.
    bool failWithAnswer(Failure failure, Transport& transport, const ResponseHead& head,
                        const QByteArray& leftover, int waitMs);
    // transport.read, counted.
    qint64 readSome(Transport& transport, char* buffer, qint64 size, int timeoutMs);
    bool readHead(Transport& transport, ResponseHead& head, QByteArray& leftover);
    bool readBody(Transport& transport, const ResponseHead& head, const QByteArray& leftover,
                  BodySink& sink, int timeoutMs);
    void keepCookies(const HttpUrl& url, const ResponseHead& head);
    QByteArray cookiesFor(const HttpUrl& url) const;

    HttpTimeouts timeouts_;
    HttpLimits limits_;
    TransportFactory transports_;
    std::unique_ptr<CancelToken> ownCancel_;
    CancelToken* cancel_;
    std::unique_ptr<CookieStore> cookies_;
    bool allowCookies_ = true;
    bool handleRedirects_ = false;
    int redirectMaximum_ = 15;
    QList<QByteArray> customHeaders_;
    QByteArray authorization_; // Base64 of user:password once a 401 asked for it
    QByteArray rawHeaders_;
    qint64 keepFailedAnswer_ = 0;
    QByteArray failedHead_;
    QByteArray failedBody_;
    bool failedBodyCut_ = false;
    bool failedBodyBroken_ = false;
    QByteArray location_;
    qint64 shortOfAnnounced_ = -1;
    bool bodyOverLimit_ = false;
    bool outOfMemory_ = false;
    Failure failure_ = Failure::None;
    TransportError transportError_ = TransportError::None;
    UrlError urlError_ = UrlError::None;
    QByteArray server_;
    QByteArray statusLine_;
    int status_ = 0;
    int redirects_ = 0;
    bool redirectLimit_ = false;
    bool credentialsRefused_ = false;
    qint64 receivedTotal_ = 0;
    std::atomic<qint64>* received_ = nullptr;
};

// Does a 401 answer offer the Basic scheme?
bool offersBasic(const ResponseHead& head);

} // namespace runner

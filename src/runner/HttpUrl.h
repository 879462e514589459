#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace runner {

// A URL taken apart the way the client sends it. Nothing is encoded or
// decoded: every part keeps the bytes the user wrote.
struct HttpUrl {
    QByteArray scheme; // as written, e.g. "http"
    QByteArray user;   // credentials written before the server name
    QByteArray password;
    QByteArray host;     // the server name as written (brackets of an IPv6 literal kept)
    QByteArray portText; // the port as written; empty when none is named
    quint16 port = 80;   // where the connection goes
    QByteArray target;   // path and query, beginning with "/"; no fragment

    // The Host field: the server name, plus ":" and the port unless none is
    // named or it is written "80".
    QByteArray hostField() const;
    // "host:port" for the connection, the same for two requests exactly when
    // they go to the same server.
    QByteArray serverKey() const;
    // The URL without credentials and fragment, for cookie decisions.
    QByteArray withoutCredentials() const;
};

// Why a URL cannot be used; the run does not show it, tests do.
enum class UrlError {
    None,
    NoSchemeSeparator, // no "://"
    UnsupportedScheme, // neither http nor https, and no port named
    NoTls,             // https: this client has no TLS
    BadServer,         // empty server name or a port that is not 1..65535
    ControlBytes,      // a Location value holding bytes below 0x20 or 0x7F
};

struct UrlSplit {
    std::optional<HttpUrl> url;
    UrlError error = UrlError::None;
};

// Takes a URL apart. Backslashes count as "/". Fails for anything this client
// cannot connect to, before any connection is tried.
UrlSplit splitUrl(QByteArrayView text);

// Where a Location value leads from the current request's URL. A value with
// "://" stands alone; one beginning with "//" keeps the scheme; one beginning
// with "/" keeps the server; any other is taken relative to the current path's
// folder. Credentials of the current URL stay only while the server stays.
// A value holding control bytes is refused: a server must not be able to
// smuggle line ends into the next request.
UrlSplit resolveLocation(const HttpUrl& current, QByteArrayView location);

} // namespace runner

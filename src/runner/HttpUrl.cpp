/*
 * Takes URL text apart into an HttpUrl without encoding or decoding any byte, and works out where
 * a Location value leads from the current URL. splitUrl refuses anything the client cannot connect
 * to; resolveLocation either hands an absolute or scheme-relative value back to splitUrl or keeps
 * the current URL's server and credentials and swaps only the target. The three HttpUrl members
 * rebuild strings from the parts that splitUrl filled in.
 */
#include "runner/HttpUrl.h"

namespace runner {

namespace {

// At most five digits keeps the value well inside int before the range check; leading zeros pass,
// so "080" gives port 80.
bool parsePort(QByteArrayView text, quint16& port) {
    if (text.isEmpty() || text.size() > 5)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = quint16(value);
    return true;
}

// The url stays empty, so callers can only read the error.
UrlSplit failure(UrlError error) {
    UrlSplit split;
    split.error = error;
    return split;
}

} // namespace

QByteArray HttpUrl::hostField() const {
    if (portText.isEmpty() || portText == "80")
        return host;
    return host + ':' + portText;
}

// The host is lowercased and the port taken as a number, so "Example:080" and "example" both give
// "example:80".
QByteArray HttpUrl::serverKey() const {
    return host.toLower() + ':' + QByteArray::number(port);
}

QByteArray HttpUrl::withoutCredentials() const {
    QByteArray url = scheme + "://" + host;
    if (!portText.isEmpty())
        url += ':' + portText;
    return url + target;
}

UrlSplit splitUrl(QByteArrayView text) {
    QByteArray whole = text.toByteArray();
    whole.replace('\\', '/');

    const qsizetype separator = whole.indexOf("://");
    if (separator < 0)
        return failure(UrlError::NoSchemeSeparator);

    HttpUrl url;
    url.scheme = whole.left(separator);
    const QByteArray rest = whole.mid(separator + 3);

    // The server part ends at the first '/', '?' or '#'; "h?q" gives server "h" and target "/?q"
    // once the slash is prepended.
    qsizetype serverEnd = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == '/' || rest[i] == '?' || rest[i] == '#') {
            serverEnd = i;
            break;
        }
    }
    QByteArray server = rest.left(serverEnd);
    QByteArray target = rest.mid(serverEnd);
    const qsizetype fragment = target.indexOf('#');
    if (fragment >= 0)
        target.truncate(fragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    url.target = target;

    // The last '@' ends the credentials and the first ':' splits them, so "a:b@c@host" gives user
    // "a" and password "b@c".
    const qsizetype at = server.lastIndexOf('@');
    if (at >= 0) {
        const QByteArray credentials = server.left(at);
        server = server.mid(at + 1);
        const qsizetype colon = credentials.indexOf(':');
        url.user = colon < 0 ? credentials : credentials.left(colon);
        url.password = colon < 0 ? QByteArray() : credentials.mid(colon + 1);
    }

    qsizetype portColon = -1;
    // A bracketed IPv6 host keeps its brackets; only a ':' right after ']' may start a port, so
    // "[::1]x" is refused.
    if (server.startsWith('[')) {
        const qsizetype close = server.indexOf(']');
        if (close < 0)
            return failure(UrlError::BadServer);
        if (close + 1 < server.size()) {
            if (server[close + 1] != ':')
                return failure(UrlError::BadServer);
            portColon = close + 1;
        }
    } else {
        portColon = server.lastIndexOf(':');
    }
    url.host = portColon < 0 ? server : server.left(portColon);
    url.portText = portColon < 0 ? QByteArray() : server.mid(portColon + 1);

    const QByteArray scheme = url.scheme.toLower();
    if (scheme == "https")
        return failure(UrlError::NoTls);
    // Any other scheme is kept only when a port is named.
    if (scheme != "http" && url.portText.isEmpty())
        return failure(UrlError::UnsupportedScheme);
    if (url.host.isEmpty() || url.host == "[]")
        return failure(UrlError::BadServer);
    // With no port written, the default 80 stays.
    if (!url.portText.isEmpty() && !parsePort(url.portText, url.port))
        return failure(UrlError::BadServer);

    UrlSplit split;
    split.url = url;
    return split;
}

UrlSplit resolveLocation(const HttpUrl& current, QByteArrayView location) {
    for (char c : location) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return failure(UrlError::ControlBytes);
    }
    QByteArray value = location.toByteArray();
    value.replace('\\', '/');
    if (value.contains("://"))
        return splitUrl(value);
    if (value.startsWith("//"))
        return splitUrl(current.scheme + ':' + value);

    QByteArray target;
    if (value.startsWith('/')) {
        target = value;
    } else {
        // Relative to the folder of the current path, query left behind.
        QByteArray path = current.target;
        const qsizetype query = path.indexOf('?');
        if (query >= 0)
            path.truncate(query);
        // Cutting after the last slash keeps the folder: target "/a/b?x" with value "c" gives
        // "/a/c".
        path.truncate(path.lastIndexOf('/') + 1);
        target = path + value;
    }
    const qsizetype fragment = target.indexOf('#');
    if (fragment >= 0)
        target.truncate(fragment);

    // A copy keeps the scheme, server, port and credentials, and only the target changes.
    HttpUrl next = current;
    next.target = target.isEmpty() ? QByteArray("/") : target;
    UrlSplit split;
    split.url = next;
    return split;
}

} // namespace runner

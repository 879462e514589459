// A URL, a redirect's Location value and a HEADER file taken apart and
// built into requests the way the client does. What reaches the server must
// be well formed: one line per line, the client's own fields where they
// belong, the body exactly once, and no credentials on the way to another
// server. The log's masked URL must point where the URL does.

#include "FuzzCheck.h"
#include "runner/HttpUrl.h"
#include "runner/RequestWriter.h"
#include "runner/SecretMasking.h"
#include "runner/SettingFiles.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QList>

#include <cstdio>
#include <cstdlib>

using namespace runner;

namespace {
bool hasLineBreak(QByteArrayView text) {
    return text.contains('\r') || text.contains('\n');
}

// A line's name: its text before the first colon, or all of it.
bool isNamed(const QByteArray& line, const char* name) {
    const qsizetype colon = line.indexOf(':');
    return (colon < 0 ? line : line.left(colon)).compare(name, Qt::CaseInsensitive) == 0;
}

void checkUrl(const HttpUrl& url) {
    require(url.target.startsWith('/'), "target without its slash");
    require(!url.target.contains('#'), "fragment in the target");
    require(!url.target.contains('\\') && !url.host.contains('\\'), "backslash left");
    require(!url.host.isEmpty(), "empty host");
    require(!url.host.contains('@') && !url.host.contains('/'), "host holds more than a host");
    require(url.port >= 1, "port 0");
    require(!url.portText.isEmpty() || url.port == 80, "no port named but not 80");
    require(url.scheme.toLower() != "https", "https taken");

    // Without its credentials the URL reads back as the same place. (A
    // server part such as "a:b:" names the host "a:b" and an empty port;
    // written back without the port, it no longer reads so.)
    if (url.host.contains(':') && !url.host.startsWith('['))
        return;
    const UrlSplit again = splitUrl(url.withoutCredentials());
    require(bool(again.url), "URL without credentials refused");
    require(again.url->host == url.host && again.url->portText == url.portText &&
                again.url->port == url.port && again.url->target == url.target &&
                again.url->scheme == url.scheme,
            "URL without credentials points elsewhere");
    require(again.url->user.isEmpty() && again.url->password.isEmpty(),
            "credentials left in the URL without them");
}

// Builds the request the client sends to `url` and checks its bytes.
// `otherServer`: the request goes to another server than the exchange's first.
void checkRequest(const HttpUrl& url, const QList<QByteArray>& custom, const QByteArray& body,
                  const QByteArray& method, const QByteArray& cookie, bool otherServer) {
    RequestParts parts;
    parts.method = method;
    parts.target = url.target;
    parts.version = "1.0";
    parts.host = url.hostField();
    parts.connectionLine = true;
    parts.lengthLine = method != "GET";
    parts.customLines = custom;
    parts.authorization = otherServer ? QByteArray() : (url.user + ':' + url.password).toBase64();
    parts.cookie = cookie;
    parts.body = method == "GET" ? QByteArray() : body;
    parts.dropCredentialLines = otherServer;
    const QByteArray wire = writeRequestHead(parts) + parts.body;

    const qsizetype headEnd = wire.indexOf("\r\n\r\n");
    require(headEnd > 0, "no end of the head");
    require(wire.mid(headEnd + 4) == parts.body, "body not sent exactly once");
    const QList<QByteArray> lines = wire.left(headEnd).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        require(i + 1 == lines.size() || line.endsWith('\r'), "line end without CR");
        require(!line.chopped(i + 1 == lines.size() ? 0 : 1).contains('\r'), "lone CR sent");
    }
    QList<QByteArray> fields;
    for (const QByteArray& line : lines)
        fields.append(line.endsWith('\r') ? line.chopped(1) : line);

    require(fields[0] == method + ' ' + url.target + " HTTP/1.0", "request line");
    require(fields[1] == "Connection: keep-alive", "connection line");
    qsizetype next = 2;
    if (parts.lengthLine)
        require(fields[next++] == "Content-Length: " + QByteArray::number(parts.body.size()),
                "length line");

    // Each of the client's own fields is the first line of its name.
    const auto firstNamed = [&](const char* name) {
        for (qsizetype i = next; i < fields.size(); ++i) {
            if (isNamed(fields[i], name))
                return fields[i];
        }
        return QByteArray();
    };
    require(firstNamed("Host") == "Host: " + url.hostField(), "host field");
    require(firstNamed("Accept") == "Accept: text/html, */*", "accept field");
    require(firstNamed("Accept-Encoding") == "Accept-Encoding: identity", "encoding field");
    require(firstNamed("User-Agent") == "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
            "user-agent field");
    if (!parts.authorization.isEmpty())
        require(firstNamed("Authorization") == "Authorization: Basic " + parts.authorization,
                "authorization field");
    if (!cookie.isEmpty())
        require(firstNamed("Cookie") == "Cookie: " + cookie, "cookie field");

    if (otherServer) {
        for (qsizetype i = next; i < fields.size(); ++i) {
            require(!isNamed(fields[i], "Authorization") &&
                        !isNamed(fields[i], "Proxy-Authorization"),
                    "credentials sent to another server");
            require(!isNamed(fields[i], "Cookie") || fields[i] == "Cookie: " + cookie,
                    "a custom cookie sent to another server");
        }
    }
}

// The log shows the URL with its password masked; the masked URL must lead
// to the same place and hold no password.
void checkMasked(const QByteArray& text, const UrlSplit& split) {
    const QByteArray masked = maskUrlPassword(text);
    if (!split.url)
        return; // nothing is sent; masking what looks like a password is no harm
    if (split.url->password.isEmpty()) {
        require(masked == text, "URL without a password changed");
        return;
    }
    const UrlSplit read = splitUrl(masked);
    require(bool(read.url), "masked URL refused");
    require(read.url->password == "***", "password shown in the log");
    require(read.url->user == split.url->user && read.url->host == split.url->host &&
                read.url->port == split.url->port && read.url->target == split.url->target,
            "masked URL points elsewhere");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const QByteArray urlText = bytesOf(input.ConsumeRandomLengthString(400));
    const QByteArray location = bytesOf(input.ConsumeRandomLengthString(400));
    const QByteArray headerFile = bytesOf(input.ConsumeRandomLengthString(400));
    const QByteArray cookie = bytesOf(input.ConsumeRandomLengthString(40));
    const QByteArray body = bytesOf(input.ConsumeRandomLengthString(40));
    const QByteArray method = input.ConsumeBool() ? "POST" : "GET";

    const UrlSplit split = splitUrl(urlText);
    require(bool(split.url) == (split.error == UrlError::None), "error and result disagree");
    checkMasked(urlText, split);
    if (!split.url)
        return 0;
    const HttpUrl& url = *split.url;
    checkUrl(url);

    // The URL comes from one line of the URL file and the cookie value from
    // the cookie store: neither can hold a line break there.
    const bool clean = !hasLineBreak(urlText) && !hasLineBreak(cookie);
    const QList<QByteArray> custom = headerLines(headerFile);
    if (clean)
        checkRequest(url, custom, body, "POST", cookie, false);

    const UrlSplit redirected = resolveLocation(url, location);
    for (const char c : location) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f) {
            require(!redirected.url && redirected.error == UrlError::ControlBytes,
                    "control bytes followed");
            return 0;
        }
    }
    if (!redirected.url)
        return 0;
    const HttpUrl& next = *redirected.url;
    checkUrl(next);
    const bool otherServer = next.serverKey() != url.serverKey();
    if (otherServer) {
        // Only credentials the Location value itself names may go along.
        require(next.user.isEmpty() || location.contains(next.user), "user carried across");
        require(next.password.isEmpty() || location.contains(next.password),
                "password carried across");
    }
    QByteArray slashed = location;
    slashed.replace('\\', '/');
    if (!slashed.contains("://") && !slashed.startsWith("//"))
        require(!otherServer && next.scheme == url.scheme, "relative Location left the server");
    if (clean)
        checkRequest(next, custom, body, method, cookie, otherServer);
    return 0;
}

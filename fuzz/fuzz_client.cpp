// A whole post run's exchanges against servers made of the input: a TRACE,
// then a POST that follows redirects, keeps cookies and takes credentials,
// each answer cut into reads of sizes the input chooses. Whatever the
// servers say, every request that goes out must be well formed, with no line
// break the HEADER file did not write; no credentials may reach a server but
// the one the URL names; and a 2xx answer ends the POST.

#include "FuzzCheck.h"
#include "runner/HttpClient.h"
#include "runner/SettingFiles.h"
#include "support/MemoryTransport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QList>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cctype>
#include <optional>

using namespace runner;

namespace {

// Credential fields of the oracle's own, added to the HEADER file's lines.
// No server can know the marker (inputs that hold it anywhere else are
// passed over), so wherever it turns up, the HEADER file's credentials went
// there.
const QByteArray Marker = "oracle-secret";
const QList<QByteArray> MarkedFields = {"Authorization: Bearer oracle-secret-1",
                                        "Proxy-Authorization: Basic x", "\toracle-secret-2",
                                        "Cookie : oracle-secret-3=1", "cookie:oracle-secret-4=1"};

bool isDigits(QByteArrayView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The server a URL names, "host:port" with the host in lower case (the way
// the memory servers record a connection), read here on its own terms: the
// server part runs from "://" to the first "/", "\\", "?" or "#"; credentials
// end at its last "@"; a port is the digits after the host's colon, 80 when
// none is written. Nothing when the server part is not plainly a host and a
// port: the check then has no origin to hold the client to.
std::optional<QByteArray> originOf(const QByteArray& url) {
    const qsizetype scheme = url.indexOf("://");
    if (scheme < 0)
        return std::nullopt;
    QByteArray server = url.mid(scheme + 3);
    for (const char end : {'/', '\\', '?', '#'}) {
        const qsizetype at = server.indexOf(end);
        if (at >= 0)
            server.truncate(at);
    }
    server = server.mid(server.lastIndexOf('@') + 1);
    QByteArray host = server;
    QByteArray port = "80";
    const qsizetype colon = server.lastIndexOf(':');
    if (colon >= 0 && !server.mid(colon).contains(']')) {
        host = server.left(colon);
        port = server.mid(colon + 1);
    }
    const bool plainHost = !host.isEmpty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(uchar(c)) || c == '.' || c == '-';
    });
    if (!plainHost || !isDigits(port) || port.size() > 5 || port.toInt() < 1 ||
        port.toInt() > 65535)
        return std::nullopt;
    return host.toLower() + ':' + QByteArray::number(port.toInt());
}

// Does a request line open a field of this name, blanks around the name not
// counting? A line that begins with a blank continues the field above it.
bool opensField(QByteArrayView line, QByteArrayView name) {
    const qsizetype colon = line.indexOf(':');
    if (line.isEmpty() || line.front() == ' ' || line.front() == '\t' || colon < 0)
        return false;
    return line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0;
}

// The status of an answer, when its first line plainly gives one.
int statusOf(const QByteArray& answer) {
    QByteArray line = answer.left(answer.indexOf('\n'));
    if (line.endsWith('\r'))
        line.chop(1);
    const QList<QByteArray> words = line.split(' ');
    return words.size() >= 2 && words[1].size() == 3 && isDigits(words[1]) ? words[1].toInt() : -1;
}

void checkWellFormed(const QByteArray& wire, const QByteArray& body) {
    const qsizetype headEnd = wire.indexOf("\r\n\r\n");
    require(headEnd > 0, "request without the end of its head");
    const QByteArray sentBody = wire.mid(headEnd + 4);
    require(sentBody.isEmpty() || sentBody == body, "another body sent");
    const QList<QByteArray> lines = wire.left(headEnd).split('\n');
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const QByteArray line = l + 1 < lines.size() ? lines[l].chopped(1) : lines[l];
        require(l + 1 == lines.size() || lines[l].endsWith('\r'), "LF without CR");
        require(!line.contains('\r'), "lone CR sent");
        require(!line.isEmpty(), "empty line inside the head");
    }
}

// The requests of the POST's exchange, from `first` on.
void checkPostExchange(const MemoryServers& servers, qsizetype first,
                       const std::optional<QByteArray>& origin) {
    for (qsizetype i = first; i < servers.requests.size(); ++i) {
        const int status = statusOf(servers.answers.value(i));
        require(!(status >= 200 && status <= 299) || i + 1 == servers.requests.size(),
                "the POST went on after a 2xx answer");
        if (!origin || servers.requests[i].server == *origin)
            continue;
        const QByteArray& wire = servers.requests[i].bytes;
        require(!wire.contains(Marker), "the HEADER file's credentials sent to another server");
        for (const QByteArray& line : wire.left(wire.indexOf("\r\n\r\n")).split('\n')) {
            require(!opensField(line, "Authorization") && !opensField(line, "Proxy-Authorization"),
                    "credentials sent to another server");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool tracing = input.ConsumeBool();
    HttpLimits limits = fuzzLimits();
    limits.lineMax = input.ConsumeIntegralInRange<qsizetype>(8, 200);
    limits.headerLinesMax = input.ConsumeIntegralInRange<qsizetype>(0, 20);
    limits.bodyMax = input.ConsumeIntegralInRange<qint64>(0, 100);
    limits.cookiesPerAnswerMax = input.ConsumeIntegralInRange<int>(0, 4);
    limits.cookieSizeMax = input.ConsumeIntegralInRange<qsizetype>(0, 40);

    MemoryServers servers;
    const int readCount = input.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < readCount; ++i)
        servers.readSizes.append(input.ConsumeIntegralInRange<int>(1, 300));
    const QByteArray url = bytesOf(input.ConsumeRandomLengthString(200));
    const QByteArray headerFile = bytesOf(input.ConsumeRandomLengthString(300));
    const QByteArray body = bytesOf(input.ConsumeRandomLengthString(30));
    while (input.remaining_bytes() > 0 && servers.answers.size() < 20)
        servers.answers.append(bytesOf(input.ConsumeRandomLengthString(1000)));
    // The URL comes from one line of the URL file.
    if (url.contains('\r') || url.contains('\n'))
        return 0;
    // Only the oracle's own fields may hold its marker.
    if (url.contains(Marker) || headerFile.contains(Marker) || body.contains(Marker))
        return 0;
    for (const QByteArray& answer : std::as_const(servers.answers)) {
        if (answer.contains(Marker))
            return 0;
    }

    HttpClient client(HttpTimeouts{}, limits, servers.factory());
    bool traced = true;
    if (tracing)
        traced = client.trace(url);
    if (traced) {
        client.setAllowCookies(true);
        client.setHandleRedirects(true);
        client.setCustomHeaders(headerLines(headerFile) + MarkedFields);
        const qsizetype postStart = servers.requests.size();
        QByteArray sink;
        if (client.post(url, body, sink)) {
            require(sink.size() <= limits.bodyMax, "body past the limit");
            require(client.failure() == HttpClient::Failure::None, "success with a failure");
        } else {
            require(client.failure() != HttpClient::Failure::None, "failure without a cause");
            require(sink.isEmpty(), "a failed post filled the sink");
        }
        checkPostExchange(servers, postStart, originOf(url));
    }
    // A TRACE and at most 15 answers to the POST, one connection each.
    require(servers.requests.size() <= 16, "too many requests");
    for (const MemoryServers::Request& request : std::as_const(servers.requests))
        checkWellFormed(request.bytes, body);
    return 0;
}

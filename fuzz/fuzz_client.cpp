// A whole post run's exchanges against servers made of the input: a TRACE,
// then a POST that follows redirects, keeps cookies and takes credentials,
// each answer cut into reads of sizes the input chooses. Whatever the
// servers say, every request that goes out must be well formed, with no line
// break the HEADER file did not write, and no credentials on the way to
// another server.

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

using namespace runner;

namespace {
bool isNamed(QByteArrayView line, QByteArrayView name) {
    const qsizetype colon = line.indexOf(':');
    return (colon < 0 ? line : line.first(colon)).compare(name, Qt::CaseInsensitive) == 0;
}

void checkRequests(const MemoryServers& servers, const QByteArray& body) {
    for (qsizetype i = 0; i < servers.requests.size(); ++i) {
        const QByteArray& wire = servers.requests[i].bytes;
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
        if (i == 0 || servers.requests[i - 1].server == servers.requests[i].server)
            continue;
        for (const QByteArray& line : lines) {
            require(!isNamed(line, "Authorization") && !isNamed(line, "Proxy-Authorization"),
                    "credentials sent to another server");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool tracing = input.ConsumeBool();
    HttpLimits limits;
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

    HttpClient client(HttpTimeouts{}, limits, servers.factory());
    bool traced = true;
    if (tracing)
        traced = client.trace(url);
    if (traced) {
        client.AllowCookies = true;
        client.HandleRedirects = true;
        client.CustomHeaders = headerLines(headerFile);
        QByteArray sink;
        if (client.post(url, body, sink)) {
            require(sink.size() <= limits.bodyMax, "body past the limit");
            require(client.failure() == HttpClient::Failure::None, "success with a failure");
        } else {
            require(client.failure() != HttpClient::Failure::None, "failure without a cause");
            require(sink.isEmpty(), "a failed post filled the sink");
        }
    }
    // A TRACE and at most 15 answers to the POST, one connection each.
    require(servers.requests.size() <= 16, "too many requests");
    checkRequests(servers, body);
    return 0;
}

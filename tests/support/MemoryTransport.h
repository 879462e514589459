#pragma once

// Servers played from memory behind the client's transport: one canned
// answer per connection, in order, with no socket at all. Header-only, so the
// fuzz targets can use it as the tests do.

#include "runner/Transport.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstring>

struct MemoryServers {
    struct Request {
        QByteArray server; // host:port connected to
        QByteArray bytes;
    };
    QList<QByteArray> answers; // none left: the connection is refused
    QList<int> readSizes;      // sizes of successive reads, in turn; none: no cap
    QList<Request> requests;
    qsizetype nextAnswer = 0;

    runner::TransportFactory factory();
};

class MemoryTransport : public runner::Transport {
public:
    explicit MemoryTransport(MemoryServers& servers) : servers_(servers) {}
    // Two pieces arrive as the bytes of one, in order.
    using runner::Transport::writeAll;

    bool connectTo(const QByteArray& host, quint16 port, int) override {
        if (servers_.nextAnswer == servers_.answers.size())
            return false;
        answer_ = servers_.answers[servers_.nextAnswer++];
        servers_.requests.append({host.toLower() + ':' + QByteArray::number(port), {}});
        return true;
    }
    bool writeAll(QByteArrayView data, int) override {
        servers_.requests.back().bytes += data;
        return true;
    }
    qint64 read(char* buffer, qint64 size, int) override {
        qint64 n = std::min(size, qint64(answer_.size() - at_));
        if (!servers_.readSizes.isEmpty())
            n = std::min(n, qint64(servers_.readSizes[reads_++ % servers_.readSizes.size()]));
        std::memcpy(buffer, answer_.constData() + at_, size_t(n));
        at_ += n;
        return n;
    }
    void close() override {}

private:
    MemoryServers& servers_;
    QByteArray answer_;
    qsizetype at_ = 0;
    qsizetype reads_ = 0;
};

inline runner::TransportFactory MemoryServers::factory() {
    return [this] { return std::make_unique<MemoryTransport>(*this); };
}

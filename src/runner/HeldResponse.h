#pragma once

#include "runner/OutputFiles.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <utility>

namespace runner {

// The answer of the last successful POST: its raw header text and, when one
// of those answers had a body, the body. Replaced only by a successful POST.
class HeldResponse {
public:
    const QByteArray& header() const { return header_; }
    // The held body; empty when none is held.
    const QByteArray& body() const { return body_; }
    // Held bytes in the 32-bit count the exports use; 0 when none is held.
    qint32 bodySize() const { return qint32(body_.size()); }
    // What the exports have to write: "Dump Response" writes nothing while no
    // body is held, and the header dump nothing while no header is.
    bool hasBody() const { return bodySize() > 0; }
    bool hasHeader() const { return !header_.isEmpty(); }

    // A successful POST: the header text always replaces the old one.
    void replaceHeader(QByteArray header) { header_ = std::move(header); }
    // A body of at least one byte replaces the held one; an empty block
    // releases it (the body did not fit). The caller keeps the body under
    // 2^31 bytes.
    void replaceBody(QByteArray body) { body_ = std::move(body); }
    // Hands the body over, holding none until it is given back.
    QByteArray takeBody() { return std::exchange(body_, QByteArray()); }
    void clear() {
        header_.clear();
        body_.clear();
    }

private:
    QByteArray header_;
    QByteArray body_;
};

// The body dump: the body byte for byte, as a stream of bytes (see
// writeStreamFile for the errors and for how it may wait).
void writeBodyDump(const QString& name, QByteArrayView body, const OutputWait& wait = {});

// The header dump: the raw header text exactly, no line end added, as a text
// file (see writeTextFile for the errors and for how it may wait).
void writeHeaderDump(const QString& name, QByteArrayView header, const OutputWait& wait = {});

} // namespace runner

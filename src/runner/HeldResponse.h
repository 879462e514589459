#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace runner {

// The held response's body as the exports use it: the first `size` bytes of
// `data`, never more than the block holds; nothing when `size` is 0 or less.
QByteArrayView heldBody(const QByteArray& data, qint32 size);

// The body dump: the body byte for byte, as a stream of bytes (see
// writeStreamFile for the errors).
void writeBodyDump(const QString& name, QByteArrayView body);

// The header dump: the raw header text exactly, no line end added, as a text
// file (see writeTextFile for the errors).
void writeHeaderDump(const QString& name, QByteArrayView header);

} // namespace runner

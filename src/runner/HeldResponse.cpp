#include "runner/HeldResponse.h"

#include "runner/OutputFiles.h"

namespace runner {

QByteArrayView heldBody(const QByteArray& data, qint32 size) {
    if (size <= 0)
        return {};
    return QByteArrayView(data).first(qMin<qsizetype>(size, data.size()));
}

void writeBodyDump(const QString& name, QByteArrayView body) {
    writeStreamFile(name, body);
}

void writeHeaderDump(const QString& name, QByteArrayView header) {
    writeTextFile(name, header);
}

} // namespace runner

#include "runner/HeldResponse.h"

#include "runner/OutputFiles.h"

namespace runner {

void writeBodyDump(const QString& name, QByteArrayView body) {
    writeStreamFile(name, body);
}

void writeHeaderDump(const QString& name, QByteArrayView header) {
    writeTextFile(name, header);
}

} // namespace runner

/*
 * Sends the body dump through the stream writer and the header dump through the text writer, each
 * reporting that writer's errors.
 */
#include "runner/HeldResponse.h"

#include "runner/OutputFiles.h"

namespace runner {

void writeBodyDump(const QString& name, QByteArrayView body, const OutputWait& wait) {
    writeStreamFile(name, body, wait);
}

void writeHeaderDump(const QString& name, QByteArrayView header, const OutputWait& wait) {
    writeTextFile(name, header, wait);
}

} // namespace runner

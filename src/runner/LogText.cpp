/*
 * Trims log entries at their first zero byte and saves log text through writeStreamFile.
 */
#include "runner/LogText.h"

#include "runner/OutputFiles.h"

#include <cstring>

namespace runner {

QByteArrayView logKeptText(QByteArrayView entry) {
    if (entry.isEmpty())
        return entry;
    // With no zero byte the whole entry is kept; "ab\0c" keeps "ab".
    const void* zero = std::memchr(entry.data(), 0, size_t(entry.size()));
    return zero ? entry.first(static_cast<const char*>(zero) - entry.data()) : entry;
}

void writeLogFile(const QString& name, QByteArrayView logText, const OutputWait& wait) {
    writeStreamFile(name, logText, wait);
}

} // namespace runner

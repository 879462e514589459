/*
 * Forwards console log saving to the runner's shared log-file writer.
 */
#include "console/LogFiles.h"

#include "runner/LogText.h"

namespace console {

void writeLogFile(const QString& name, QByteArrayView logText) {
    runner::writeLogFile(name, logText);
}

} // namespace console

#include "console/LogFiles.h"

#include "runner/OutputFiles.h"

namespace console {

void writeLogFile(const QString& name, QByteArrayView logText) {
    runner::writeStreamFile(name, logText);
}

} // namespace console

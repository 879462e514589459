#pragma once

#include <QByteArrayView>
#include <QString>

namespace console {

// Saves the log's text as a text file: its bytes exactly as the log holds
// them (every line ended by CR LF, no byte-order mark), in one write. Throws
// FileError: "Cannot create file ..." or, for a short write, "Stream write
// error".
void writeLogFile(const QString& name, QByteArrayView logText);

} // namespace console

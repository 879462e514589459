#pragma once

#include <QByteArray>
#include <QList>

namespace console {

// What a key pressed on the log does. Only the key counts: Shift, Ctrl and
// Alt make no difference.
enum class FunctionKey {
    None,          // any other key: nothing happens
    Help,          // F1: the help text
    Version,       // F2: the version text
    ToggleTracing, // F3: tracing on or off
    ClearLog,      // F4: empty the log, then the cleared text
    PrintBody,     // F5: the held body into the log
    DumpHeader,    // F6: the held header text into a file
};

// The action of a Qt key code (Qt::Key_F1 ...).
FunctionKey functionKeyFor(int qtKey);

// The fixed texts the keys write, one log entry each (an empty entry is an
// empty line).
const QList<QByteArray>& helpText();    // F1, 36 entries
const QList<QByteArray>& versionText(); // F2, 5 entries
const QList<QByteArray>& clearedText(); // F4, after the clearing
// F3's report of the new state.
QByteArray tracingText(bool tracingOn);

} // namespace console

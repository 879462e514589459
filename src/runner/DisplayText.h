#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace runner {

// The one rule for bytes from outside (a server's status line or body, a
// file's content) that are shown to a person: on a terminal, in the status
// bar, in a tool tip or a box. Such bytes must not be able to steer what
// shows them: a terminal takes ESC, CSI and OSC sequences, a raw CR or BEL
// as commands, and a line with a tag in it can turn a Qt label rich text.
//
// Valid UTF-8 is kept as it is, except for the characters that act instead
// of showing: C0 controls, DEL, C1 controls and the marks that reorder or
// break lines (bidirectional controls, line and paragraph separators). Those,
// and every byte that is not part of valid UTF-8, are written as \xHH per
// byte (\x1b for ESC, \xc2\x9b for an encoded CSI); a backslash is written
// \\, so an escape in the text can always be told from one written here.
// The log, standard output and saved files are never passed through this:
// they keep the exact bytes.

// The bytes as one line of display text. With maxBytes >= 0, at most that
// many input bytes are shown (never half a character) and CutMark follows
// when there were more.
QString displayText(QByteArrayView bytes, qsizetype maxBytes = -1);

// The start of a body as lines of display text: split at LF (a CR before it
// dropped), each line escaped as above, at most maxLines lines from at most
// maxBytes bytes; when anything was left out, a last line says how much.
QStringList displayLines(QByteArrayView bytes, int maxLines, qsizetype maxBytes);

// What follows text that was cut short.
inline constexpr char16_t CutMark[] = u"[...]";

} // namespace runner

#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace runner {

class ShownText;
struct CheckWords;
ShownText displayText(QByteArrayView bytes, qsizetype maxBytes = -1);
QList<ShownText> displayLines(QByteArrayView bytes, int maxLines, qsizetype maxBytes);

// Text that may be shown to a person as it is: bytes from outside that
// passed the one rule below (displayText), the program's own words, and
// these joined. Nothing else makes one, so text that skipped the rule does
// not compile where shown text is asked for; text() gives the characters
// where they are finally written.
class ShownText {
public:
    ShownText() = default;
    // Words of the program's own, fixed where it is built (a literal, a
    // table's entry), never bytes from outside.
    static ShownText ours(const char* words) { return ShownText(QString::fromUtf8(words)); }
    static ShownText number(qint64 value) { return ShownText(QString::number(value)); }
    static ShownText number(double value, char format, int precision) {
        return ShownText(QString::number(value, format, precision));
    }

    const QString& text() const { return text_; }
    bool isEmpty() const { return text_.isEmpty(); }
    ShownText& operator+=(const ShownText& more) {
        text_ += more.text_;
        return *this;
    }
    friend ShownText operator+(ShownText text, const ShownText& more) { return text += more; }
    friend bool operator==(const ShownText& a, const ShownText& b) { return a.text_ == b.text_; }
    friend bool operator!=(const ShownText& a, const ShownText& b) { return a.text_ != b.text_; }

private:
    explicit ShownText(QString text) : text_(std::move(text)) {}
    friend ShownText displayText(QByteArrayView bytes, qsizetype maxBytes);
    friend QList<ShownText> displayLines(QByteArrayView bytes, int maxLines, qsizetype maxBytes);
    // The words of expect.txt's checks (runner/Verdict.cpp), which
    // Expectations builds from displayText's pieces and words of its own.
    friend struct CheckWords;

    QString text_;
};

// The texts of shown lines, where they are finally written.
QStringList textsOf(const QList<ShownText>& lines);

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
ShownText displayText(QByteArrayView bytes, qsizetype maxBytes);

// The start of a body as lines of display text: split at LF (a CR before it
// dropped), each line escaped as above, at most maxLines lines from at most
// maxBytes bytes; when anything was left out, a last line says how much.
QList<ShownText> displayLines(QByteArrayView bytes, int maxLines, qsizetype maxBytes);

// What follows text that was cut short.
inline constexpr char CutMark[] = "[...]";

} // namespace runner

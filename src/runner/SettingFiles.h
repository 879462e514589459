#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <sys/types.h>

namespace runner {

// Cuts the bytes of a setting file into lines. The bytes may come in pieces
// of any size, down to one byte at a time; the lines come out the same.
//
//  - A line ends at LF or CR LF; the line end is not part of the line.
//  - Any other CR is dropped, but it still counts as a byte of its line, so a
//    lone CR after the last line end makes one more, empty, line.
//  - The end of the input ends a started last line; after a final line end no
//    empty line follows.
//  - Ctrl-Z as the first byte of a line ends the file. Inside a line it ends
//    the line's text, and the rest of that line up to its LF is skipped; a
//    Ctrl-Z among the skipped bytes ends the file too.
//  - Every other byte (NUL, bytes above 127, a byte-order mark) is line text.
class LineSplitter {
public:
    // Receives each complete line; returns false when it wants no more lines.
    using LineSink = std::function<bool(QByteArrayView line)>;
    // Receives a line's text as it arrives, in as many pieces as it came in
    // (possibly none, for an empty line), then the line's end. The pieces are
    // never collected, so a line of any length costs no memory of its own.
    struct PieceSink {
        std::function<void(QByteArrayView text)> text;
        std::function<bool()> lineEnd; // false when no more lines are wanted
    };

    // Takes the next bytes of the file. Returns false once no more bytes are
    // wanted: a Ctrl-Z ended the file, or the sink asked to stop. The caller
    // should then stop reading; further bytes would be ignored.
    bool feed(QByteArrayView bytes, const LineSink& onLine);
    bool feed(QByteArrayView bytes, const PieceSink& sink);

    // The file has no more bytes: hands over a started last line.
    void finish(const LineSink& onLine);
    void finish(const PieceSink& sink);

private:
    enum class State {
        LineStart, // waiting for the first byte of a line; a Ctrl-Z here ends the file
        InLine,    // in a line's text, waiting for more text, a CR, an LF or a Ctrl-Z
        SkipRest,  // a Ctrl-Z ended the line's text; waiting for its LF (or a Ctrl-Z)
        Done,      // the file was ended by a Ctrl-Z or the sink stopped; waiting for nothing
    };

    bool endLine(const PieceSink& sink);
    PieceSink collectLines(const LineSink& onLine, QByteArrayView& only);

    State state_ = State::LineStart;
    // For whole lines: text of the current line that came in an earlier
    // piece, or before a dropped CR.
    QByteArray pending_;
};

// A line the URL and HEADER readers take: at least 3 bytes, not starting "/".
bool isSettingLine(QByteArrayView line);

// Why a file that opens cannot be read as a setting file: it is no regular
// file (a folder, a named pipe, a device, a socket), which could block a read
// or never end. Empty for a regular file.
QString notSettingFileReason(mode_t fileMode);

// The readers. Each returns false when its file cannot be opened (missing, not
// a regular file, refused name, no read permission, or write-locked by another
// program), leaving the field untouched; `why` (when given) then says the
// reason, in the system's words where the system gave one ("Too many open
// files"). A system error while reading throws FileError with the text-file
// message; the file is closed first, and the field keeps what was read until
// then.

// url := the first setting line; unchanged when the file has none. Reading
// stops at that line. `line` (when given) := its 1-based number, 0 when the
// file has none.
bool loadUrlFile(const QString& path, QByteArray& url, QString* why = nullptr, int* line = nullptr);
// headers := every setting line, in file order, duplicates kept. `lines`
// (when given) := the 1-based number of each.
bool loadHeaderFile(const QString& path, QList<QByteArray>& headers, QString* why = nullptr,
                    QList<int>* lines = nullptr);
// body := every line, each followed by LF CR.
bool loadBodyFile(const QString& path, QByteArray& body, QString* why = nullptr);

} // namespace runner

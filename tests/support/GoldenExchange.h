#pragma once

// Golden exchange files: tests/data/*.txt
//
// One file is one case: one or more runs of "Try to POST" against loopback
// test servers, from a fresh window (tracing on, nothing held), with the
// setting files each run reads, the replies the servers give, the exact bytes
// they must receive and what the run must leave behind. tests/data/README.md
// shows an example.
//
// LINES. The file is read as lines ended by LF; a CR before the LF is not
// part of the line.
//   - A line beginning with "#" is a comment, wherever it stands.
//   - A line beginning with "---" opens a section: "--- NAME ARGS...".
//   - Every other line is a data line of the section above it. Before the
//     first section only comments and blank lines may stand.
//
// DATA LINES are read with these escapes, every other byte standing for
// itself (UTF-8 text for its UTF-8 bytes, trailing blanks included: write a
// trailing blank as \x20 so no editor strips it):
//   \r CR   \n LF   \t TAB   \0 NUL   \xHH the byte HH (two hex digits)
//   \\ one backslash   \c at the very end: no line end after this line
// A data line that must begin with "#" or "---" is written with \x23 or \x2D
// first. Before escapes are read, %PORT% and %PORT2% are replaced by the
// ports of the first and the second test server in decimal (so \x25PORT% is
// a literal "%PORT%"); keep them out of bytes whose length a Content-Length
// states, since a port's digit count may change.
//
// BYTE SECTIONS (url, headers, body, reply, chunk, repeat, request, header, dump): each
// data line stands for its bytes followed by CR LF, or by nothing when it
// ends in \c. An empty line is CR LF; a section without data lines is empty.
// So a reply head ends with one empty line, and a body without a final line
// end has \c on its last line. The POST body's own LF CR line ends are
// written out: a\n\r\c.
//
// TEXT SECTIONS (options, log): each data line is one line of text, escapes
// read, no line end added, \c not allowed.
//
// SECTIONS
//   --- url [missing]      the URL setting file ("missing": there is no file)
//   --- headers [missing]  the HEADER setting file
//   --- body [missing]     the BODY setting file
//   --- options            lines "NAME VALUE": "tracing on|off" (on when not given);
//                          blank lines skipped
//   --- reply [server2] [keep-open|silent|hang-up|endless] [drip SIZE PAUSE_MS]
//                          the reply to the next connection (CannedReply):
//                          sent whole then closed unless a mode says otherwise;
//                          silent and hang-up take no data lines; drip sends
//                          pieces of SIZE bytes with PAUSE_MS between them
//   --- chunk              the bytes an endless reply repeats; directly after it
//   --- repeat COUNT       bytes appended COUNT times to the reply above (one
//                          that sends, not endless; directly after it or after
//                          another repeat): a large body in a few lines
//   --- request [server2]  the exact bytes one connection must deliver; in order
//   --- log                lines this run must add to the log, in this order
//                          (others may stand between them)
//   --- header             the held responseHeader text after the run
//   --- dump               the held body bytes after the run; dumpSize is their
//                          count, so an empty section says nothing is held
//   --- run                ends this run and starts the next
//
// Every data line counts, blank ones too: a blank line before the next "---"
// line adds CR LF to the section above it. Separate with comment lines.
//
// A section marked server2 belongs to the second server (%PORT2%); all others
// to the first. Setting files and options carry over from one run to the next
// unless the next run gives them anew; in the first run a setting file not
// given is an empty file. Replies, requests and expectations belong to their
// run. The request sections of a run list every connection each server must
// see in it: none means no connection at all. A run without log, header or
// dump section does not check that outcome.

#include "support/LoopbackServer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

struct GoldenSettingFile {
    bool present = true; // false: the run finds no file at all
    QByteArray bytes;
};

// What one of the two test servers does and must receive in one run.
struct GoldenServerScript {
    QList<CannedReply> replies;
    QList<QByteArray> requests;
};

struct GoldenRun {
    GoldenSettingFile url;
    GoldenSettingFile headers;
    GoldenSettingFile body;
    bool tracing = true;
    std::array<GoldenServerScript, 2> servers; // [0] on %PORT%, [1] on %PORT2%
    std::optional<QList<QByteArray>> log;
    std::optional<QByteArray> header;
    std::optional<QByteArray> dump;

    // The dumpSize the run must leave, or -1 when it is not checked.
    qint64 dumpSize() const { return dump ? dump->size() : -1; }
};

struct GoldenExchange {
    QString name; // the file's base name
    QList<GoldenRun> runs;

    bool usesSecondServer() const;

    // Reads a golden file's text; on a fault returns false with `error`
    // naming the line.
    static bool parse(const QByteArray& text, quint16 port, quint16 port2, GoldenExchange& out,
                      QString& error);
    static bool load(const QString& path, quint16 port, quint16 port2, GoldenExchange& out,
                     QString& error);

    // Where the golden files live, and every one of them, sorted by name.
    static QString dataDir();
    static QStringList dataFiles();
};

// Reads one data line's escapes into `out`. `lineEnd` is false when the line
// ends in \c. False with `error` on an unknown or broken escape.
bool decodeGoldenLine(QByteArrayView line, QByteArray& out, bool& lineEnd, QString& error);

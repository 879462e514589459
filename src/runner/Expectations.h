#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace runner {

class Values;

// A request folder's checks: the optional file expect.txt beside
// set_url.txt says what the POST's final answer must be like, and which of
// its values the requests after it get (captures).
//
// The file, one entry a line:
//
//   status 200 201 204                     the status code is one of these
//   header NAME contains TEXT              a field NAME holds TEXT
//   header NAME equals TEXT                a field NAME is exactly TEXT
//   header NAME exists                     there is a field NAME
//   header NAME absent                     there is no field NAME
//   body contains TEXT                     the body holds TEXT
//   body lacks TEXT                        the body does not hold TEXT
//   body equals-file PATH                  the body is the file's bytes exactly
//   json PATH == VALUE                     the body is JSON with VALUE at PATH
//   json PATH exists                       the body is JSON with something at PATH
//   json PATH absent                       the body is JSON with nothing at PATH
//   time below N ms                        the run took less (also: N s)
//   capture NAME json PATH                 hand on the JSON value at PATH
//   capture NAME header FIELD              hand on the value of the field FIELD
//
// - A line whose first character other than blanks is "#" is a comment;
//   blank lines are skipped. There are no comments after an entry: "#" in a
//   value is part of the value ("body contains #x").
// - Words are separated by blanks (spaces, tabs). TEXT and PATH of
//   equals-file are the rest of the line; blanks around them do not count.
//   TEXT is compared as bytes (the file is UTF-8), case and all.
// - Lines end in LF or CR LF. A UTF-8 byte-order mark at the start of the
//   file is skipped.
// - A JSON PATH is "$" (the whole body) followed by any of ".name" and
//   "[N]": $.items[0].id, $[2]. A name is any text without ".", "[", "]"
//   or blanks.
// - VALUE is one JSON value: "text", 42, -1.5, true, false, null, or an
//   array or object. Types must match ("42" is no 42); numbers compare by
//   value (42 equals 42.0); whole numbers that fit 64 bits compare exactly.
//   Every json check fails on a body that is no JSON, absent too: such a
//   body is not the answer the check was written for.
// - time is the run's whole time, from the start to the answer's last byte
//   (the TRACE included), as its outcome line shows it; "below" is strict.
// - Header names compare case aside. With several fields of a name,
//   contains and equals hold when any one of them does; a capture takes
//   the first. A field's value is as the server wrote it, blanks around it
//   removed and continuation lines joined by one space.
// - equals-file's PATH is relative to the folder holding expect.txt; the
//   file is read when expect.txt is, so a missing one is refused before
//   anything is sent.
// - A capture NAME is a name a placeholder can use (isValueName()); each
//   name once a file.

// The file's name in a request folder.
inline constexpr char ExpectationsFileName[] = "expect.txt";

// The most bytes a check reads into memory: the body a JSON check parses,
// an equals-file's file, expect.txt itself.
inline constexpr qint64 CheckedBytesMax = 16 * 1024 * 1024;

// A JSON path as parsed: each step a name or an index.
struct JsonPath {
    struct Step {
        QString name;         // a field of an object, when index < 0
        qsizetype index = -1; // an item of an array
    };
    QByteArray text; // as written: "$.items[0].id"
    QList<Step> steps;
};

struct Check {
    enum class Kind {
        Status,
        HeaderContains,
        HeaderEquals,
        HeaderExists,
        HeaderAbsent,
        BodyContains,
        BodyLacks,
        BodyEqualsFile,
        JsonEquals,
        JsonExists,
        JsonAbsent,
        TimeBelow,
    };
    Kind kind = Kind::Status;
    int line = 0;    // in expect.txt, from 1
    QString written; // the line as written, shown text

    QList<int> codes; // Status
    QByteArray name;  // Header*: the field's name
    // HeaderContains, HeaderEquals, BodyContains, BodyLacks: the text;
    // BodyEqualsFile: the file's bytes.
    QByteArray text;
    QByteArray file;      // BodyEqualsFile: the path as written
    JsonPath path;        // Json*
    QJsonValue value;     // JsonEquals
    QByteArray valueText; // JsonEquals: as written
    qint64 limitMs = 0;   // TimeBelow
    QByteArray limitText; // TimeBelow: as written ("500 ms")
};

struct Capture {
    QString name;
    int line = 0;
    bool fromHeader = false;
    QByteArray header; // fromHeader: the field's name
    JsonPath path;     // otherwise
};

struct Expectations {
    QList<Check> checks;
    QList<Capture> captures;
};

// What reading or parsing expect.txt gave: the entries, or the first line
// that is wrong and why.
struct ExpectationsParse {
    bool present = false; // readExpectations: the folder has an expect.txt
    Expectations expectations;
    int errorLine = 0; // 0: the file itself could not be read
    QString error;     // why, shown text; empty when all is well
    bool ok() const { return error.isEmpty(); }
    // The error as one line, naming the file as the user knows it:
    // "requests/a/expect.txt:4: unknown check 'bodyy'", or
    // "cannot read requests/a/expect.txt: Permission denied".
    QString message(const QString& shownFile) const;
};

// Parses the text of expect.txt; `folder` is where it lies, for
// equals-file's files.
ExpectationsParse parseExpectations(QByteArrayView text, const QString& folder);

// Reads and parses FOLDER/expect.txt. A folder without one has nothing to
// check: present is false, and it is no error. A file that is there but
// cannot be read, or is no regular file, or is larger than
// CheckedBytesMax, is an error with the system's reason.
ExpectationsParse readExpectations(const QString& folder);

// The POST's final answer, as the checks see it.
struct AnswerFacts {
    // The POST's own answer came whole: its head and every byte of its body
    // are here. The caller decides: no answer, a TRACE's answer, a body cut
    // short or not held is no whole answer, and nothing is checked.
    bool whole = false;
    int status = 0;
    // The header lines, each followed by CR LF, as HeldResponse::header().
    QByteArray header;
    QByteArray body;
    qint64 elapsedMs = 0; // the run's time, as its outcome tells it
};

struct CheckResult {
    int line = 0;
    QString written; // the check as written
    bool passed = false;
    // When it failed: what was seen, shown text, naming the check:
    // "status: expected 201, got 404", "json $.token: missing".
    QString failure;
};

struct CaptureResult {
    QString name;
    int line = 0;
    bool found = false;
    // The value: a JSON string's text (no quotes, escapes undone), any other
    // JSON value as compact JSON text (42, true, null, {"a":1}), a header
    // field's value. Bytes from the server: they may hold anything, line
    // ends included.
    QByteArray value;
    QString failure; // when not found, why, shown text: "capture token: json $.token: missing"
};

// Every check and capture of a file on one answer.
struct CheckReport {
    bool answered = false; // there was a whole answer to check
    QList<CheckResult> checks;
    QList<CaptureResult> captures;

    // The one verdict of a folder with expect.txt: a whole answer, every
    // check holds, every capture found something.
    bool passed() const;
    // One line for the status bar and standard error: "3 checks passed",
    // "3 checks passed, captured token", "failed: body lacks created, got
    // {} (1 of 3 checks)", "failed: capture token: json $.token: missing",
    // "checks not made: no whole answer".
    QString summary() const;
    // What failed, without "failed: ": "body lacks created, got {} (1 of 3
    // checks)"; empty when nothing did.
    QString failuresText() const;
};

// Where a result quotes the answer (a field's value, the body, a JSON
// value), the secrets of `values` show as "***": masked in the answer's
// bytes, before the quote is escaped or cut, so no part of one shows.
CheckReport checkAnswer(const Expectations& expectations, const AnswerFacts& answer,
                        const Values* values = nullptr);

} // namespace runner

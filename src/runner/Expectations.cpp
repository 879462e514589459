/*
 * Reads a checks file and judges one answer by it. parseExpectations splits the text into lines,
 * skips blank and comment lines, and gives each line to parseLine, which picks a parser by its
 * first word and fills a Check or a Capture. The first bad line empties the whole result and
 * records its number, so a run never works from half a file. checkAnswer then wraps the answer's
 * facts in an Answer, which splits the header into lines once and reads the body as JSON at most
 * once. Every check goes through failureOf and every capture through captureOf, and CheckReport
 * turns the results into one line of text.
 */
#include "runner/Expectations.h"

#include "runner/DisplayText.h"
#include "runner/FileError.h"
#include "runner/ResponseParser.h"
#include "runner/RunOutcome.h"
#include "runner/SettingFiles.h"
#include "runner/Values.h"

#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runner {

namespace {

// The most bytes of one value a failure shows; the rest is cut.
constexpr qsizetype ShownMax = 100;

// Every piece of file text or answer bytes put in a message goes through this: at most ShownMax
// (100) input bytes, escaped by displayText's rule, with CutMark after when more were left out.
QString shown(QByteArrayView bytes) {
    return displayText(bytes, ShownMax).text();
}

// An exact count of bytes, for a place in a body: "1 byte", "17 bytes".
QString bytesText(qint64 count) {
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only space and tab count as blanks; the caller drops a CR before the LF first. For example, "
// status 200\t" becomes "status 200".
QByteArrayView trimmedBlanks(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// Takes the first word off `rest`, and the blanks after it.
QByteArrayView takeWord(QByteArrayView& rest) {
    // Example: with rest "header  X-Id exists", the word is "header" and rest becomes "X-Id
    // exists". On an empty rest it returns an empty word and rest stays empty, and every caller's
    // test then fails on that empty word.
    qsizetype end = 0;
    while (end < rest.size() && !isBlank(rest[end]))
        ++end;
    const QByteArrayView word = rest.first(end);
    while (end < rest.size() && isBlank(rest[end]))
        ++end;
    rest = rest.sliced(end);
    return word;
}

// Said after a value that is wrong and looks like it carries a comment.
QString commentHint(QByteArrayView text) {
    // Example: in "status 200 # ok", parseStatus fails on the word "#" and passes "# ok" here,
    // which starts with '#', so the hint is added.
    if (text.startsWith('#') || text.contains(" #") || text.contains("\t#"))
        return QStringLiteral(" (a comment takes a line of its own)");
    return QString();
}

// A whole number of at most nine digits, nothing else.
bool readNumber(QByteArrayView word, qint64& number) {
    // Nine digits cap the number at 999999999, so number * 10 never overflows and parseTime's
    // value * 1000 stays far inside qint64. Leading zeros are taken: "007" reads as 7.
    if (word.isEmpty() || word.size() > 9)
        return false;
    number = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    return true;
}

// A header name: the characters HTTP allows in a field's name.
bool isHeaderName(QByteArrayView word) {
    if (word.isEmpty())
        return false;
    for (const char c : word) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // The token characters that HTTP allows in a field name; a colon, a blank or any byte
        // above 127 makes the name wrong.
        if (!alnum && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

// Reads a small regular file whole. Empty when it was read; else why not,
// in the system's words, with the error number in `error` (0 when the
// system gave none).
QString readSmallFile(const QString& path, QByteArray& bytes, int& error) {
    // The error number is returned apart from the message so that readExpectations can tell a
    // missing file (ENOENT) from one that exists but cannot be read.
    error = 0;
    const QByteArray name = QFile::encodeName(path);
    // open() takes a C string, so a NUL inside the name would cut the path short; such a name is
    // refused with EINVAL before any open.
    if (name.contains('\0')) {
        error = EINVAL;
        return systemErrorDescription(error);
    }
    // O_NONBLOCK: a named pipe must not hold the open until a writer comes.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return systemErrorDescription(error);
    }
    QString why;
    struct stat info {};
    // When the stat fails, or notSettingFileReason gives a reason for this mode, why is no longer
    // empty and the loop below never reads.
    if (::fstat(fd, &info) != 0) {
        error = errno;
        why = systemErrorDescription(error);
    } else {
        why = notSettingFileReason(info.st_mode);
    }
    // A file that grows while it is read is cut one byte past the limit,
    // which is enough to refuse it.
    bytes.clear();
    // Blocks of 64 KiB are read until end of file. The limit is tested before each append, so
    // bytes never grows past CheckedBytesMax; the read stops at the first block that would take it
    // over.
    while (why.isEmpty()) {
        char block[65536];
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            why = systemErrorDescription(error);
        } else if (got == 0) {
            break;
        } else if (bytes.size() + got > CheckedBytesMax) {
            why = QStringLiteral("larger than %1, the most a check reads")
                      .arg(byteCountText(CheckedBytesMax).text());
        } else {
            bytes.append(block, got);
        }
    }
    ::close(fd);
    // On any failure the caller gets no bytes at all, never the part that was read before the
    // failure.
    if (!why.isEmpty())
        bytes.clear();
    return why;
}

// Each parser below reads what follows its keyword and returns why the line
// is wrong, or nothing.

QString noTextAfter(QByteArrayView rest, const QString& what) {
    // Used after a test that takes no argument, such as exists or absent; `what` is the start of
    // the line as the message repeats it.
    if (rest.isEmpty())
        return QString();
    return what + QStringLiteral(": unexpected text after it: ") + shown(rest) + commentHint(rest);
}

// Example: "$.list[0].name" gives three steps: {"list", -1}, {"", 0} and {"name", -1}. An index of
// -1 marks a step by name, and Answer::json goes by that mark. "$" alone gives no steps and means
// the whole body.
QString parseJsonPath(QByteArrayView text, JsonPath& path) {
    const QString bad = QStringLiteral("not a JSON path: ") + shown(text) +
                        QStringLiteral(" (write $, $.name, $.list[0] or $.a.b[1].c)");
    if (!text.startsWith('$'))
        return bad;
    path.text = text.toByteArray();
    path.steps.clear();
    qsizetype at = 1;
    while (at < text.size()) {
        qsizetype end = at + 1;
        if (text[at] == '.') {
            // A name runs to the next '.', '[' or ']'. An empty name ("$." or "$..a") is refused,
            // and a ']' left over after a name ("$.a]") falls to the last branch below.
            while (end < text.size() && !QByteArrayView(".[]").contains(text[end]))
                ++end;
            if (end == at + 1)
                return bad;
            path.steps.append({QString::fromUtf8(text.sliced(at + 1, end - at - 1)), -1});
            at = end;
        } else if (text[at] == '[') {
            while (end < text.size() && text[end] != ']')
                ++end;
            qint64 index = 0;
            // A missing ']' or anything but digits between the brackets is refused, so "$.a[-1]"
            // and "$.a[x]" are not paths.
            if (end == text.size() || !readNumber(text.sliced(at + 1, end - at - 1), index))
                return bad;
            path.steps.append({QString(), qsizetype(index)});
            at = end + 1;
        } else {
            return bad;
        }
    }
    return QString();
}

// One JSON value of any kind. Qt reads only an array or an object as a
// document, so the value is read as the one item of an array.
bool readJsonValue(QByteArrayView text, QJsonValue& value) {
    // Example: "42" becomes "[42]", an array of one item. "1, 2" becomes an array of two items and
    // empty text an empty array, and both are refused by the size test.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &parseError);
    if (parseError.error != QJsonParseError::NoError || document.array().size() != 1)
        return false;
    value = document.array().first();
    return true;
}

// Any number of codes may follow, and an answer with any one of them passes; a code written twice
// is kept once. Example: "status 200 204" keeps codes {200, 204}.
QString parseStatus(QByteArrayView rest, Check& check) {
    if (rest.isEmpty())
        return QStringLiteral("status: no status code");
    while (!rest.isEmpty()) {
        const QByteArrayView from = rest;
        const QByteArrayView word = takeWord(rest);
        qint64 code = 0;
        // The size test refuses "0200" and "20", which readNumber alone would read as 200 and 20.
        if (word.size() != 3 || !readNumber(word, code) || code < 100 || code > 599)
            return QStringLiteral("status: not a status code from 100 to 599: ") + shown(word) +
                   commentHint(from);
        if (!check.codes.contains(int(code)))
            check.codes.append(int(code));
    }
    return QString();
}

// Example: "header Content-Type contains json" sets name Content-Type, kind HeaderContains and
// text "json". The text after contains or equals is the rest of the line whole, blanks inside it
// kept.
QString parseHeader(QByteArrayView rest, Check& check) {
    const QByteArrayView name = takeWord(rest);
    if (!isHeaderName(name))
        return QStringLiteral("header: not a header name: ") + shown(name);
    check.name = name.toByteArray();
    const QString what = QStringLiteral("header ") + shown(name);
    const QByteArrayView test = takeWord(rest);
    if (test == "exists" || test == "absent") {
        check.kind = test == "exists" ? Check::Kind::HeaderExists : Check::Kind::HeaderAbsent;
        return noTextAfter(rest, what + QLatin1Char(' ') + shown(test));
    }
    if (test == "contains" || test == "equals") {
        check.kind = test == "contains" ? Check::Kind::HeaderContains : Check::Kind::HeaderEquals;
        check.text = rest.toByteArray();
        // contains needs some text to look for, while equals with nothing after it is kept and
        // matches a field whose value is empty.
        if (test == "contains" && rest.isEmpty())
            return what + QStringLiteral(" contains: no text to look for");
        return QString();
    }
    return what + QStringLiteral(": expected contains, equals, exists or absent after the name");
}

// The file named after equals-file is the rest of the line, so a name with blanks in it works. It
// is found relative to the checks' folder and read now, while parsing, and the check later
// compares the body with the bytes read here.
QString parseBody(QByteArrayView rest, const QString& folder, Check& check) {
    const QByteArrayView test = takeWord(rest);
    if (test == "contains" || test == "lacks") {
        check.kind = test == "contains" ? Check::Kind::BodyContains : Check::Kind::BodyLacks;
        check.text = rest.toByteArray();
        if (rest.isEmpty())
            return QStringLiteral("body ") + shown(test) + QStringLiteral(": no text to look for");
        return QString();
    }
    if (test == "equals-file") {
        check.kind = Check::Kind::BodyEqualsFile;
        check.file = rest.toByteArray();
        if (rest.isEmpty())
            return QStringLiteral("body equals-file: no file named");
        const QString path = QDir(folder).filePath(QFile::decodeName(check.file));
        int error = 0;
        const QString why = readSmallFile(path, check.text, error);
        if (!why.isEmpty())
            return QStringLiteral("cannot read ") + shown(rest) + QStringLiteral(": ") + why;
        return QString();
    }
    return QStringLiteral("body: expected contains, lacks or equals-file, got '") + shown(test) +
           QLatin1Char('\'');
}

// The path comes first, then exists, absent or ==. After == the rest of the line must be exactly
// one JSON value; its text is kept in valueText so a failure quotes it as the author wrote it.
QString parseJson(QByteArrayView rest, Check& check) {
    const QByteArrayView pathText = takeWord(rest);
    if (const QString why = parseJsonPath(pathText, check.path); !why.isEmpty())
        return QStringLiteral("json: ") + why;
    const QString what = QStringLiteral("json ") + shown(pathText);
    const QByteArrayView test = takeWord(rest);
    if (test == "exists" || test == "absent") {
        check.kind = test == "exists" ? Check::Kind::JsonExists : Check::Kind::JsonAbsent;
        return noTextAfter(rest, what + QLatin1Char(' ') + shown(test));
    }
    if (test != "==")
        return what + QStringLiteral(": expected ==, exists or absent after the path");
    check.kind = Check::Kind::JsonEquals;
    check.valueText = rest.toByteArray();
    if (rest.isEmpty())
        return what + QStringLiteral(": no value after ==");
    if (!readJsonValue(rest, check.value)) {
        const char first = rest.front();
        // A JSON value can start only with one of these characters. Anything else was most likely
        // meant as text, as in "json $.name == bob", so the hint asks for quotes instead of
        // speaking of comments.
        const bool looksLikeText = !QByteArrayView("\"[{-0123456789tfn").contains(first);
        return what + QStringLiteral(": not a JSON value: ") + shown(rest) +
               (looksLikeText ? QStringLiteral(" (text goes in double quotes)")
                              : commentHint(rest));
    }
    return QString();
}

// Exactly three words and nothing after them. Example: "below 2 s" gives limitMs 2000 and
// limitText "2 s"; "below 0 ms" is refused, since no answer could pass it.
QString parseTime(QByteArrayView rest, Check& check) {
    const QByteArrayView all = rest;
    const QByteArrayView below = takeWord(rest);
    const QByteArrayView number = takeWord(rest);
    const QByteArrayView unit = takeWord(rest);
    qint64 value = 0;
    if (below != "below" || !readNumber(number, value) || value == 0 ||
        (unit != "ms" && unit != "s") || !rest.isEmpty())
        return QStringLiteral("time: expected 'below N ms' or 'below N s', got '") + shown(all) +
               QLatin1Char('\'') + commentHint(rest);
    check.kind = Check::Kind::TimeBelow;
    check.limitMs = unit == "s" ? value * 1000 : value;
    check.limitText = number.toByteArray() + ' ' + unit.toByteArray();
    return QString();
}

// Two forms: "capture NAME header FIELD" and "capture NAME json PATH". A header capture sets
// fromHeader, and a json capture fills the path.
QString parseCapture(QByteArrayView rest, Capture& capture) {
    const QByteArrayView name = takeWord(rest);
    // A name no placeholder could use would be captured for nothing.
    if (!isValueName(name))
        return QStringLiteral("capture: not a capture name: ") + shown(name) +
               QStringLiteral(" (a letter or _, then letters, digits and _)");
    capture.name = QString::fromLatin1(name);
    const QString what = QStringLiteral("capture ") + capture.name;
    const QByteArrayView from = takeWord(rest);
    const QByteArrayView source = takeWord(rest);
    if (from == "header") {
        if (!isHeaderName(source))
            return what + QStringLiteral(": not a header name: ") + shown(source);
        capture.fromHeader = true;
        capture.header = source.toByteArray();
        return noTextAfter(rest, what + QStringLiteral(" header ") + shown(source));
    }
    if (from == "json") {
        if (const QString why = parseJsonPath(source, capture.path); !why.isEmpty())
            return what + QStringLiteral(": ") + why;
        return noTextAfter(rest, what + QStringLiteral(" json ") + shown(source));
    }
    return what + QStringLiteral(": expected json PATH or header NAME after the name");
}

// Reads one line that is neither blank nor a comment into `expectations`.
QString parseLine(QByteArrayView line, int number, const QString& folder,
                  Expectations& expectations) {
    // A capture goes to its own list, and a name captured twice is refused along with the line of
    // the earlier one. Every other keyword makes a Check, which is appended only when its parser
    // gives no reason.
    QByteArrayView rest = line;
    const QByteArrayView keyword = takeWord(rest);
    if (keyword == "capture") {
        Capture capture;
        capture.line = number;
        if (const QString why = parseCapture(rest, capture); !why.isEmpty())
            return why;
        for (const Capture& earlier : expectations.captures)
            if (earlier.name == capture.name)
                return QStringLiteral("capture %1: already captured on line %2")
                    .arg(capture.name)
                    .arg(earlier.line);
        expectations.captures.append(capture);
        return QString();
    }
    Check check;
    check.line = number;
    // The line as written, escaped and cut at 200 bytes, stays with the check so the report can
    // name it next to its result.
    check.written = displayText(line, 2 * ShownMax).text();
    QString why;
    if (keyword == "status")
        why = parseStatus(rest, check);
    else if (keyword == "header")
        why = parseHeader(rest, check);
    else if (keyword == "body")
        why = parseBody(rest, folder, check);
    else if (keyword == "json")
        why = parseJson(rest, check);
    else if (keyword == "time")
        why = parseTime(rest, check);
    else
        why = QStringLiteral("unknown check '") + shown(keyword) +
              QStringLiteral("' (status, header, body, json, time or capture)");
    if (why.isEmpty())
        expectations.checks.append(check);
    return why;
}

// --- checking an answer ---

QString kindOf(const QJsonValue& value) {
    // Names the kind of value in a failure, as in "missing ($.a is a number)"; an undefined value,
    // which the path walk can meet in place of a value, is "nothing".
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// The value as compact JSON text.
QByteArray jsonText(const QJsonValue& value) {
    // QJsonDocument writes only an array or an object, so the value is written as the one item of
    // an array and the brackets are cut off. Example: the string a comes out as "a", quotes
    // included.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.sliced(1, array.size() - 2);
}

// Same type and same value; numbers by value, whole numbers that fit 64
// bits exactly (a double would take 2^53 + 1 for 2^53).
bool jsonEqual(const QJsonValue& a, const QJsonValue& b) {
    // The types must match first, so 1 never equals "1". Arrays are compared item by item in
    // order; objects need the same number of keys and an equal value under every key, in any
    // order.
    if (a.type() != b.type())
        return false;
    if (a.isDouble()) {
        const QCborValue x = QCborValue::fromJsonValue(a);
        const QCborValue y = QCborValue::fromJsonValue(b);
        // When both numbers hold whole values they are compared as 64-bit integers; otherwise the
        // comparison is done as doubles.
        if (x.isInteger() && y.isInteger())
            return x.toInteger() == y.toInteger();
        return a.toDouble() == b.toDouble();
    }
    if (a.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!jsonEqual(x[i], y[i]))
                return false;
        return true;
    }
    if (a.isObject()) {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.size() != y.size())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it)
            if (!y.contains(it.key()) || !jsonEqual(it.value(), y.value(it.key())))
                return false;
        return true;
    }
    return a == b;
}

// The answer as the checks read it: its header fields found by name, and
// its body read as JSON once, when a check first asks.
class Answer {
public:
    // Example: "A: 1\r\nB: 2\r\n" gives the lines "A: 1" and "B: 2". After the last LF, at equals
    // the header's size, so the loop ends and no empty line is added.
    Answer(const AnswerFacts& facts, const Values* values) : facts_(facts), values_(values) {
        // Split as the header text was made: each line followed by CR LF.
        const QByteArray& header = facts.header;
        qsizetype at = 0;
        while (at < header.size()) {
            qsizetype end = header.indexOf('\n', at);
            if (end < 0)
                end = header.size();
            QByteArray line = header.sliced(at, end - at);
            if (line.endsWith('\r'))
                line.chop(1);
            head_.lines.append(line);
            at = end + 1;
        }
    }

    const AnswerFacts& facts() const { return facts_; }

    // Bytes of the answer from `from` on, as a failure quotes them: its
    // secrets masked first, then escaped and cut.
    QString quote(const QByteArray& bytes, qsizetype from = 0, qsizetype max = ShownMax) const {
        if (!values_ || values_->secrets().isEmpty())
            return displayText(QByteArrayView(bytes).sliced(from), max).text();
        return displayText(maskSecretsFrom(bytes, from, *values_), max).text();
    }
    // Every field of the name is quoted, joined with " and ", so a failure shows every value that
    // was looked at.
    QString quote(const QList<QByteArray>& values) const {
        QStringList quoted;
        for (const QByteArray& value : values)
            quoted.append(quote(value));
        return quoted.join(QStringLiteral(" and "));
    }
    QList<QByteArray> fields(QByteArrayView name) const { return head_.fields(name); }

    // What is at `path`: the value, or why there is none (said after
    // "json PATH: ").
    enum class Lookup {
        Found,
        Missing, // the body is JSON without that value
        NoJson,  // the body is no JSON, or too large to read as JSON
    };
    // Walks the steps from the root: a named step needs an object and an index step an array.
    // `where` grows with each step, so a failure names the part that was reached. Example:
    // "$.a[2]" on {"a":[1]} gives "missing ($.a has 1 item)".
    Lookup json(const JsonPath& path, QJsonValue& found, QString& why) {
        readBody();
        if (!bodyWhy_.isEmpty()) {
            why = bodyWhy_;
            return Lookup::NoJson;
        }
        QJsonValue at = root_;
        QByteArray where = "$";
        for (const JsonPath::Step& step : path.steps) {
            const bool named = step.index < 0;
            if (named ? !at.isObject() : !at.isArray()) {
                why = QStringLiteral("missing (") + shown(where) + QStringLiteral(" is ") +
                      kindOf(at) + QLatin1Char(')');
                return Lookup::Missing;
            }
            if (named) {
                const QJsonObject object = at.toObject();
                if (!object.contains(step.name)) {
                    why = QStringLiteral("missing");
                    return Lookup::Missing;
                }
                at = object.value(step.name);
                where += '.' + step.name.toUtf8();
            } else {
                const QJsonArray array = at.toArray();
                if (step.index >= array.size()) {
                    const qsizetype items = array.size();
                    why = QStringLiteral("missing (") + shown(where) + QStringLiteral(" has ") +
                          QString::number(items) +
                          (items == 1 ? QStringLiteral(" item)") : QStringLiteral(" items)"));
                    return Lookup::Missing;
                }
                at = array.at(step.index);
                where += '[' + QByteArray::number(step.index) + ']';
            }
        }
        found = at;
        return Lookup::Found;
    }

private:
    // bodyRead_ is set before the work, so every later call returns at once; the result stays in
    // root_, or in bodyWhy_ when the body has no JSON, for all the checks and captures of the
    // answer.
    void readBody() {
        if (bodyRead_)
            return;
        bodyRead_ = true;
        const QByteArray& body = facts_.body;
        // The size is tested before any parse, so a huge body is never parsed, and every JSON
        // check on it fails with this same reason.
        if (body.size() > CheckedBytesMax) {
            bodyWhy_ =
                QStringLiteral("body too large for a JSON check (%1, at most %2)")
                    .arg(byteCountText(body.size()).text(), byteCountText(CheckedBytesMax).text());
            return;
        }
        QString detail;
        if (body.isEmpty()) {
            detail = QStringLiteral("it is empty");
        } else {
            if (readJsonValue(body, root_))
                return;
            // Why, as Qt reads the body itself: the array that lets a single
            // number or text be read would only confuse its words.
            QJsonParseError error;
            // The body is parsed again, this time on its own, so the offset and the error text are
            // those of the body itself and not of the array around it.
            QJsonDocument::fromJson(body, &error);
            detail = QStringLiteral("at byte %1: %2").arg(error.offset).arg(error.errorString());
        }
        bodyWhy_ = QStringLiteral("the body is no JSON (") + detail + QLatin1Char(')');
    }

    const AnswerFacts& facts_;
    const Values* values_;
    ResponseHead head_;
    bool bodyRead_ = false;
    QJsonValue root_;
    QString bodyWhy_; // why the body has no JSON to look in
};

// Where the body first differs from the file's bytes, said as what came
// against what was expected.
QString bodyDifference(const Answer& answer, const Check& check) {
    // Finds the first byte where the body and the file differ. Example: body "abcX" against a file
    // "abcY" gives "after 3 bytes: got X, expected Y", each side quoted from there on for at most
    // 40 bytes.
    const QByteArray& body = answer.facts().body;
    const QByteArrayView expected = check.text;
    const QString what = QStringLiteral("body differs from ") + shown(check.file);
    qsizetype at = 0;
    const qsizetype common = qMin(body.size(), expected.size());
    while (at < common && body[at] == expected[at])
        ++at;
    // One is the start of the other, so no differing byte exists; the two sizes tell which one is
    // longer.
    if (at == common)
        return what + QStringLiteral(": got %1, the file has %2")
                          .arg(bytesText(body.size()), bytesText(expected.size()));
    constexpr qsizetype Glimpse = 40;
    return what + QStringLiteral(" after %1: got %2, expected %3")
                      .arg(bytesText(at), answer.quote(body, at, Glimpse),
                           answer.quote(check.text, at, Glimpse));
}

// Why the check fails on the answer; empty when it holds.
QString failureOf(const Check& check, Answer& answer) {
    // Every branch returns: an empty string when the check holds, else a message that begins with
    // the check's own words. For header checks, one matching field of the name is enough to pass.
    const AnswerFacts& facts = answer.facts();
    const QString header = QStringLiteral("header ") + shown(check.name);
    const QString json = QStringLiteral("json ") + shown(check.path.text);
    switch (check.kind) {
    case Check::Kind::Status:
        if (check.codes.contains(facts.status))
            return QString();
        return QStringLiteral("status: expected %1, got %2")
            .arg(statusCodesText(check.codes).text())
            .arg(facts.status);
    case Check::Kind::HeaderContains:
    case Check::Kind::HeaderEquals: {
        const QList<QByteArray> values = answer.fields(check.name);
        const bool contains = check.kind == Check::Kind::HeaderContains;
        for (const QByteArray& value : values)
            if (contains ? value.contains(check.text) : value == check.text)
                return QString();
        if (values.isEmpty())
            return header + QStringLiteral(": missing");
        return header +
               (contains ? QStringLiteral(": expected to contain ")
                         : QStringLiteral(": expected ")) +
               shown(check.text) + QStringLiteral(", got ") + answer.quote(values);
    }
    case Check::Kind::HeaderExists:
        return answer.fields(check.name).isEmpty() ? header + QStringLiteral(": missing")
                                                   : QString();
    case Check::Kind::HeaderAbsent: {
        const QList<QByteArray> values = answer.fields(check.name);
        if (values.isEmpty())
            return QString();
        return header + QStringLiteral(": expected absent, got ") + answer.quote(values);
    }
    case Check::Kind::BodyContains:
        if (facts.body.contains(check.text))
            return QString();
        // The body is quoted from its start, at most ShownMax bytes, so the message shows what
        // came back instead of the text that was looked for.
        return QStringLiteral("body lacks ") + shown(check.text) +
               (facts.body.isEmpty() ? QStringLiteral(", got an empty body")
                                     : QStringLiteral(", got ") + answer.quote(facts.body));
    case Check::Kind::BodyLacks: {
        const qsizetype at = facts.body.indexOf(check.text);
        if (at < 0)
            return QString();
        // Only the first occurrence is named, by its offset in bytes from the start of the body.
        return QStringLiteral("body holds ") + shown(check.text) + QStringLiteral(" after ") +
               bytesText(at);
    }
    case Check::Kind::BodyEqualsFile:
        return facts.body == check.text ? QString() : bodyDifference(answer, check);
    case Check::Kind::JsonEquals:
    case Check::Kind::JsonExists:
    case Check::Kind::JsonAbsent: {
        QJsonValue found;
        QString why;
        const Answer::Lookup lookup = answer.json(check.path, found, why);
        // Only Missing passes here; NoJson fails with the reason the body could not be read.
        if (check.kind == Check::Kind::JsonAbsent) {
            // A body that is no JSON has no field either, but it is not the
            // answer the check was written for.
            if (lookup == Answer::Lookup::Missing)
                return QString();
            if (lookup == Answer::Lookup::NoJson)
                return json + QStringLiteral(": ") + why;
            return json + QStringLiteral(": expected absent, got ") + answer.quote(jsonText(found));
        }
        if (lookup != Answer::Lookup::Found)
            return json + QStringLiteral(": ") + why;
        if (check.kind == Check::Kind::JsonExists || jsonEqual(found, check.value))
            return QString();
        return json + QStringLiteral(": expected ") + shown(check.valueText) +
               QStringLiteral(", got ") + answer.quote(jsonText(found));
    }
    case Check::Kind::TimeBelow:
        // The limit is strict: an answer whose elapsedMs equals the limit fails.
        if (facts.elapsedMs < check.limitMs)
            return QString();
        return QStringLiteral("time: %1 ms, expected below ").arg(facts.elapsedMs) +
               QString::fromLatin1(check.limitText);
    }
    return QString();
}

// A header capture takes the first field of that name. A JSON string is taken as its UTF-8 text
// without quotes, and any other value as compact JSON text: on {"id":7, "n":"ab"}, "$.id" gives 7
// and "$.n" gives ab.
CaptureResult captureOf(const Capture& capture, Answer& answer) {
    CaptureResult result;
    result.name = capture.name;
    result.line = capture.line;
    const QString what = QStringLiteral("capture ") + capture.name + QStringLiteral(": ");
    if (capture.fromHeader) {
        const QList<QByteArray> values = answer.fields(capture.header);
        result.found = !values.isEmpty();
        if (result.found)
            result.value = values.first();
        else
            result.failure = what + QStringLiteral("header ") + shown(capture.header) +
                             QStringLiteral(": missing");
        return result;
    }
    QJsonValue found;
    QString why;
    result.found = answer.json(capture.path, found, why) == Answer::Lookup::Found;
    if (!result.found)
        result.failure =
            what + QStringLiteral("json ") + shown(capture.path.text) + QStringLiteral(": ") + why;
    else if (found.isString())
        result.value = found.toString().toUtf8();
    else
        result.value = jsonText(found);
    return result;
}

} // namespace

// An errorLine of 0 means the file could not be read at all, and the message reads "cannot read
// FILE: why". Otherwise the line is named, as in "FILE:3: why".
QString ExpectationsParse::message(const QString& shownFile) const {
    if (errorLine == 0)
        return QStringLiteral("cannot read ") + shownFile + QStringLiteral(": ") + error;
    return shownFile + QLatin1Char(':') + QString::number(errorLine) + QStringLiteral(": ") + error;
}

// present is set even for empty text. A UTF-8 byte order mark at the start is skipped. Lines are
// counted from 1 with the blank and comment lines included, so every number in a message matches
// the line in an editor.
ExpectationsParse parseExpectations(QByteArrayView text, const QString& folder) {
    ExpectationsParse parse;
    parse.present = true;
    if (text.startsWith("\xef\xbb\xbf"))
        text = text.sliced(3);
    int number = 0;
    while (!text.isEmpty()) {
        ++number;
        qsizetype end = text.indexOf('\n');
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.first(end);
        // The qMin makes a last line without an LF end the loop instead of slicing past the end of
        // the text.
        text = text.sliced(qMin(end + 1, text.size()));
        if (line.endsWith('\r'))
            line.chop(1);
        line = trimmedBlanks(line);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The first bad line clears everything parsed so far and stops; later lines are not read.
        if (QString why = parseLine(line, number, folder, parse.expectations); !why.isEmpty()) {
            parse.expectations = Expectations();
            parse.errorLine = number;
            parse.error = why;
            return parse;
        }
    }
    return parse;
}

ExpectationsParse readExpectations(const QString& folder) {
    const QString path = QDir(folder).filePath(QLatin1String(ExpectationsFileName));
    QByteArray text;
    int error = 0;
    const QString why = readSmallFile(path, text, error);
    // A link named expect.txt that leads nowhere meant checks all the same.
    struct stat link {};
    // Only when nothing at all exists at the path, not even a link, is a default ExpectationsParse
    // returned. Every other path in this file sets present, so a link to nothing reports its read
    // error.
    if (error == ENOENT && ::lstat(QFile::encodeName(path).constData(), &link) != 0)
        return ExpectationsParse();
    if (!why.isEmpty()) {
        ExpectationsParse parse;
        parse.present = true;
        parse.error = why;
        return parse;
    }
    return parseExpectations(text, folder);
}

// An answer that was not whole never passes. With no checks and no captures, a whole answer
// passes.
bool CheckReport::passed() const {
    if (!answered)
        return false;
    for (const CheckResult& check : checks)
        if (!check.passed)
            return false;
    for (const CaptureResult& capture : captures)
        if (!capture.found)
            return false;
    return true;
}

namespace {

// "1 check", "3 checks".
QString checkCount(qsizetype count) {
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" check") : QStringLiteral(" checks"));
}

} // namespace

// Check failures come first, then capture failures, all joined with "; ". The count in parentheses
// counts checks only, as in "status: expected 200, got 404 (1 of 3 checks)".
QString CheckReport::failuresText() const {
    QStringList failures;
    for (const CheckResult& check : checks)
        if (!check.passed)
            failures.append(check.failure);
    const qsizetype failedChecks = failures.size();
    for (const CaptureResult& capture : captures)
        if (!capture.found)
            failures.append(capture.failure);
    if (failures.isEmpty())
        return QString();
    QString text = failures.join(QStringLiteral("; "));
    if (failedChecks > 0)
        text += QStringLiteral(" (%1 of %2)").arg(failedChecks).arg(checkCount(checks.size()));
    return text;
}

// Example of a pass: "2 checks passed, captured id, token". With no checks and no captures it
// reads "nothing to check".
QString CheckReport::summary() const {
    if (!answered)
        return QStringLiteral("checks not made: no whole answer");
    if (const QString failures = failuresText(); !failures.isEmpty())
        return QStringLiteral("failed: ") + failures;
    QStringList captured;
    for (const CaptureResult& capture : captures)
        captured.append(capture.name);
    QStringList parts;
    if (!checks.isEmpty())
        parts.append(checkCount(checks.size()) + QStringLiteral(" passed"));
    if (!captured.isEmpty())
        parts.append(QStringLiteral("captured ") + captured.join(QStringLiteral(", ")));
    return parts.isEmpty() ? QStringLiteral("nothing to check") : parts.join(QStringLiteral(", "));
}

// An answer that is not whole gets a report with no results at all. Otherwise one Answer serves
// every check and capture, so the header is split once and the body is parsed as JSON at most
// once; checks run in file order, then captures.
CheckReport checkAnswer(const Expectations& expectations, const AnswerFacts& facts,
                        const Values* values) {
    CheckReport report;
    report.answered = facts.whole;
    if (!facts.whole)
        return report;
    Answer answer(facts, values);
    for (const Check& check : expectations.checks) {
        CheckResult result;
        result.line = check.line;
        result.written = check.written;
        result.failure = failureOf(check, answer);
        result.passed = result.failure.isEmpty();
        report.checks.append(result);
    }
    for (const Capture& capture : expectations.captures)
        report.captures.append(captureOf(capture, answer));
    return report;
}

} // namespace runner

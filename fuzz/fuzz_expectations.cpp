// expect.txt and the checks it makes, on any bytes. The input is
//   STATUS ELAPSED EXPECT "\0" HEADER "\0" BODY
// (one byte picks the status code, one the time). What must hold:
//  - A file read line by line the plain way (LF or CR LF ends, a leading
//    byte-order mark skipped, blanks trimmed, "#" lines and blank lines
//    skipped) has one entry per remaining line when it is accepted, on
//    those lines; when it is refused, the line it names is one of them,
//    and the file cut before that line is accepted.
//  - Any answer gets one result per check; the verdict is every check and
//    every capture holding; a failure says something; no text shown to a
//    person holds a character that acts instead of showing.
// equals-file reads the file system, which a fuzzer must not roam: inputs
// naming it are passed over.

#include "FuzzCheck.h"
#include "runner/Expectations.h"

#include <QList>
#include <QString>

#include <algorithm>

namespace {

// The numbers of the lines that are neither blank nor comments.
QList<int> entryLines(QByteArrayView text) {
    if (text.startsWith("\xef\xbb\xbf"))
        text = text.sliced(3);
    QList<int> lines;
    const QList<QByteArray> split = text.toByteArray().split('\n');
    for (qsizetype i = 0; i < split.size(); ++i) {
        QByteArray line = split[i];
        if (line.endsWith('\r'))
            line.chop(1);
        while (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove(0, 1);
        while (!line.isEmpty() && (line.back() == ' ' || line.back() == '\t'))
            line.chop(1);
        if (!line.isEmpty() && !line.startsWith('#'))
            lines.append(int(i + 1));
    }
    return lines;
}

// The file's text up to the start of line `number` (from 1).
QByteArrayView linesBefore(QByteArrayView text, int number) {
    qsizetype at = 0;
    for (int line = 1; line < number; ++line)
        at = text.indexOf('\n', at) + 1;
    return text.first(at);
}

QList<int> linesOf(const runner::Expectations& expectations) {
    QList<int> lines;
    for (const runner::Check& check : expectations.checks)
        lines.append(check.line);
    for (const runner::Capture& capture : expectations.captures)
        lines.append(capture.line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Shown text holds no control, no C1 control and no mark that reorders or
// breaks lines: each would act where it is shown.
bool showsPlainly(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x061c || (u >= 0x200b && u <= 0x200f) ||
            (u >= 0x2028 && u <= 0x202e) || (u >= 0x2060 && u <= 0x206f) || u == 0xfeff)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static const int Codes[] = {200, 201, 204, 301, 400, 401, 404, 500};
    const int status = Codes[data[0] % 8];
    const qint64 elapsedMs = qint64(data[1]) * 10;
    const QByteArrayView input(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));
    const qsizetype textEnd = input.indexOf('\0');
    const QByteArrayView text = textEnd < 0 ? input : input.first(textEnd);
    if (text.contains("equals-file"))
        return 0;

    const QString folder = QStringLiteral("/nonexistent-fuzz-folder");
    const runner::ExpectationsParse parse = runner::parseExpectations(text, folder);
    const QList<int> entries = entryLines(text);
    if (!parse.ok()) {
        require(entries.contains(parse.errorLine), "refused on a blank or comment line");
        require(parse.expectations.checks.isEmpty() && parse.expectations.captures.isEmpty(),
                "entries left after a refusal");
        require(!parse.error.isEmpty() && showsPlainly(parse.error), "refusal not plain text");
        const runner::ExpectationsParse before =
            runner::parseExpectations(linesBefore(text, parse.errorLine), folder);
        require(before.ok(), "the lines before the refused one are refused");
        return 0;
    }
    require(linesOf(parse.expectations) == entries, "entries other than the lines");

    runner::AnswerFacts answer;
    answer.whole = true;
    answer.status = status;
    answer.elapsedMs = elapsedMs;
    if (textEnd >= 0) {
        const QByteArrayView rest = input.sliced(textEnd + 1);
        const qsizetype headerEnd = rest.indexOf('\0');
        answer.header = (headerEnd < 0 ? rest : rest.first(headerEnd)).toByteArray();
        if (headerEnd >= 0)
            answer.body = rest.sliced(headerEnd + 1).toByteArray();
    }
    const runner::CheckReport report = runner::checkAnswer(parse.expectations, answer);
    require(report.checks.size() == parse.expectations.checks.size(), "a check without a result");
    require(report.captures.size() == parse.expectations.captures.size(),
            "a capture without a result");
    bool allHold = true;
    for (const runner::CheckResult& check : report.checks) {
        require(check.passed == check.failure.isEmpty(), "a failure that says nothing");
        require(showsPlainly(check.failure) && showsPlainly(check.written), "check not plain text");
        allHold = allHold && check.passed;
    }
    for (const runner::CaptureResult& capture : report.captures) {
        require(capture.found == capture.failure.isEmpty(), "a missed capture that says nothing");
        require(showsPlainly(capture.failure), "capture not plain text");
        allHold = allHold && capture.found;
    }
    require(report.passed() == allHold, "verdict other than its checks");
    require(showsPlainly(report.summary()), "summary not plain text");

    answer.whole = false;
    require(!runner::checkAnswer(parse.expectations, answer).passed(), "no answer passed");
    return 0;
}

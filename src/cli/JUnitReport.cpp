/*
 * Builds the JUnit XML report from the planned requests and their reports, where reports[i]
 * belongs to requests[i]. suitesOf groups request indices by the folder each was given in, keeping
 * the order in which folders first appear, and keeps a tally for each group. junitReport writes a
 * <testsuites> element with totals over every report, then one <testsuite> per group. writeCase
 * writes each <testcase>, choosing its child element from the verdict. All text goes through
 * xmlCharacters, so code points that XML 1.0 forbids come out as \xHH escapes.
 */
#include "cli/JUnitReport.h"

#include "cli/Terminal.h"

#include <QXmlStreamWriter>

#include <algorithm>

namespace cli {

namespace {

// These are the code points allowed by the XML 1.0 Char production. The surrogate range D800–DFFF,
// U+FFFE and U+FFFF fall outside it, as do controls other than tab, line feed and carriage return.
bool xmlAllows(char32_t c) {
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
           (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// Characters as XML 1.0 can hold them: one it cannot (U+FFFE, U+FFFF,
// which shown text may still carry) as its UTF-8 bytes written \xHH.
QString xmlCharacters(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (xmlAllows(c)) {
            out += QString::fromUcs4(&c, 1);
            continue;
        }
        // Each UTF-8 byte of a forbidden character is written as two lowercase hex digits. For
        // example, U+FFFF is written as \xef\xbf\xbf.
        for (const char byte : QString::fromUcs4(&c, 1).toUtf8())
            out += QStringLiteral("\\x%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0'));
    }
    return out;
}

// Shown text in the report: a line, or lines one under another.
QString xmlText(const ShownText& text) {
    return xmlCharacters(text.text());
}

// Lines as one: "a; b".
ShownText joined(const QList<ShownText>& lines) {
    ShownText text;
    for (const ShownText& line : lines)
        text += (text.isEmpty() ? ShownText() : ShownText::ours("; ")) + line;
    return text;
}

QString xmlText(const QList<ShownText>& lines) {
    // An empty list gives "", and problem() then writes no character content inside its element.
    return xmlCharacters(runner::textsOf(lines).join(QLatin1Char('\n')));
}

QString secondsText(double seconds) {
    // The time always has three decimals, so 1.5 becomes "1.500".
    return QString::number(seconds, 'f', 3);
}

using Verdict = RequestReport::Verdict;

// What a <testsuite> or <testsuites> counts.
struct Tally {
    int tests = 0;
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    double seconds = 0;

    // Each report adds to at most one of failures, errors and skipped. A Passed report adds to
    // errors only when its outputs failed, which matches writeCase giving it an <error>.
    void add(const RequestReport& report) {
        ++tests;
        failures += report.verdict == Verdict::Failed;
        errors += report.verdict == Verdict::Stopped ||
                  (report.verdict == Verdict::Passed && report.outputFailed);
        skipped += report.verdict == Verdict::NotRun || report.verdict == Verdict::Skipped;
        seconds += report.seconds;
    }
};

// The requests of one folder given on the command line, in the order they ran.
struct Suite {
    QString folder;
    // Indices into both requests and reports, so writeCase can pair a plan with its report.
    QList<qsizetype> requests;
    Tally tally;
};

// reports must have an entry for every index of requests. The linear find is done once per
// request, so with n folders this costs O(requests × n).
QList<Suite> suitesOf(const QList<RequestPlan>& requests,
                      const std::vector<RequestReport>& reports) {
    QList<Suite> suites;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const QString& folder = requests[i].givenFolder;
        auto suite = std::find_if(suites.begin(), suites.end(),
                                  [&](const Suite& s) { return s.folder == folder; });
        if (suite == suites.end())
            suite = suites.insert(suites.end(), Suite{folder, {}, {}});
        suite->requests.append(i);
        suite->tally.add(reports[size_t(i)]);
    }
    return suites;
}

// skipped is left out here: <testsuite> writes it separately, and <testsuites> does not carry it.
void writeCounts(QXmlStreamWriter& writer, const Tally& tally) {
    writer.writeAttribute(QStringLiteral("tests"), QString::number(tally.tests));
    writer.writeAttribute(QStringLiteral("failures"), QString::number(tally.failures));
    writer.writeAttribute(QStringLiteral("errors"), QString::number(tally.errors));
}

void writeCase(QXmlStreamWriter& writer, const QString& className, const RequestPlan& request,
               const RequestReport& report) {
    writer.writeStartElement(QStringLiteral("testcase"));
    writer.writeAttribute(QStringLiteral("name"), xmlText(shownText(request.name)));
    writer.writeAttribute(QStringLiteral("classname"), className);
    writer.writeAttribute(QStringLiteral("time"), secondsText(report.seconds));
    // Writes a <failure> or <error> with message and type attributes. The lines become its text
    // only when they join to something non-empty.
    auto problem = [&](const QString& element, const QString& type, const ShownText& message,
                       const QList<ShownText>& lines) {
        writer.writeStartElement(element);
        writer.writeAttribute(QStringLiteral("message"), xmlText(message));
        writer.writeAttribute(QStringLiteral("type"), type);
        if (const QString text = xmlText(lines); !text.isEmpty())
            writer.writeCharacters(text);
        writer.writeEndElement();
    };
    switch (report.verdict) {
    case Verdict::Failed:
        // A check that failed says more than the outcome around it.
        problem(QStringLiteral("failure"), QStringLiteral("failed"),
                report.failedChecks.isEmpty() ? report.outcome : joined(report.failedChecks),
                report.answerLines);
        break;
    case Verdict::Stopped:
        problem(QStringLiteral("error"), QStringLiteral("stopped"), report.outcome, {});
        break;
    case Verdict::NotRun:
        writer.writeEmptyElement(QStringLiteral("skipped"));
        writer.writeAttribute(QStringLiteral("message"),
                              QStringLiteral("not run: the call was stopped first"));
        break;
    case Verdict::Skipped:
        writer.writeEmptyElement(QStringLiteral("skipped"));
        writer.writeAttribute(QStringLiteral("message"), xmlText(report.outcome));
        break;
    case Verdict::Passed:
        // The message is the first note, or the outcome when there are no notes. All notes become
        // the text.
        if (report.outputFailed)
            problem(QStringLiteral("error"), QStringLiteral("output"),
                    report.notes.value(0, report.outcome), report.notes);
        break;
    }
    if (report.verdict != Verdict::NotRun && report.verdict != Verdict::Skipped) {
        // What standard error said about it, and every check's result. As
        // <system-out>: viewers take a case with <system-err> first for one
        // that did not pass.
        QList<ShownText> said = report.notes;
        said.append(report.outcome);
        said += report.checkLines;
        writer.writeTextElement(QStringLiteral("system-out"), xmlText(said));
    }
    writer.writeEndElement();
}

} // namespace

QByteArray junitReport(const QList<RequestPlan>& requests,
                       const std::vector<RequestReport>& reports, double seconds) {
    const QList<Suite> suites = suitesOf(requests, reports);
    // These totals are taken over all reports rather than summed from the suites. They agree
    // because each request falls in exactly one suite.
    Tally all;
    for (const RequestReport& report : reports)
        all.add(report);

    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("testsuites"));
    writer.writeAttribute(QStringLiteral("name"), QStringLiteral("quorvane-run"));
    writeCounts(writer, all);
    writer.writeAttribute(QStringLiteral("time"), secondsText(seconds));
    for (const Suite& suite : suites) {
        // The name is escaped once here and passed to writeCase already escaped, where it becomes
        // every case's classname.
        const QString name = xmlText(shownText(suite.folder));
        writer.writeStartElement(QStringLiteral("testsuite"));
        writer.writeAttribute(QStringLiteral("name"), name);
        writeCounts(writer, suite.tally);
        writer.writeAttribute(QStringLiteral("skipped"), QString::number(suite.tally.skipped));
        // Side by side with --jobs, the sum of its requests' times.
        writer.writeAttribute(QStringLiteral("time"), secondsText(suite.tally.seconds));
        for (const qsizetype i : suite.requests)
            writeCase(writer, name, requests[i], reports[size_t(i)]);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

} // namespace cli

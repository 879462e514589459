#include "cli/JUnitReport.h"

#include <QXmlStreamWriter>

namespace cli {

namespace {

bool xmlAllows(char32_t c) {
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
           (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// Text XML 1.0 can hold: a character it cannot (U+FFFE, U+FFFF, which shown
// text may still carry) as its UTF-8 bytes written \xHH.
QString xmlText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (xmlAllows(c)) {
            out += QString::fromUcs4(&c, 1);
            continue;
        }
        for (const char byte : QString::fromUcs4(&c, 1).toUtf8())
            out += QStringLiteral("\\x%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0'));
    }
    return out;
}

QString secondsText(double seconds) {
    return QString::number(seconds, 'f', 3);
}

using Verdict = RequestReport::Verdict;

} // namespace

QByteArray junitReport(const QList<RequestPlan>& requests,
                       const std::vector<RequestReport>& reports, double seconds) {
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    for (const RequestReport& report : reports) {
        failures += report.verdict == Verdict::Failed;
        errors += report.verdict == Verdict::Stopped ||
                  (report.verdict == Verdict::Passed && report.outputFailed);
        skipped += report.verdict == Verdict::NotRun;
    }
    const QString tests = QString::number(reports.size());

    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    // The suite and the file's top element carry the same counts.
    auto suite = [&](const QString& element) {
        writer.writeStartElement(element);
        writer.writeAttribute(QStringLiteral("name"), QStringLiteral("quorvane-run"));
        writer.writeAttribute(QStringLiteral("tests"), tests);
        writer.writeAttribute(QStringLiteral("failures"), QString::number(failures));
        writer.writeAttribute(QStringLiteral("errors"), QString::number(errors));
        writer.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
        writer.writeAttribute(QStringLiteral("time"), secondsText(seconds));
    };
    suite(QStringLiteral("testsuites"));
    suite(QStringLiteral("testsuite"));
    for (size_t i = 0; i < reports.size(); ++i) {
        const RequestReport& report = reports[i];
        writer.writeStartElement(QStringLiteral("testcase"));
        writer.writeAttribute(QStringLiteral("name"), xmlText(requests[qsizetype(i)].name));
        writer.writeAttribute(QStringLiteral("classname"), QStringLiteral("quorvane-run"));
        writer.writeAttribute(QStringLiteral("time"), secondsText(report.seconds));
        auto problem = [&](const QString& element, const QString& type, const QString& message,
                           const QString& text) {
            writer.writeStartElement(element);
            writer.writeAttribute(QStringLiteral("message"), xmlText(message));
            writer.writeAttribute(QStringLiteral("type"), type);
            if (!text.isEmpty())
                writer.writeCharacters(xmlText(text));
            writer.writeEndElement();
        };
        switch (report.verdict) {
        case Verdict::Failed:
            problem(QStringLiteral("failure"), QStringLiteral("failed"), report.outcome,
                    report.answerLines.join(QLatin1Char('\n')));
            break;
        case Verdict::Stopped:
            problem(QStringLiteral("error"), QStringLiteral("stopped"), report.outcome, QString());
            break;
        case Verdict::NotRun:
            writer.writeEmptyElement(QStringLiteral("skipped"));
            writer.writeAttribute(QStringLiteral("message"),
                                  QStringLiteral("not run: the call was stopped first"));
            break;
        case Verdict::Passed:
            if (report.outputFailed)
                problem(QStringLiteral("error"), QStringLiteral("output"),
                        report.notes.value(0, report.outcome),
                        report.notes.join(QLatin1Char('\n')));
            break;
        }
        if (report.verdict != Verdict::NotRun) {
            // What standard error said about it.
            QStringList said = report.notes;
            said.append(report.outcome);
            writer.writeTextElement(QStringLiteral("system-err"),
                                    xmlText(said.join(QLatin1Char('\n'))));
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

} // namespace cli

#include "runner/RequestWriter.h"
#include "runner/HeaderLines.h"

namespace runner {

namespace {

struct OwnLine {
    QByteArray name;
    QByteArray value;
};

void appendLine(QByteArray& out, const QByteArray& line) {
    out += line;
    out += "\r\n";
}

} // namespace

QByteArray writeRequestHead(const RequestParts& parts) {
    QList<OwnLine> own = {
        {"Host", parts.host},
        {"Accept", "text/html, */*"},
        {"Accept-Encoding", "identity"},
        {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"},
    };
    if (!parts.authorization.isEmpty())
        own.append({"Authorization", "Basic " + parts.authorization});
    if (!parts.cookie.isEmpty())
        own.append({"Cookie", parts.cookie});

    // Each own line takes the place of the first custom field of its name,
    // continuation lines and all; every other custom line goes as written.
    QList<QByteArray> custom;
    QList<bool> placed(own.size(), false);
    for (const HeaderField& field : headerFields(parts.customLines)) {
        if (parts.dropCredentialLines && field.carriesCredentials())
            continue;
        bool replaced = false;
        for (qsizetype i = 0; i < own.size() && !replaced; ++i) {
            if (!placed[i] && field.isNamed(own[i].name)) {
                custom.append(own[i].name + ": " + own[i].value);
                placed[i] = replaced = true;
            }
        }
        if (!replaced) {
            custom.append(field.line());
            custom.append(field.continuations());
        }
    }

    QByteArray out;
    out.reserve(256);
    appendLine(out, parts.method + ' ' + parts.target + " HTTP/" + parts.version);
    if (parts.connectionLine)
        appendLine(out, "Connection: keep-alive");
    if (parts.lengthLine)
        appendLine(out, "Content-Length: " + QByteArray::number(parts.body.size()));
    for (const QByteArray& line : custom)
        appendLine(out, line);
    for (qsizetype i = 0; i < own.size(); ++i) {
        if (!placed[i])
            appendLine(out, own[i].name + ": " + own[i].value);
    }
    out += "\r\n";
    return out;
}

} // namespace runner

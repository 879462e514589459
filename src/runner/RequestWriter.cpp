#include "runner/RequestWriter.h"
#include "runner/HeaderLines.h"

namespace runner {

namespace {

struct OwnLine {
    QByteArrayView name;
    QByteArrayView value;
};

void appendField(QByteArray& out, QByteArrayView name, QByteArrayView value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

void appendLine(QByteArray& out, QByteArrayView line) {
    out += line;
    out += "\r\n";
}

} // namespace

QByteArray writeRequestHead(const RequestParts& parts) {
    // Views of the parts and of literals: the head is built in one block,
    // without a copy for each line.
    const QByteArray basic =
        parts.authorization.isEmpty() ? QByteArray() : "Basic " + parts.authorization;
    OwnLine own[6] = {
        {"Host", parts.host},
        {"Accept", "text/html, */*"},
        {"Accept-Encoding", "identity"},
        {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"},
    };
    qsizetype ownCount = 4;
    if (!basic.isEmpty())
        own[ownCount++] = {"Authorization", basic};
    if (!parts.cookie.isEmpty())
        own[ownCount++] = {"Cookie", parts.cookie};

    QByteArray out;
    out.reserve(256);
    out += parts.method;
    out += ' ';
    out += parts.target;
    out += " HTTP/";
    out += parts.version;
    out += "\r\n";
    if (parts.connectionLine)
        appendLine(out, "Connection: keep-alive");
    if (parts.lengthLine)
        appendField(out, "Content-Length", QByteArray::number(parts.body.size()));

    // Each own line takes the place of the first custom field of its name,
    // continuation lines and all; every other custom line goes as written.
    bool placed[6] = {};
    for (const HeaderField& field : headerFields(parts.customLines)) {
        if (parts.dropCredentialLines && field.carriesCredentials())
            continue;
        bool replaced = false;
        for (qsizetype i = 0; i < ownCount && !replaced; ++i) {
            if (!placed[i] && field.isNamed(own[i].name)) {
                appendField(out, own[i].name, own[i].value);
                placed[i] = replaced = true;
            }
        }
        if (!replaced) {
            appendLine(out, field.line());
            for (const QByteArray& line : field.continuations())
                appendLine(out, line);
        }
    }
    for (qsizetype i = 0; i < ownCount; ++i) {
        if (!placed[i])
            appendField(out, own[i].name, own[i].value);
    }
    out += "\r\n";
    return out;
}

} // namespace runner

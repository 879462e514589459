#include "runner/RequestWriter.h"

namespace runner {

namespace {

struct OwnLine {
    QByteArray name;
    QByteArray value;
};

bool isContinuation(const QByteArray& line) {
    return line.startsWith(' ') || line.startsWith('\t');
}

bool isCredentialLine(const QByteArray& line) {
    const QByteArray name = customLineName(line);
    return name.compare("Authorization", Qt::CaseInsensitive) == 0 ||
           name.compare("Proxy-Authorization", Qt::CaseInsensitive) == 0 ||
           name.compare("Cookie", Qt::CaseInsensitive) == 0;
}

void appendLine(QByteArray& out, const QByteArray& line) {
    out += line;
    out += "\r\n";
}

} // namespace

QByteArray customLineName(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? line : line.left(colon);
}

QByteArray writeRequest(const RequestParts& parts) {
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

    // Each own line takes the place of the first custom line of its name;
    // continuation lines under a replaced line go with it.
    QList<QByteArray> custom;
    QList<bool> placed(own.size(), false);
    bool droppingContinuation = false;
    for (const QByteArray& line : parts.customLines) {
        if (droppingContinuation && isContinuation(line))
            continue;
        droppingContinuation = false;
        if (parts.dropCredentialLines && isCredentialLine(line)) {
            droppingContinuation = true;
            continue;
        }
        const QByteArray name = customLineName(line);
        bool replaced = false;
        for (qsizetype i = 0; i < own.size(); ++i) {
            if (!placed[i] && name.compare(own[i].name, Qt::CaseInsensitive) == 0) {
                custom.append(own[i].name + ": " + own[i].value);
                placed[i] = true;
                replaced = true;
                break;
            }
        }
        if (replaced)
            droppingContinuation = true;
        else
            custom.append(line);
    }

    QByteArray out;
    out.reserve(256 + parts.body.size());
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
    out += parts.body;
    return out;
}

} // namespace runner

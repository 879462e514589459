#include "runner/SecretMasking.h"
#include "runner/HeaderLines.h"

namespace runner {

QByteArray maskUrlPassword(const QByteArray& url) {
    // Taken apart the way the client does it, backslashes counting as "/":
    // the client sends the password of a URL written with backslashes too.
    QByteArray slashed = url;
    slashed.replace('\\', '/');
    const qsizetype separator = slashed.indexOf("://");
    if (separator < 0)
        return url;
    const qsizetype serverStart = separator + 3;
    qsizetype serverEnd = url.size();
    for (qsizetype i = serverStart; i < url.size(); ++i) {
        const char c = slashed[i];
        if (c == '/' || c == '?' || c == '#') {
            serverEnd = i;
            break;
        }
    }
    const qsizetype at = url.lastIndexOf('@', serverEnd - 1);
    if (at < serverStart)
        return url;
    const qsizetype colon = url.indexOf(':', serverStart);
    if (colon < 0 || colon >= at || colon + 1 == at)
        return url;
    QByteArray masked = url;
    masked.replace(colon + 1, at - colon - 1, "***");
    return masked;
}

QList<QByteArray> maskCredentialLines(const QList<QByteArray>& lines) {
    QList<QByteArray> masked;
    masked.reserve(lines.size());
    for (const HeaderField& field : headerFields(lines)) {
        if (field.carriesCredentials()) {
            // Continuation lines hold the rest of the secret: not shown at
            // all. A bare name has nothing to hide.
            masked.append(field.hasColon() ? field.name().toByteArray() + ": ***" : field.line());
            continue;
        }
        masked.append(field.line());
        masked.append(field.continuations());
    }
    return masked;
}

} // namespace runner

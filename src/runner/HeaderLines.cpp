/*
 * Splits raw header lines into fields and answers questions about their names and values.
 * headerFields() walks the lines once and adds each line that begins with a space or a tab to the
 * field above it. A field's value is the text after the first colon, with its continuation lines
 * joined on. fieldValues() gives the same values for one name without building every field, and
 * skips the continuation lines it does not claim.
 */
#include "runner/HeaderLines.h"

namespace runner {

namespace {

// Whether a line continues the field above it.
bool isContinuationLine(QByteArrayView line) {
    return !line.isEmpty() && (line.front() == ' ' || line.front() == '\t');
}

} // namespace

QByteArrayView HeaderField::nameOf(QByteArrayView line) {
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? line : line.first(colon);
}

QByteArrayView HeaderField::name() const {
    return nameOf(line_);
}

bool HeaderField::isNamed(QByteArrayView wanted, NameMatch match) const {
    const QByteArrayView own = match == NameMatch::Exact ? name() : name().trimmed();
    return own.compare(wanted, Qt::CaseInsensitive) == 0;
}

QByteArray HeaderField::value() const {
    const qsizetype colon = line_.indexOf(':');
    // A first line without a colon adds nothing, but its continuation lines still join: "X: a"
    // followed by " b" gives "a b".
    QByteArray value = colon < 0 ? QByteArray() : line_.sliced(colon + 1).trimmed();
    for (const QByteArray& more : continuations_) {
        const QByteArray part = more.trimmed();
        // The space goes in only between two non-empty parts, so "X:" followed by " b" gives "b",
        // not " b".
        if (!value.isEmpty() && !part.isEmpty())
            value += ' ';
        value += part;
    }
    return value;
}

bool HeaderField::carriesCredentials() const {
    constexpr NameMatch loose = NameMatch::IgnoringBlanks;
    return isNamed("Authorization", loose) || isNamed("Proxy-Authorization", loose) ||
           isNamed("Cookie", loose);
}

QList<HeaderField> headerFields(const QList<QByteArray>& lines) {
    QList<HeaderField> fields;
    fields.reserve(lines.size());
    for (const QByteArray& line : lines) {
        if (isContinuationLine(line) && !fields.isEmpty())
            fields.last().continuations_.append(line);
        else
            fields.append(HeaderField(line));
    }
    return fields;
}

QList<QByteArray> fieldValues(const QList<QByteArray>& lines, QByteArrayView name) {
    QList<QByteArray> values;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A continuation line at the very start has no field to continue:
        // it is a field of its own, as headerFields() takes it.
        if (i > 0 && isContinuationLine(lines[i]))
            continue;
        const QByteArrayView own = HeaderField::nameOf(lines[i]);
        // nameOf() returns the whole line when it has no colon, so equal sizes mean there is no
        // colon.
        if (own.size() == lines[i].size() || own.compare(name, Qt::CaseInsensitive) != 0)
            continue; // no colon, or another name
        HeaderField field(lines[i]);
        // The continuation lines are taken here and i moves past them, so the outer loop never
        // visits them again.
        while (i + 1 < lines.size() && isContinuationLine(lines[i + 1]))
            field.continuations_.append(lines[++i]);
        values.append(field.value());
    }
    return values;
}

} // namespace runner

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>

namespace runner {

// One field of a list of header lines: its first line and the continuation
// lines under it (lines beginning with a space or a tab). Every rule that asks
// for a line's name asks it here, so what the log hides, what the writer
// replaces and what stays behind on the way to another server cannot drift
// apart.
class HeaderField {
public:
    enum class NameMatch {
        Exact,          // the name as written, case aside: what the writer replaces
        IgnoringBlanks, // blanks around the name do not count: the safe side for secrets
    };

    explicit HeaderField(QByteArray line) : line_(std::move(line)) {}

    // The first line, as written.
    const QByteArray& line() const { return line_; }
    // The lines under it that begin with a space or a tab, as written.
    const QList<QByteArray>& continuations() const { return continuations_; }
    // The text before the first ":", the whole line when it has none. (A
    // first line that begins with a blank has no field to continue: it is a
    // field of its own, blanks and all.)
    QByteArrayView name() const;
    // The name of a field whose first line is `line`, as name() gives it.
    static QByteArrayView nameOf(QByteArrayView line);
    bool hasColon() const { return line_.contains(':'); }
    bool isNamed(QByteArrayView name, NameMatch match = NameMatch::Exact) const;
    // The value: the text after the first ":" with the continuation lines
    // joined to it by one space, blanks around each part removed.
    QByteArray value() const;
    // Does the field hold credentials (Authorization, Proxy-Authorization,
    // Cookie)? Such a field is hidden in the log and goes to no server but
    // the one its exchange started with. Blanks around the name do not
    // count; a line without a colon is named by all of it, like any other.
    bool carriesCredentials() const;

private:
    friend QList<HeaderField> headerFields(const QList<QByteArray>& lines);
    friend QList<QByteArray> fieldValues(const QList<QByteArray>& lines, QByteArrayView name);
    QByteArray line_;
    QList<QByteArray> continuations_;
};

// The lines grouped into fields, in order; every line belongs to exactly one.
QList<HeaderField> headerFields(const QList<QByteArray>& lines);

// The values (HeaderField::value()) of the fields named `name` that have a
// colon, in order: what headerFields() would give for them, without making
// a field of every line on the way.
QList<QByteArray> fieldValues(const QList<QByteArray>& lines, QByteArrayView name);

} // namespace runner

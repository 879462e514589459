#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace runner {

// Values put into the setting files: "{{NAME}}" stands for the value a run
// defines for NAME. A run that defines none sends every byte as written,
// braces and all; once it defines any, a placeholder it does not define is
// refused, since sending "{{token}}" to a server is never what was meant.
//
// A NAME is an ASCII letter or "_", then letters, digits and "_" (the names
// of environment variables, so every such variable can be a value). Only
// "{{", such a name and "}}", with nothing between, make a placeholder; any
// other braces ({{"a":1}}, {{ x }}, {{}}) are text. "{{{x}}}" is "{", the
// value, "}". A value is put in once: braces in it are not looked at again.

// Does `name` make a placeholder?
bool isValueName(QByteArrayView name);

// The values of one run. A value defined from outside the files may be a
// secret (a CI secret from the environment): the log and the terminal
// runner's outputs show each secret's bytes as "***"; the wire carries them.
class Values {
public:
    // Defines `name`, replacing a value defined before; false, and nothing
    // defined, for a name that is no value name. A name once secret stays
    // secret, and a secret value replaced is still masked: what was shown of
    // it before must not be shown now.
    bool define(QByteArrayView name, QByteArray value, bool secret = false);
    bool isEmpty() const { return values_.isEmpty(); }
    // The value of `name`; null when it is not defined.
    const QByteArray* find(QByteArrayView name) const;
    bool isDefined(QByteArrayView name) const { return find(name) != nullptr; }
    bool isSecret(QByteArrayView name) const;
    // Every secret value defined so far, replaced ones too; an empty one has
    // nothing to hide and is left out.
    const QList<QByteArray>& secrets() const { return secrets_; }

private:
    struct Value {
        QByteArray name;
        QByteArray bytes;
        bool secret = false;
    };
    QList<Value> values_;
    QList<QByteArray> secrets_;
};

// Which setting file a text comes from: a value put into the URL or a header
// line may not hold a line end, which would add lines to the request's head.
// In the body any bytes are fine.
enum class SettingKind { Url, Header, Body };

// A placeholder as written: its name and the 1-based line it stands on.
struct Placeholder {
    QByteArray name;
    int line = 0;
    friend bool operator==(const Placeholder& a, const Placeholder& b) {
        return a.name == b.name && a.line == b.line;
    }
};

// Every placeholder in `text`, in order. Lines are counted at each LF, the
// text's first line being `firstLine`.
QList<Placeholder> placeholdersIn(QByteArrayView text, int firstLine = 1);

// Why values could not be put into a text.
struct ValueProblem {
    enum class Kind {
        None,
        Undefined, // the run defines values, but not this one
        LineBreak, // the value holds CR or LF and would land in the URL or a header line
        EmptyLine, // the header line is empty once the value is in: it would end the head
    };
    Kind kind = Kind::None;
    QByteArray name; // the placeholder's name
    int line = 0;    // the line it stands on

    bool isProblem() const { return kind != Kind::None; }
    // In words, without the file and line: "{{token}} is not defined".
    QString text() const;
};

struct Substituted {
    QByteArray text;
    ValueProblem problem; // the first one; `text` is of no use then
};

// `text` with every placeholder replaced by its value. With no values
// defined, `text` comes back as it is, and nothing is refused. For the URL
// and the header file, `text` is one line (the readers' line, without its
// end); for the body, all of it, lines counted as placeholdersIn does.
Substituted substituteValues(const QByteArray& text, const Values& values, SettingKind kind,
                             int firstLine = 1);

// The placeholders in the lines of a setting file that a run sends, read the
// way the run reads the file: the URL file's first setting line, the header
// file's setting lines, every line of the body. A comment line ("/...") is
// not sent, so its placeholders need no value. False when the file cannot be
// opened (`why` says why); a read error throws FileError, as the readers do.
bool placeholdersInFile(const QString& path, SettingKind kind, QList<Placeholder>& found,
                        QString* why = nullptr);

// `text` with every secret value's bytes shown as "***": for the log and for
// every output shown or saved, never for what is sent. Where secrets overlap
// or one holds another, the whole stretch they cover becomes one "***", so
// no part of either shows. A secret of one or two bytes masks those bytes
// wherever they stand; that is the safe side. Without secrets `text` comes
// back as it is.
QByteArray maskSecrets(const QByteArray& text, const Values& values);

// `text` from byte `from` on, masked as maskSecrets masks the whole: a
// secret that begins before `from` and reaches past it is "***" too, so a
// quote that starts inside a secret shows none of its rest.
QByteArray maskSecretsFrom(const QByteArray& text, qsizetype from, const Values& values);

} // namespace runner

/*
 * Finds "{{NAME}}" placeholders in setting text and puts a run's values in their place. It refuses
 * an undefined name or a value that would break the request's head, and masks secret values in
 * text that is shown. nameLengthAt decides what a placeholder is, and eachPlaceholder walks a text
 * once with it while counting lines, so placeholdersIn and substituteValues always agree. Values
 * keeps definitions in the order they were made, plus every secret byte string, which the two
 * masking functions read.
 */
#include "runner/Values.h"

#include "runner/SettingFiles.h"

#include <algorithm>

namespace runner {

namespace {

bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNameByte(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}

// The placeholder starting at `at` (which holds "{{"): the length of its name,
// or 0 when the braces there make none.
qsizetype nameLengthAt(QByteArrayView text, qsizetype at) {
    const qsizetype start = at + 2;
    qsizetype end = start;
    while (end < text.size() && isNameByte(text[end]))
        ++end;
    // end == start is tested first, so text[start] is never read past the end. "{{9x}}" scans "9x"
    // but gives 0, since a digit cannot start a name.
    if (end == start || !isNameStart(text[start]))
        return 0;
    if (!text.sliced(end).startsWith("}}"))
        return 0;
    return end - start;
}

// Walks the placeholders of `text` in order: visit(at, name, line) for each,
// `at` being where its "{{" stands. Stops when visit returns false.
template <typename Visit> void eachPlaceholder(QByteArrayView text, int firstLine, Visit visit) {
    int line = firstLine;
    qsizetype counted = 0; // line ends before this were counted
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf("{{", from);
        if (at < 0)
            return;
        const qsizetype length = nameLengthAt(text, at);
        if (length == 0) {
            // Moving on by one byte lets "{{{x}}}" be tried again at its second brace. The "{{" at
            // 0 fails, the one at 1 makes x, and the outer braces stay text.
            from = at + 1;
            continue;
        }
        // Only the newlines since the last placeholder are added, so each byte is counted once.
        line += int(text.sliced(counted, at - counted).count('\n'));
        counted = at;
        if (!visit(at, text.sliced(at + 2, length), line))
            return;
        from = at + 2 + length + 2;
    }
}

} // namespace

bool isValueName(QByteArrayView name) {
    if (name.isEmpty() || !isNameStart(name.front()))
        return false;
    return std::all_of(name.begin(), name.end(), isNameByte);
}

bool Values::define(QByteArrayView name, QByteArray value, bool secret) {
    if (!isValueName(name))
        return false;
    auto found = std::find_if(values_.begin(), values_.end(),
                              [name](const Value& each) { return each.name == name; });
    if (found == values_.end())
        found = values_.insert(values_.end(), Value{name.toByteArray(), {}, false});
    // OR-ing keeps a name secret once any define has marked it, so a later plain define of the
    // same name is still masked.
    found->secret = found->secret || secret;
    // A replaced secret stays in secrets_. Duplicates and empty values are not added, so every
    // listed secret is at least one byte long.
    if (found->secret && !value.isEmpty() && !secrets_.contains(value))
        secrets_.append(value);
    found->bytes = std::move(value);
    return true;
}

// The result points into values_. Defining a new name may move the elements, so the pointer holds
// only until then.
const QByteArray* Values::find(QByteArrayView name) const {
    for (const Value& each : values_) {
        if (each.name == name)
            return &each.bytes;
    }
    return nullptr;
}

bool Values::isSecret(QByteArrayView name) const {
    for (const Value& each : values_) {
        if (each.name == name)
            return each.secret;
    }
    return false;
}

QList<Placeholder> placeholdersIn(QByteArrayView text, int firstLine) {
    QList<Placeholder> found;
    eachPlaceholder(text, firstLine, [&found](qsizetype, QByteArrayView name, int line) {
        found.append({name.toByteArray(), line});
        return true;
    });
    return found;
}

QString ValueProblem::text() const {
    const QString placeholder =
        QLatin1String("{{") + QLatin1String(name) + QLatin1String("}}"); // ASCII by its rule
    switch (kind) {
    case Kind::None:
        break;
    case Kind::Undefined:
        return placeholder + QLatin1String(" is not defined");
    case Kind::LineBreak:
        return QLatin1String("the value of ") + placeholder +
               QLatin1String(" holds a line break, which would add a line to the request's head");
    case Kind::EmptyLine:
        return QLatin1String("the line is empty once ") + placeholder +
               QLatin1String(" is put in, which would end the request's head");
    }
    return QString();
}

Substituted substituteValues(const QByteArray& text, const Values& values, SettingKind kind,
                             int firstLine) {
    Substituted result;
    // With nothing defined, nothing is checked, so "{{token}}" goes out as written instead of
    // being reported as undefined.
    if (values.isEmpty()) {
        result.text = text;
        return result;
    }
    ValueProblem& problem = result.problem;
    QByteArray out;
    qsizetype copied = 0; // text before this is in `out`
    eachPlaceholder(text, firstLine, [&](qsizetype at, QByteArrayView name, int line) {
        const QByteArray* value = values.find(name);
        // Undefined is tested before line breaks, and line breaks are refused only outside the
        // body. The first problem ends the walk, and result.text stays empty.
        if (!value)
            problem.kind = ValueProblem::Kind::Undefined;
        else if (kind != SettingKind::Body && (value->contains('\r') || value->contains('\n')))
            problem.kind = ValueProblem::Kind::LineBreak;
        if (problem.isProblem()) {
            problem.name = name.toByteArray();
            problem.line = line;
            return false;
        }
        // copied is 0 only before the first placeholder, since each handled one moves it past its
        // "}}". So the reserve runs once.
        if (copied == 0)
            out.reserve(text.size()); // a large body grows once, not piece by piece
        out += QByteArrayView(text).sliced(copied, at - copied);
        out += *value;
        copied = at + 2 + name.size() + 2;
        return true;
    });
    if (problem.isProblem())
        return result;
    if (copied == 0) {
        // No placeholder: the same bytes, shared, not copied.
        result.text = text;
        return result;
    }
    out += QByteArrayView(text).sliced(copied);
    // A header line of placeholders only, all empty, would be written as the
    // empty line that ends the head.
    if (kind == SettingKind::Header && out.isEmpty()) {
        // out is empty only when the line held nothing but placeholders with empty values, so at
        // least one is found to name. For "{{A}}{{B}}" with both empty, the problem names A on
        // firstLine.
        const QList<Placeholder> used = placeholdersIn(text, firstLine);
        problem = {ValueProblem::Kind::EmptyLine, used.constFirst().name, firstLine};
    }
    result.text = std::move(out);
    return result;
}

bool placeholdersInFile(const QString& path, SettingKind kind, QList<Placeholder>& found,
                        QString* why) {
    found.clear();
    switch (kind) {
    case SettingKind::Url: {
        QByteArray url;
        int line = 0;
        if (!loadUrlFile(path, url, why, &line))
            return false;
        // Placeholders are looked for only when the reader reports a line above 0, and they are
        // numbered from it.
        if (line > 0)
            found = placeholdersIn(url, line);
        return true;
    }
    case SettingKind::Header: {
        QList<QByteArray> headers;
        QList<int> lines;
        if (!loadHeaderFile(path, headers, why, &lines))
            return false;
        for (qsizetype i = 0; i < headers.size(); ++i)
            found += placeholdersIn(headers[i], lines[i]);
        return true;
    }
    case SettingKind::Body: {
        QByteArray body;
        if (!loadBodyFile(path, body, why))
            return false;
        found = placeholdersIn(body);
        return true;
    }
    }
    return true;
}

QByteArray maskSecrets(const QByteArray& text, const Values& values) {
    // Where each secret is next found, from the start on; -1 when no more.
    struct Next {
        const QByteArray* secret;
        qsizetype at;
    };
    QList<Next> next;
    // Secrets absent from the text are dropped here. When none are present, the text comes back
    // shared.
    for (const QByteArray& secret : values.secrets()) {
        const qsizetype at = text.indexOf(secret);
        if (at >= 0)
            next.append({&secret, at});
    }
    if (next.isEmpty())
        return text;

    QByteArray masked;
    qsizetype copied = 0; // text before this is in `masked`, or masked
    for (;;) {
        const Next* first = nullptr;
        for (const Next& each : next) {
            if (each.at >= 0 && (!first || each.at < first->at))
                first = &each;
        }
        if (!first)
            break;
        // start is kept now because the loop below also advances first's own entry.
        const qsizetype start = first->at;
        // The stretch grows while a secret found inside it reaches past its
        // end; then every secret's next place lies past the stretch.
        qsizetype end = start + first->secret->size();
        for (bool grown = true; grown;) {
            grown = false;
            for (Next& each : next) {
                // Each occurrence that starts inside the stretch extends it and is moved on by one
                // byte, which also finds overlapping occurrences of one secret. Example: secrets
                // "abc" and "cde" in "xabcdey" give the stretch 1..4, which reaches "cde" at 3 and
                // grows to 6; the result is "x***y".
                while (each.at >= 0 && each.at < end) {
                    end = std::max(end, each.at + each.secret->size());
                    each.at = text.indexOf(*each.secret, each.at + 1);
                    grown = true;
                }
            }
        }
        masked += QByteArrayView(text).sliced(copied, start - copied);
        masked += "***";
        copied = end;
    }
    masked += QByteArrayView(text).sliced(copied);
    return masked;
}

QByteArray maskSecretsFrom(const QByteArray& text, qsizetype from, const Values& values) {
    bool inside = false;
    for (bool moved = true; moved;) {
        moved = false;
        for (const QByteArray& secret : values.secrets()) {
            // The first place that could reach past `from`; found before it, it does.
            const qsizetype at = text.indexOf(secret, qMax(qsizetype(0), from - secret.size() + 1));
            // A secret found before from straddles it, so from jumps to its end. The scan then
            // repeats, since another secret may straddle the new from. Example: "xxSECRETyy" with
            // from 4 finds the secret at 2, from becomes 8, and the result is "***yy".
            if (at >= 0 && at < from) {
                from = at + secret.size();
                inside = moved = true;
            }
        }
    }
    const QByteArray rest = maskSecrets(text.sliced(from), values);
    return inside ? "***" + rest : rest;
}

} // namespace runner

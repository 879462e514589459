#include "runner/DisplayText.h"

namespace runner {

namespace {

void appendHex(QString& out, uchar byte) {
    static const char Digits[] = "0123456789abcdef";
    out += QLatin1String("\\x");
    out += QLatin1Char(Digits[byte >> 4]);
    out += QLatin1Char(Digits[byte & 15]);
}

// The length of the valid UTF-8 sequence at the start of `bytes` and the
// code point it encodes; 0 when it is not one (overlong forms, surrogates
// and values past U+10FFFF included).
int utf8Sequence(QByteArrayView bytes, char32_t& codePoint) {
    const uchar lead = uchar(bytes[0]);
    int length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, value = lead & 0x1f, least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, value = lead & 0x0f, least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        const uchar next = uchar(bytes[i]);
        if ((next & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3f);
    }
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    codePoint = value;
    return length;
}

// Characters that act instead of showing: controls, and the marks that
// reorder text or break it into lines where it is shown.
bool actsInsteadOfShowing(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || c == 0xfeff;
}

// Appends the display form of the character or byte at the start of
// `bytes`; returns how many bytes it took.
int appendOne(QString& out, QByteArrayView bytes) {
    char32_t codePoint = 0;
    const int length = utf8Sequence(bytes, codePoint);
    if (length == 0) {
        appendHex(out, uchar(bytes[0]));
        return 1;
    }
    if (actsInsteadOfShowing(codePoint)) {
        for (int i = 0; i < length; ++i)
            appendHex(out, uchar(bytes[i]));
    } else if (codePoint == '\\') {
        out += QLatin1String("\\\\");
    } else if (QChar::requiresSurrogates(codePoint)) {
        out += QChar(QChar::highSurrogate(codePoint));
        out += QChar(QChar::lowSurrogate(codePoint));
    } else {
        out += QChar(char16_t(codePoint));
    }
    return length;
}

// A byte that shows as itself, alone: printable ASCII but the backslash.
bool plainAscii(char byte) {
    return byte >= 0x20 && byte < 0x7f && byte != '\\';
}

// Appends the display form of at most `end` bytes of `bytes`, never half
// a character; returns how many bytes it took.
qsizetype appendUpTo(QString& out, QByteArrayView bytes, qsizetype end) {
    qsizetype at = 0;
    while (at < end) {
        // Most text is plain ASCII: a run of it goes in at once.
        qsizetype plainEnd = at;
        while (plainEnd < end && plainAscii(bytes[plainEnd]))
            ++plainEnd;
        if (plainEnd > at) {
            out += QLatin1StringView(bytes.data() + at, plainEnd - at);
            at = plainEnd;
            continue;
        }
        char32_t codePoint = 0;
        const int length = utf8Sequence(bytes.sliced(at), codePoint);
        if (length > 1 && at + length > end)
            break;
        at += appendOne(out, bytes.sliced(at));
    }
    return at;
}

} // namespace

ShownText displayText(QByteArrayView bytes, qsizetype maxBytes) {
    const qsizetype end = maxBytes < 0 ? bytes.size() : qMin(bytes.size(), maxBytes);
    QString out;
    out.reserve(end);
    if (appendUpTo(out, bytes, end) < bytes.size())
        out += QLatin1String(CutMark);
    return ShownText(out);
}

QList<ShownText> displayLines(QByteArrayView bytes, int maxLines, qsizetype maxBytes) {
    QList<ShownText> lines;
    qsizetype at = 0;
    const qsizetype end = qMin(bytes.size(), maxBytes);
    while (at < end && lines.size() < maxLines) {
        qsizetype lineEnd = bytes.indexOf('\n', at);
        const qsizetype next = lineEnd < 0 ? bytes.size() : lineEnd + 1;
        if (lineEnd < 0)
            lineEnd = bytes.size();
        qsizetype shown = lineEnd;
        if (shown > at && bytes[shown - 1] == '\r')
            --shown;
        const QByteArrayView line = bytes.sliced(at, shown - at);
        if (next > end) {
            // Only the start of this line fits in the bytes shown.
            QString start;
            at += appendUpTo(start, line, qMin(line.size(), end - at));
            lines.append(ShownText(start));
            break;
        }
        lines.append(displayText(line));
        at = next;
    }
    if (at < bytes.size()) {
        const qsizetype left = bytes.size() - at;
        lines.append(ShownText(QLatin1String(CutMark) + QLatin1Char(' ') + QString::number(left) +
                               QLatin1String(left == 1 ? " more byte" : " more bytes")));
    }
    return lines;
}

QStringList textsOf(const QList<ShownText>& lines) {
    QStringList texts;
    texts.reserve(lines.size());
    for (const ShownText& line : lines)
        texts.append(line.text());
    return texts;
}

} // namespace runner

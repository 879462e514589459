// Bytes from outside as a person is shown them: every byte that would act
// instead of showing is written out as \xHH, valid UTF-8 stays readable, and
// a cut never splits a character. The expected strings are written out by
// hand, byte by byte.

#include "runner/DisplayText.h"

#include <QTest>

using namespace runner;

// Each row gives input bytes, a cut and the exact text expected, compared whole.
class TestDisplayText : public QObject {
    Q_OBJECT

private slots:
    void displayText_data();
    void displayText();
    void displayLines_data();
    void displayLines();
};

void TestDisplayText::displayText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("maxBytes"); // -1: no cut
    QTest::addColumn<QString>("shown");

    // No cut: every input byte is shown.
    const qsizetype whole = -1;
    const auto row = [&](const char* name, const QByteArray& bytes, qsizetype maxBytes,
                         const QString& shown) {
        QTest::newRow(name) << bytes << maxBytes << shown;
    };

    row("plain ASCII kept", "200 OK", whole, "200 OK");
    row("nothing shows nothing", "", whole, "");

    // C0 controls, each a command somewhere: a terminal, a label, a line break.
    row("NUL", QByteArray("a\0b", 3), whole, "a\\x00b");
    row("BEL", "a\ab", whole, "a\\x07b");
    // A tab is escaped like every other C0 byte.
    row("tab", "a\tb", whole, "a\\x09b");
    row("LF breaks no line", "a\nb", whole, "a\\x0ab");
    row("raw CR cannot overwrite the line", "a\rb", whole, "a\\x0db");
    row("ESC of a CSI clear-screen", "\x1b[2J", whole, "\\x1b[2J");
    row("ESC of an OSC title", "\x1b]0;pwned\x07", whole, "\\x1b]0;pwned\\x07");
    row("unit separator, the last C0", "\x1f", whole, "\\x1f");
    // Space, 0x20, is the first byte after the C0 range and is shown as itself.
    row("space is no control", " ", whole, " ");
    row("DEL", "a\x7f-z", whole, "a\\x7f-z");

    // C1 controls: a raw 0x9b is a CSI to an 8-bit terminal, and U+009B
    // encoded in UTF-8 is one to a UTF-8 terminal.
    row("C1 CSI raw, invalid UTF-8", "\x9b[2J", whole, "\\x9b[2J");
    // Valid UTF-8 that encodes a C1 control is written out byte by byte, as two escapes, not as
    // one character.
    row("C1 CSI encoded as U+009B", "\xc2\x9b[2J", whole, "\\xc2\\x9b[2J");
    row("C1 NEL encoded as U+0085", "a\xc2\x85z", whole, "a\\xc2\\x85z");
    row("U+0080, the first C1, encoded", "\xc2\x80", whole, "\\xc2\\x80");
    row("U+009F, the last C1, encoded", "\xc2\x9f", whole, "\\xc2\\x9f");
    // U+00A0 is the first code point past the C1 range, so it is shown as a character.
    row("U+00A0 after the C1 range is kept", "\xc2\xa0", whole, QString(QChar(0xa0)));

    // Invalid UTF-8, byte by byte.
    row("overlong two-byte slash", "\xc0\xaf", whole, "\\xc0\\xaf");
    row("overlong three-byte slash", "\xe0\x80\xaf", whole, "\\xe0\\x80\\xaf");
    row("overlong four-byte", "\xf0\x80\x80\xaf", whole, "\\xf0\\x80\\x80\\xaf");
    row("surrogate half U+D800", "\xed\xa0\x80", whole, "\\xed\\xa0\\x80");
    row("past U+10FFFF", "\xf4\x90\x80\x80", whole, "\\xf4\\x90\\x80\\x80");
    row("lead byte F5 is never valid", "\xf5\x80\x80\x80", whole, "\\xf5\\x80\\x80\\x80");
    // A sequence cut off by the end of the input is escaped one byte at a time.
    row("truncated sequence at the end", "ab\xe2\x82", whole, "ab\\xe2\\x82");
    // The ASCII byte after a broken sequence is shown as itself.
    row("truncated sequence before ASCII", "\xe2\x82Z", whole, "\\xe2\\x82Z");
    row("lone continuation byte", "a\x80z", whole, "a\\x80z");
    row("Latin-1 bytes are not UTF-8", "Stra\xdf\xe9 1", whole, "Stra\\xdf\\xe9 1");

    // Valid UTF-8 is kept as the characters it encodes.
    row("two-byte characters kept", QByteArray("200 Gr\xc3\xb6\xc3\x9f") + 'e', whole,
        QStringLiteral("200 Gr\u00f6\u00dfe"));
    row("three-byte character kept", "5 \xe2\x82\xac", whole, QStringLiteral("5 \u20ac"));
    row("four-byte character kept", "\xf0\x9f\x98\x80", whole, QString::fromUcs4(U"\U0001F600"));
    row("U+FFFD kept", "\xef\xbf\xbd", whole, QStringLiteral("\ufffd"));

    // A backslash from outside is doubled, so it cannot pass for an escape.
    row("backslash doubled", "a\\b", whole, "a\\\\b");
    // The server's text "\x1b" is shown with a doubled backslash, so it cannot be mistaken for an
    // escape the display wrote.
    row("an escape written by the server stays told apart", "\\x1b", whole, "\\\\x1b");

    // Marks that reorder text or break it into lines where it is shown.
    row("RLO U+202E", "photo\xe2\x80\xaegnp.exe", whole, "photo\\xe2\\x80\\xaegnp.exe");
    row("LRE U+202A", "\xe2\x80\xaa", whole, "\\xe2\\x80\\xaa");
    row("PDF U+202C", "\xe2\x80\xac", whole, "\\xe2\\x80\\xac");
    row("LINE SEPARATOR U+2028", "a\xe2\x80\xa8z", whole, "a\\xe2\\x80\\xa8z");
    row("PARAGRAPH SEPARATOR U+2029", "\xe2\x80\xa9", whole, "\\xe2\\x80\\xa9");
    row("LRM U+200E", "\xe2\x80\x8e", whole, "\\xe2\\x80\\x8e");
    row("RLM U+200F", "\xe2\x80\x8f", whole, "\\xe2\\x80\\x8f");
    row("RLI U+2067", "\xe2\x81\xa7", whole, "\\xe2\\x81\\xa7");
    row("PDI U+2069", "\xe2\x81\xa9", whole, "\\xe2\\x81\\xa9");
    row("ALM U+061C", "a\xd8\x9cz", whole, "a\\xd8\\x9cz");
    row("zero width space U+200B", "\xe2\x80\x8b", whole, "\\xe2\\x80\\x8b");
    row("byte order mark U+FEFF", "\xef\xbb\xbf", whole, "\\xef\\xbb\\xbf");
    // Rows just outside the escaped ranges check that they are not drawn wider than the marks
    // themselves.
    row("EN QUAD U+2000 just below the marks is kept", "\xe2\x80\x80", whole,
        QStringLiteral("\u2000"));
    row("NARROW NO-BREAK SPACE U+202F just past them is kept", "\xe2\x80\xaf", whole,
        QStringLiteral("\u202f"));

    // Cut to at most maxBytes input bytes, never half a character.
    row("not cut: as long as allowed", "abc", 3, "abc");
    // Four bytes with a limit of 3: three are shown and the cut mark follows.
    row("cut: the mark follows", "abcd", 3, "abc[...]");
    row("cut to nothing", "abc", 0, "[...]");
    // Empty input is not cut, so no mark is added.
    row("nothing to cut, no mark", "", 0, "");
    // é takes bytes 2 and 3 but only 2 are allowed, so the cut falls after 'a'.
    row("cut before a two-byte character it would split", "a\xc3\xa9", 2, "a[...]");
    row("cut after a two-byte character that fits", "a\xc3\xa9z", 3,
        QStringLiteral("a\u00e9[...]"));
    // The 4-byte character starts at byte 3 and would end at byte 6, past the limit of 5.
    row("cut before a four-byte character it would split", "ab\xf0\x9f\x98\x80", 5, "ab[...]");
    // An escaped mark still counts as its 3 input bytes and is never split.
    row("cut before an escaped mark it would split", "a\xe2\x80\xae", 3, "a[...]");
    // The limit counts input bytes: two ESC bytes fit, though they show as eight characters.
    row("an escaped byte counts once", "\x1b\x1b\x1b", 2, "\\x1b\\x1b[...]");
    row("invalid bytes at the cut count one each", "a\xff\xfe", 2, "a\\xff[...]");
    // Two of the three backslashes fit; each is shown doubled, four in all, before the mark.
    row("a backslash counts once", "\\\\\\", 2, "\\\\\\\\[...]");
}

void TestDisplayText::displayText() {
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, maxBytes);
    QFETCH(QString, shown);
    // The text of the result must equal the expected string exactly.
    QCOMPARE(runner::displayText(bytes, maxBytes).text(), shown);
}

void TestDisplayText::displayLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<qsizetype>("maxBytes");
    QTest::addColumn<QStringList>("lines");

    const auto row = [](const char* name, const QByteArray& bytes, int maxLines, qsizetype maxBytes,
                        const QStringList& lines) {
        QTest::newRow(name) << bytes << maxLines << maxBytes << lines;
    };

    row("LF lines", "a\nb\nc", 10, 100, {"a", "b", "c"});
    row("CRLF lines lose their CR", "a\r\nb\r\n", 10, 100, {"a", "b"});
    row("a last line end makes no empty line", "a\n", 10, 100, {"a"});
    row("empty lines stay", "\n\nx", 10, 100, {"", "", "x"});
    row("nothing makes no line", "", 10, 100, {});
    row("a CR inside a line is escaped", "a\rb\n", 10, 100, {"a\\x0db"});
    // Only the CR right before the LF belongs to the line end; the first CR is escaped.
    row("only the one CR before the LF goes", "a\r\r\n", 10, 100, {"a\\x0d"});
    row("each line escaped", "\x1b[2J\n<b>\xc3\xa9\\\n", 10, 100,
        {"\\x1b[2J", QStringLiteral("<b>\u00e9\\\\")});

    // Two lines are kept; "3\n4\n", 4 bytes, is left out and counted.
    row("at most N lines, then what was left out", "1\n2\n3\n4\n", 2, 100,
        {"1", "2", "[...] 4 more bytes"});
    row("exactly N lines: nothing left out", "1\n2\n", 2, 100, {"1", "2"});
    // With no line allowed, all 3 bytes are counted as left out.
    row("no line asked for", "abc", 0, 100, {"[...] 3 more bytes"});
    // Five bytes keep "hello"; " world\nnext\n" is 12 bytes left out.
    row("at most M bytes, cut inside a line", "hello world\nnext\n", 10, 5,
        {"hello", "[...] 12 more bytes"});
    // Six bytes hold both lines with their line ends, so nothing is left out.
    row("the bytes end with a line end: nothing left out", "ab\ncd\n", 10, 6, {"ab", "cd"});
    // A count of one uses the singular "byte".
    row("one byte left out is one byte", "ab", 10, 1, {"a", "[...] 1 more byte"});
    // The 2-byte limit would split é, so only 'a' is kept; é and the LF are the 3 bytes left out.
    row("a cut at M bytes never splits a character", "a\xc3\xa9\n", 10, 2,
        {"a", "[...] 3 more bytes"});
    // 5000 bytes with 16 kept leaves 4984 counted.
    row("a line past M bytes in a long body", QByteArray(5000, 'x'), 10, 16,
        {QString(16, 'x'), "[...] 4984 more bytes"});
}

void TestDisplayText::displayLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, maxLines);
    QFETCH(qsizetype, maxBytes);
    QFETCH(QStringList, lines);
    // The lines are compared as the strings textsOf gives.
    QCOMPARE(runner::textsOf(runner::displayLines(bytes, maxLines, maxBytes)), lines);
}

// These tests need no application object.
QTEST_APPLESS_MAIN(TestDisplayText)
#include "tst_displaytext.moc"

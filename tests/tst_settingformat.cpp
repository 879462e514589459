/*
 * Checks runner::LineSplitter and runner::isSettingLine against a table of raw byte inputs. Each
 * input is split whole and one byte at a time through the whole-line sink, then in whole,
 * single-byte and three-byte pieces through the piece sink. Every run must give the same lines and
 * agree on whether the splitter stopped early. The lines from the whole feed are then filtered
 * with isSettingLine and compared with the expected setting lines.
 */
#include "runner/SettingFiles.h"

#include <QList>
#include <QTest>

#include <utility>

using Lines = QList<QByteArray>;

// The byte format shared by the URL, HEADER and BODY files, with no file
// involved: each case is fed whole, then again one byte at a time, and both
// must give the same lines.
class TestSettingFormat : public QObject {
    Q_OBJECT

private slots:
    void splitsLikeTheFiles_data();
    void splitsLikeTheFiles();
};

namespace {

struct Split {
    Lines lines;
    bool stoppedEarly = false; // feed() asked for no more bytes
};

// Drives the splitter the way a reader does: pieces of the given size until
// it wants no more, then the end of the file. True when it stopped early.
template <typename Sink>
bool feedAll(const QByteArray& bytes, qsizetype pieceSize, const Sink& sink) {
    // A fresh splitter for each run, so no state carries from one feed to the next.
    runner::LineSplitter splitter;
    // The last piece may be shorter: 8 bytes in pieces of 3 go in as 3, 3 and 2.
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize) {
        // When feed returns false, finish is not called and the run reports that it stopped early.
        if (!splitter.feed(QByteArrayView(bytes).sliced(at, qMin(pieceSize, bytes.size() - at)),
                           sink))
            return true;
    }
    // Lets a last line without a line end reach the sink, as the "last line needs no line end" row
    // expects.
    splitter.finish(sink);
    return false;
}

// Whole lines, as the URL and HEADER readers take them.
Split split(const QByteArray& bytes, qsizetype pieceSize) {
    Split result;
    result.stoppedEarly =
        feedAll(bytes, pieceSize, runner::LineSplitter::LineSink([&result](QByteArrayView line) {
                    result.lines.append(line.toByteArray());
                    return true;
                }));
    return result;
}

// The same through the sink the BODY reader uses: a line's text in pieces as
// it arrives, then its end.
Split splitInPieces(const QByteArray& bytes, qsizetype pieceSize) {
    Split result;
    QByteArray line;
    // The first callback gathers a line's text piece by piece; the second ends the line, and
    // std::exchange moves it out and leaves an empty one for the next line.
    const runner::LineSplitter::PieceSink sink{[&line](QByteArrayView text) { line += text; },
                                               [&] {
                                                   result.lines.append(std::exchange(line, {}));
                                                   return true;
                                               }};
    result.stoppedEarly = feedAll(bytes, pieceSize, sink);
    return result;
}

// The explicit size keeps embedded NUL bytes, which a plain char* constructor would stop at.
QByteArray bytesOf(const char* text, qsizetype size) {
    return QByteArray(text, size);
}

} // namespace

// lines is every line the splitter gives, settingLines the ones isSettingLine keeps, and
// ctrlZEndsFile whether feed asked for no more bytes.
void TestSettingFormat::splitsLikeTheFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<Lines>("settingLines");
    QTest::addColumn<bool>("ctrlZEndsFile");

    const QByteArray bom("\xEF\xBB\xBF");

    QTest::newRow("empty file gives no line") << QByteArray() << Lines{} << Lines{} << false;
    QTest::newRow("one empty line is one line")
        << QByteArray("\n") << Lines{""} << Lines{} << false;
    QTest::newRow("LF line ends") << QByteArray("http://h/a\nX: 1\n") << Lines{"http://h/a", "X: 1"}
                                  << Lines{"http://h/a", "X: 1"} << false;
    QTest::newRow("CR LF reads like LF")
        << QByteArray("http://h/a\r\nX: 1\r\n") << Lines{"http://h/a", "X: 1"}
        << Lines{"http://h/a", "X: 1"} << false;
    QTest::newRow("last line needs no line end")
        << QByteArray("abc\r\ndef") << Lines{"abc", "def"} << Lines{"abc", "def"} << false;
    QTest::newRow("empty lines inside are kept")
        << QByteArray("abc\n\n\r\ndef\n") << Lines{"abc", "", "", "def"} << Lines{"abc", "def"}
        << false;
    QTest::newRow("comments and short lines are no setting lines")
        << QByteArray("// comment\n/single slash, long\nab\nabc\n /x\n   \nx\n")
        << Lines{"// comment", "/single slash, long", "ab", "abc", " /x", "   ", "x"}
        << Lines{"abc", " /x", "   "} << false;
    QTest::newRow("blanks and tabs stay")
        << QByteArray(" \thttp://h/ \t\n") << Lines{" \thttp://h/ \t"} << Lines{" \thttp://h/ \t"}
        << false;
    QTest::newRow("duplicates kept")
        << QByteArray("X: 1\nX: 1\n") << Lines{"X: 1", "X: 1"} << Lines{"X: 1", "X: 1"} << false;
    QTest::newRow("CR-only file is one line without the CRs")
        << QByteArray("// c\rhttp://h/\rX: 1\r") << Lines{"// chttp://h/X: 1"} << Lines{} << false;
    QTest::newRow("lone CR inside a line is dropped")
        << QByteArray("ab\rc\r\r\nd\r") << Lines{"abc", "d"} << Lines{"abc"} << false;
    QTest::newRow("lone CR after last line end makes an empty line")
        << QByteArray("a=1\n\r") << Lines{"a=1", ""} << Lines{"a=1"} << false;
    QTest::newRow("LF CR line ends read like LF")
        << QByteArray("a=1\n\rb=2\n\r") << Lines{"a=1", "b=2", ""} << Lines{"a=1", "b=2"} << false;
    QTest::newRow("byte-order mark is line text")
        << (bom + "// c\nabc\n") << Lines{bom + "// c", "abc"} << Lines{bom + "// c", "abc"}
        << false;
    QTest::newRow("NUL and high bytes are line text")
        << bytesOf("a\0b\xff\n\x80\0\n", 8) << Lines{bytesOf("a\0b\xff", 4), bytesOf("\x80\0", 2)}
        << Lines{bytesOf("a\0b\xff", 4)} << false;
    // The string is split after the escape so the following letters are not read as more hex
    // digits.
    QTest::newRow("Ctrl-Z at a line start ends the file") << QByteArray("abc\n\x1a"
                                                                        "def\nghi\n")
                                                          << Lines{"abc"} << Lines{"abc"} << true;
    QTest::newRow("Ctrl-Z after the last line end is ignored")
        << QByteArray("abc\r\n\x1a") << Lines{"abc"} << Lines{"abc"} << true;
    QTest::newRow("Ctrl-Z as first byte leaves no line") << QByteArray("\x1a"
                                                                       "abc\n")
                                                         << Lines{} << Lines{} << true;
    QTest::newRow("Ctrl-Z inside a line cuts it and skips to the next line")
        << QByteArray("abc\x1a"
                      "def\r\nghi\n")
        << Lines{"abc", "ghi"} << Lines{"abc", "ghi"} << false;
    QTest::newRow("Ctrl-Z inside the last line without line end")
        << QByteArray("abcd\x1a"
                      "ef")
        << Lines{"abcd"} << Lines{"abcd"} << false;
    QTest::newRow("Ctrl-Z among skipped bytes ends the file")
        << QByteArray("abc\x1a"
                      "d\x1a"
                      "e\nfgh\n")
        << Lines{"abc"} << Lines{"abc"} << true;
    QTest::newRow("10000-byte line read whole")
        << (QByteArray(10000, 'u') + "\r\nabc") << Lines{QByteArray(10000, 'u'), "abc"}
        << Lines{QByteArray(10000, 'u'), "abc"} << false;
}

void TestSettingFormat::splitsLikeTheFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(Lines, lines);
    QFETCH(Lines, settingLines);
    QFETCH(bool, ctrlZEndsFile);

    // qMax keeps the piece size at least 1, which the empty row needs.
    const Split whole = split(bytes, qMax<qsizetype>(bytes.size(), 1));
    QCOMPARE(whole.lines, lines);
    QCOMPARE(whole.stoppedEarly, ctrlZEndsFile);

    const Split byteByByte = split(bytes, 1);
    QCOMPARE(byteByByte.lines, lines);
    QCOMPARE(byteByByte.stoppedEarly, ctrlZEndsFile);

    // Three-byte pieces put boundaries at other offsets than the whole and single-byte runs,
    // splitting CR LF pairs in some rows.
    for (const qsizetype size : {qMax<qsizetype>(bytes.size(), 1), qsizetype(1), qsizetype(3)}) {
        const Split pieces = splitInPieces(bytes, size);
        QCOMPARE(pieces.lines, lines);
        QCOMPARE(pieces.stoppedEarly, ctrlZEndsFile);
    }

    Lines taken;
    // Only the whole-feed lines are filtered, since every other run has already been shown to
    // match them.
    for (const QByteArray& line : whole.lines) {
        if (runner::isSettingLine(line))
            taken.append(line);
    }
    QCOMPARE(taken, settingLines);
}

QTEST_APPLESS_MAIN(TestSettingFormat)
#include "tst_settingformat.moc"

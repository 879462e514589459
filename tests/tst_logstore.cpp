// The log's store on its own, without a view or a window: the text and lines
// it ends with, taken in one step at a time, and what its readers do while
// an entry is still on its way.

#include "console/LogStore.h"

#include <QTest>

#include <algorithm>
#include <functional>

namespace {

// 256 KiB and a few more: more than one step of taking in.
constexpr qsizetype Large = 256 * 1024 + 100;

QByteArray textOfLines(qsizetype size, qsizetype lineLength) {
    QByteArray line =
        QByteArray("0123456789abcdef").repeated(lineLength / 16 + 1).left(lineLength - 2);
    line += "\r\n";
    return line.repeated(size / line.size()) + QByteArray(size % line.size(), 'z');
}

// Takes everything in, one step per call, as the event loop would.
bool takeAllIn(LogStore& store) {
    for (int steps = 0; steps < 100000; ++steps)
        if (store.takeIn(0) == LogStore::Progress::Done)
            return true;
    return false;
}

// The lines a plain reading of the text gives: LF ends a line, a CR before it
// belongs to the line end, the empty line after the last line end counts.
QByteArrayList plainLines(const QByteArray& text) {
    QByteArrayList lines;
    qsizetype start = 0;
    for (qsizetype lf = text.indexOf('\n'); lf >= 0; lf = text.indexOf('\n', lf + 1)) {
        const qsizetype end = lf > start && text.at(lf - 1) == '\r' ? lf - 1 : lf;
        lines.append(text.mid(start, end - start));
        start = lf + 1;
    }
    lines.append(text.mid(start));
    return lines;
}

using Feed = std::function<void(LogStore&)>;

} // namespace

Q_DECLARE_METATYPE(Feed)

class TestLogStore : public QObject {
    Q_OBJECT

private slots:
    void endsWithTheEntriesAndTheirLines_data();
    void endsWithTheEntriesAndTheirLines();
    void constReadersLeaveAWaitingEntryWaiting();
    void clearDropsWhatWaits();
};

void TestLogStore::endsWithTheEntriesAndTheirLines_data() {
    QTest::addColumn<Feed>("feed");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray lines = textOfLines(Large, 64);
    QTest::newRow("small entries out of order or without CR LF") << Feed([](LogStore& s) {
        s.append("a");
        s.append(QByteArrayView());
        s.append("b\r\nc");
    }) << QByteArray("a\r\n\r\nb\r\nc\r\n");

    // The CR of a CR LF stands at the last byte of the first step.
    QByteArray straddling(Large, 'x');
    straddling[256 * 1024 - 1] = '\r';
    straddling[256 * 1024] = '\n';
    QTest::newRow("CR LF split between two steps miscounted")
        << Feed([straddling](LogStore& s) { s.append(straddling); }) << straddling + "\r\n";

    QByteArray zero = lines;
    zero[Large - 50] = '\0';
    QTest::newRow("zero byte late in a shared entry not cutting it")
        << Feed([zero](LogStore& s) { s.append(zero); }) << lines.left(Large - 50) + "\r\n";

    QTest::newRow("entry added while a shared one waits overtaking it")
        << Feed([lines](LogStore& s) {
               s.append(lines);
               s.append(QByteArrayView("next"));
               s.append(QByteArray("last"));
           })
        << lines + "\r\nnext\r\nlast\r\n";

    QTest::newRow("entry beginning with a zero byte adding a line") << Feed([lines](LogStore& s) {
        s.append(lines);
        s.append(QByteArray("\0x", 2));
        s.append("after");
    }) << lines + "\r\nafter\r\n";

    QTest::newRow("log added to itself read after it moved") << Feed([lines](LogStore& s) {
        s.append(lines);
        s.append(s.text());
    }) << lines + "\r\n" + lines + "\r\n\r\n";
}

// Whatever way entries come, once taken in the text is theirs, each ended by
// CR LF, and the lines are what a plain reading of that text gives.
void TestLogStore::endsWithTheEntriesAndTheirLines() {
    QFETCH(Feed, feed);
    QFETCH(QByteArray, expected);

    LogStore store;
    feed(store);
    QVERIFY(takeAllIn(store));
    QVERIFY(!store.isTakingIn());

    QCOMPARE(store.text().size(), expected.size());
    QVERIFY(store.text() == expected);
    const QByteArrayList plain = plainLines(expected);
    QCOMPARE(store.lineCount(), qint64(plain.size()));
    qint64 longest = 0;
    for (qint64 line = 0; line < store.lineCount(); ++line) {
        if (store.lineBytes(line) != plain[line])
            QFAIL(qPrintable(QStringLiteral("line %1 differs").arg(line)));
        longest = std::max<qint64>(longest, plain[line].size());
    }
    QCOMPARE(store.longestLineLength(), longest);
    QCOMPARE(store.indexedSize(), qint64(expected.size()));
}

// Reading a store through a const reference takes nothing in: the waiting
// entry is still waiting afterwards. text() then finishes the copy.
void TestLogStore::constReadersLeaveAWaitingEntryWaiting() {
    const QByteArray lines = textOfLines(4 * Large, 64);
    LogStore store;
    store.append("first");
    store.append(lines);
    store.takeIn(0); // one step: the first entry's line, nothing of the second
    QVERIFY(store.isTakingIn());

    const LogStore& reader = store;
    const qint64 copied = reader.copiedSize();
    const qint64 indexed = reader.indexedSize();
    const qint64 lineCount = reader.lineCount();
    QVERIFY(copied < lines.size());
    QCOMPARE(reader.mid(0, 7), QByteArray("first\r\n"));
    QCOMPARE(reader.lineBytes(0), QByteArray("first"));
    QCOMPARE(reader.lineOf(indexed), lineCount - 1);
    reader.longestLineLength();
    reader.indexedText();
    QCOMPARE(reader.copiedSize(), copied);
    QCOMPARE(reader.indexedSize(), indexed);
    QCOMPARE(reader.lineCount(), lineCount);
    QVERIFY(reader.isTakingIn());

    QCOMPARE(store.text().size(), 7 + lines.size() + 2);
    QVERIFY(takeAllIn(store));
    QCOMPARE(store.lineCount(), qint64(plainLines(store.text()).size()));
}

// Clearing in the middle of a waiting entry drops it: nothing of it comes
// back, and the next entry is the first line.
void TestLogStore::clearDropsWhatWaits() {
    LogStore store;
    store.append(textOfLines(4 * Large, 64));
    QVERIFY(store.isTakingIn());
    store.clear();
    QVERIFY(!store.isTakingIn());
    QVERIFY(store.isEmpty());

    store.append("after");
    QVERIFY(takeAllIn(store));
    QCOMPARE(store.text(), QByteArray("after\r\n"));
    QCOMPARE(store.lineCount(), qint64(2));
    QCOMPARE(store.longestLineLength(), qint64(5));
}

QTEST_GUILESS_MAIN(TestLogStore)
#include "tst_logstore.moc"

#include "console/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

// Records the key presses the log lets through to its parent.
class KeySink : public QWidget {
public:
    QList<QPair<int, Qt::KeyboardModifiers>> received;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        received.append({event->key(), event->modifiers()});
    }
};

// The size the log has in the program's window.
void showAtWindowSize(QWidget& widget) {
    widget.resize(592, 353);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
}

QPoint cellCenter(const LogView& view, qint64 line, qint64 column) {
    const QRect cell = view.cellRect(line, column);
    return QPoint(cell.left() + 1, cell.center().y());
}

// Lines as the log defines them, found the plain way: LF ends a line, a CR
// just before it belongs to the line end, the empty line after the last line
// end counts.
struct PlainLines {
    std::vector<qint64> starts{0};
    std::vector<qint64> ends;
    qint64 longest = 0;
};

PlainLines plainLines(const QByteArray& text) {
    PlainLines lines;
    for (qint64 at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) {
        const qint64 start = lines.starts.back();
        const qint64 end = at > start && text.at(at - 1) == '\r' ? at - 1 : at;
        lines.ends.push_back(end);
        lines.longest = std::max(lines.longest, end - start);
        lines.starts.push_back(at + 1);
    }
    lines.ends.push_back(text.size());
    lines.longest = std::max(lines.longest, text.size() - lines.starts.back());
    return lines;
}

// Runs the event loop until the log has taken in all it was given.
bool waitUntilIndexed(LogView& view) {
    if (!view.isIndexing())
        return true;
    QSignalSpy finished(&view, &LogView::indexingFinished);
    return finished.wait(60000) && !view.isIndexing();
}

QByteArray textOfLines(qsizetype size, qsizetype lineLength) {
    QByteArray line = QByteArray("0123456789abcdefghijklmnopqrstuvwxyz")
                          .repeated(lineLength / 36 + 1)
                          .left(lineLength - 2);
    line += "\r\n";
    return line.repeated(size / line.size()) + QByteArray(size % line.size(), 'z');
}

// An entry of a million lines, more than any machine takes in within the
// first few milliseconds; made once for all cases.
const QByteArray& hugeText() {
    static const QByteArray text = textOfLines(qsizetype(64) * 1024 * 1024, 64);
    return text;
}

bool hasInk(const QImage& image, const QRect& cell) {
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (qGreen(image.pixel(x, y)) > 128)
                return true;
    return false;
}

} // namespace

class TestLogView : public QObject {
    Q_OBJECT

private slots:
    void keepsEntryBytes_data();
    void keepsEntryBytes();
    void showsEveryByteInOneCell_data();
    void showsEveryByteInOneCell();
    void newEntryBringsViewToEnd_data();
    void newEntryBringsViewToEnd();
    void longLineReachableWithHorizontalBar();
    void copiesSelectionAsLatin1_data();
    void copiesSelectionAsLatin1();
    void passesFunctionKeysOn_data();
    void passesFunctionKeysOn();
    void clearLeavesFocusAndStartsAfresh();
    void contextMenuLeavesTheEventLoopRunning();
    void largeEntryLinesMatchPlainIndex_data();
    void largeEntryLinesMatchPlainIndex();
    void entryAddedWhileIndexingLandsAfter_data();
    void entryAddedWhileIndexingLandsAfter();
    void clearDuringIndexingEmptiesLog();
    void wholeTextSeenDuringIndexing_data();
    void wholeTextSeenDuringIndexing();
};

void TestLogView::keepsEntryBytes_data() {
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<qint64>("longest");

    QByteArray everyByte;
    for (int b = 1; b < 256; ++b)
        everyByte.append(char(b));

    QTest::newRow("empty entry dropped instead of adding an empty line")
        << QByteArrayList{"a", "", "b"} << QByteArray("a\r\n\r\nb\r\n")
        << QByteArrayList{"a", "", "b", ""} << qint64(1);
    QTest::newRow("CR LF inside or at the end not splitting lines")
        << QByteArrayList{"one\r\ntwo\r\n"} << QByteArray("one\r\ntwo\r\n\r\n")
        << QByteArrayList{"one", "two", "", ""} << qint64(3);
    QTest::newRow("text after a zero byte kept, or next entry glued to the cut one")
        << QByteArrayList{QByteArray("ab\0c", 4), "d"} << QByteArray("ab\r\nd\r\n")
        << QByteArrayList{"ab", "d", ""} << qint64(2);
    QTest::newRow("entry that begins with a zero byte still adding a line")
        << QByteArrayList{"x", QByteArray("\0y", 2), "z"} << QByteArray("x\r\nz\r\n")
        << QByteArrayList{"x", "z", ""} << qint64(1);
    QTest::newRow("bytes 1 to 255 recoded, dropped or reordered")
        << QByteArrayList{everyByte} << everyByte + "\r\n"
        << QByteArrayList{everyByte.left(9), everyByte.mid(10), ""} << qint64(245);
    QTest::newRow("lone CR and LF changed, or a CR before LF shown as text")
        << QByteArrayList{"a\rb\nc", "\r", "\n"} << QByteArray("a\rb\nc\r\n\r\r\n\n\r\n")
        << QByteArrayList{"a\rb", "c", "\r", "", "", ""} << qint64(3);
}

// The log's text is the entries' bytes as given, each ended by CR LF, and it
// shows as lines split at CR LF or LF; an earlier clear() leaves no trace.
void TestLogView::keepsEntryBytes() {
    QFETCH(QByteArrayList, entries);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArrayList, lines);
    QFETCH(qint64, longest);

    LogView view;
    view.addEntry("text from before the clear that is longer than any line");
    view.clear();
    for (const QByteArray& entry : entries)
        view.addEntry(entry);

    QCOMPARE(view.bytes(), expected);
    QByteArrayList shown;
    for (qint64 line = 0; line < view.lineCount(); ++line)
        shown.append(view.lineBytes(line));
    QCOMPARE(shown, lines);
    QCOMPARE(view.longestLineLength(), longest);
}

void TestLogView::showsEveryByteInOneCell_data() {
    QTest::addColumn<QByteArray>("byte");
    QTest::addColumn<bool>("ink");

    QTest::newRow("letter not drawn") << QByteArray("W") << true;
    QTest::newRow("tab not shown as one blank cell") << QByteArray("\t") << false;
    QTest::newRow("control byte invisible or wider than a cell") << QByteArray("\x01") << true;
    QTest::newRow("lone CR invisible or breaking the line") << QByteArray("\r") << true;
    QTest::newRow("DEL invisible") << QByteArray("\x7f") << true;
    QTest::newRow("C1 control byte invisible") << QByteArray("\x85") << true;
    QTest::newRow("soft hyphen shaped away") << QByteArray("\xad") << true;
    QTest::newRow("Latin-1 letter not drawn") << QByteArray("\xe9") << true;
}

// Columns are byte offsets: a byte between two brackets must fill exactly the
// middle cell, so the closing bracket lands in the third.
void TestLogView::showsEveryByteInOneCell() {
    QFETCH(QByteArray, byte);
    QFETCH(bool, ink);

    LogView view;
    showAtWindowSize(view);
    view.addEntry("[" + byte + "]");
    QCOMPARE(view.lineCount(), qint64(2));

    const QImage image = view.viewport()->grab().toImage();
    QVERIFY(hasInk(image, view.cellRect(0, 0)));
    QCOMPARE(hasInk(image, view.cellRect(0, 1)), ink);
    QVERIFY(hasInk(image, view.cellRect(0, 2)));
    QVERIFY(!hasInk(image, view.cellRect(0, 3)));
}

void TestLogView::newEntryBringsViewToEnd_data() {
    QTest::addColumn<QString>("gesture");
    QTest::newRow("user scrolled up") << "scroll up";
    QTest::newRow("user dragged a selection at the top") << "drag";
    QTest::newRow("user selected with keys and scrolled sideways") << "keys";
}

// Whatever the user did, the next entry shows at the bottom of the view, the
// selection is gone and the caret waits after it; the view does not move
// sideways.
void TestLogView::newEntryBringsViewToEnd() {
    QFETCH(QString, gesture);

    LogView view;
    showAtWindowSize(view);
    view.setFocus();
    for (int i = 0; i < 300; ++i)
        view.addEntry(QByteArray::number(i).leftJustified(200, '.'));
    QVERIFY(view.isScrolledToEnd());

    if (gesture == "scroll up") {
        view.verticalScrollBar()->setValue(5);
        QVERIFY(!view.isScrolledToEnd());
    } else if (gesture == "drag") {
        view.verticalScrollBar()->setValue(0);
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, cellCenter(view, 1, 2));
        QTest::mouseMove(view.viewport(), cellCenter(view, 4, 7));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, cellCenter(view, 4, 7));
        QCOMPARE(view.selectedBytes().size(), 3 * 202 + 5);
    } else {
        QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
        view.horizontalScrollBar()->setValue(40);
        QVERIFY(view.hasSelection());
    }
    const int sideways = view.horizontalScrollBar()->value();

    QSignalSpy painted(&view, &LogView::painted);
    view.addEntry("newest");

    QVERIFY(view.isScrolledToEnd());
    QCOMPARE(view.lineBytes(view.lineCount() - 2), QByteArray("newest"));
    QVERIFY(!view.hasSelection());
    QCOMPARE(view.caretPosition(), qint64(view.bytes().size()));
    QCOMPARE(view.horizontalScrollBar()->value(), sideways);

    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!painted.isEmpty());
    QCOMPARE(painted.last().at(0).value<qint64>(), view.lineCount() - 1);
}

// No wrapping: a line far wider than the view stays one line, and at the
// horizontal bar's maximum its last character is drawn inside the viewport.
void TestLogView::longLineReachableWithHorizontalBar() {
    LogView view;
    showAtWindowSize(view);
    const QByteArray wide = QByteArray(5000, 'x') + "W";
    view.addEntry("short");
    view.addEntry(wide);
    QCOMPARE(view.lineCount(), qint64(3));

    QScrollBar* bar = view.horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());

    const qint64 lastColumn = wide.size() - 1;
    const QRect lastCell = view.cellRect(1, lastColumn);
    QVERIFY(view.viewport()->rect().contains(lastCell));
    QCOMPARE(view.positionAt(lastCell.center() + QPoint(3 * lastCell.width(), 0)),
             qint64(7 + wide.size()));

    const QImage image = view.viewport()->grab().toImage();
    QVERIFY(hasInk(image, lastCell));
    QVERIFY(!hasInk(image, view.cellRect(1, lastColumn + 1)));
}

void TestLogView::copiesSelectionAsLatin1_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QByteArray>("expected");

    // The log is "alpha \xE9\xFF\x80\r\nbeta\r\ngamma\r\n".
    QTest::newRow("Ctrl+A missing a byte or the last line end")
        << "ctrl+a" << QByteArray("alpha \xe9\xff\x80\r\nbeta\r\ngamma\r\n");
    QTest::newRow("Shift+Right over high bytes recoding them")
        << "shift+right" << QByteArray("\xe9\xff\x80");
    QTest::newRow("Shift+Down leaving out the line end")
        << "shift+down" << QByteArray("alpha \xe9\xff\x80\r\n");
    QTest::newRow("Shift+Left stopping between CR and LF") << "shift+left" << QByteArray("\r\n");
    QTest::newRow("Shift+End reaching into the line end") << "shift+end" << QByteArray("eta");
    QTest::newRow("mouse drag across lines off by a column")
        << "drag" << QByteArray("\xe9\xff\x80\r\nbe");
    QTest::newRow("shift-click not extending from the caret")
        << "shift-click" << QByteArray("beta\r\ngam");
}

// The selected bytes reach the clipboard one character per byte (Latin-1),
// by Ctrl+C, whichever way they were selected.
void TestLogView::copiesSelectionAsLatin1() {
    QFETCH(QString, gesture);
    QFETCH(QByteArray, expected);

    LogView view;
    showAtWindowSize(view);
    view.addEntry("alpha \xe9\xff\x80");
    view.addEntry("beta");
    view.addEntry("gamma");

    const auto keys = [&view](std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> ks) {
        for (const auto& [key, mods] : ks)
            QTest::keyClick(&view, key, mods);
    };
    const Qt::KeyboardModifiers none;
    if (gesture == "ctrl+a") {
        keys({{Qt::Key_A, Qt::ControlModifier}});
    } else if (gesture == "shift+right") {
        keys({{Qt::Key_Home, Qt::ControlModifier}});
        for (int i = 0; i < 6; ++i)
            keys({{Qt::Key_Right, none}});
        for (int i = 0; i < 3; ++i)
            keys({{Qt::Key_Right, Qt::ShiftModifier}});
    } else if (gesture == "shift+down") {
        keys({{Qt::Key_Home, Qt::ControlModifier}, {Qt::Key_Down, Qt::ShiftModifier}});
    } else if (gesture == "shift+left") {
        keys({{Qt::Key_Home, Qt::ControlModifier},
              {Qt::Key_Down, none},
              {Qt::Key_Left, Qt::ShiftModifier}});
    } else if (gesture == "shift+end") {
        keys({{Qt::Key_Home, Qt::ControlModifier},
              {Qt::Key_Down, none},
              {Qt::Key_Right, none},
              {Qt::Key_End, Qt::ShiftModifier}});
    } else if (gesture == "drag") {
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, cellCenter(view, 0, 6));
        QTest::mouseMove(view.viewport(), cellCenter(view, 1, 2));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, cellCenter(view, 1, 2));
    } else if (gesture == "shift-click") {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cellCenter(view, 1, 0));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          cellCenter(view, 2, 3));
    }

    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(view.selectedBytes(), expected);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(expected));
}

void TestLogView::passesFunctionKeysOn_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    QTest::newRow("F1") << int(Qt::Key_F1) << Qt::KeyboardModifiers();
    QTest::newRow("Shift+F2") << int(Qt::Key_F2) << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Ctrl+F3") << int(Qt::Key_F3) << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Alt+F4") << int(Qt::Key_F4) << Qt::KeyboardModifiers(Qt::AltModifier);
    QTest::newRow("F5") << int(Qt::Key_F5) << Qt::KeyboardModifiers();
    QTest::newRow("Ctrl+Shift+F6") << int(Qt::Key_F6) << (Qt::ControlModifier | Qt::ShiftModifier);
}

// The window acts on function keys through keyDown; the log itself must
// neither act on them nor keep them from its parent.
void TestLogView::passesFunctionKeysOn() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);

    KeySink parent;
    auto* view = new LogView(&parent);
    view->addEntry("first");
    view->addEntry("second");
    view->setSelection(2, 9);
    QSignalSpy keyDown(view, &LogView::keyDown);

    // Sent as one press, as the platform delivers it, with no separate
    // presses of the modifier keys.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(view, &press);

    QCOMPARE(keyDown.size(), 1);
    QCOMPARE(keyDown.at(0).at(0).toInt(), key);
    QCOMPARE(keyDown.at(0).at(1).value<Qt::KeyboardModifiers>(), modifiers);
    QCOMPARE(parent.received.size(), 1);
    QCOMPARE(parent.received.at(0).first, key);
    QCOMPARE(parent.received.at(0).second, modifiers);
    QCOMPARE(view->selectedBytes(), QByteArray("rst\r\nse"));
    QCOMPARE(view->bytes(), QByteArray("first\r\nsecond\r\n"));
}

// Emptying the log is not an entry: the focus stays where the user put it,
// and the next entry is the first line.
void TestLogView::clearLeavesFocusAndStartsAfresh() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* view = new LogView(&window);
    layout->addWidget(edit);
    layout->addWidget(view);
    showAtWindowSize(window);
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    for (int i = 0; i < 100; ++i)
        view->addEntry("line " + QByteArray::number(i));
    view->selectAll();
    edit->setFocus();
    QVERIFY(edit->hasFocus());

    view->clear();
    QVERIFY(edit->hasFocus());
    QVERIFY(view->bytes().isEmpty());
    QVERIFY(!view->hasSelection());
    QCOMPARE(view->lineCount(), qint64(1));

    view->addEntry("after");
    QCOMPARE(view->lineBytes(0), QByteArray("after"));
    QCOMPARE(view->bytes(), QByteArray("after\r\n"));
}

// The context menu opens and returns at once: a run may end, or the window
// close, while it is open. Its "Select All" still acts on the log.
void TestLogView::contextMenuLeavesTheEventLoopRunning() {
    LogView view;
    showAtWindowSize(view);
    view.addEntry("alpha");
    view.addEntry("beta");

    bool returned = false;
    bool loopRanInside = false;
    // Runs inside the menu's own event loop if it has one, and closes it.
    QTimer::singleShot(0, &view, [&] {
        if (returned)
            return;
        loopRanInside = true;
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    const QPoint at = cellCenter(view, 0, 1);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &event);
    returned = true;
    QVERIFY(!loopRanInside);

    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction* all = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == LogView::tr("Select &All"))
            all = action;
    QVERIFY(all);
    all->trigger();
    menu->close();
    QCOMPARE(view.selectedBytes(), QByteArray("alpha\r\nbeta\r\n"));
}

void TestLogView::largeEntryLinesMatchPlainIndex_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("asArray");
    QTest::addColumn<qsizetype>("kept"); // bytes of the entry the log keeps

    const qsizetype size = qsizetype(24) * 1024 * 1024;
    const QByteArray lines = textOfLines(size, 64);
    const QByteArray oneLine = QByteArray(size, 'x');
    // The first CR stands at the last byte of a 256 KiB step.
    const QByteArray straddling = textOfLines(size, 256 * 1024 + 1);
    QByteArray loneCrs = oneLine;
    for (qsizetype at = 256 * 1024 - 1; at < loneCrs.size(); at += 256 * 1024)
        loneCrs[at] = '\r';
    QByteArray zeroAfterCr = oneLine;
    zeroAfterCr[256 * 1024 - 1] = '\r';
    zeroAfterCr[256 * 1024] = '\0';
    QByteArray zeroInside = lines;
    zeroInside[20 * 1024 * 1024 + 5] = '\0';

    QTest::newRow("lines of 64 bytes miscounted when shared") << lines << true << lines.size();
    QTest::newRow("lines of 64 bytes miscounted when copied") << lines << false << lines.size();
    QTest::newRow("one long line cut or its length wrong") << oneLine << true << oneLine.size();
    QTest::newRow("CR LF split between two steps when shared")
        << straddling << true << straddling.size();
    QTest::newRow("CR LF split between two steps when copied")
        << straddling << false << straddling.size();
    QTest::newRow("lone CRs at steps' ends, the last before the line end, miscounted")
        << loneCrs << true << loneCrs.size();
    QTest::newRow("zero byte after a CR at a step's end not cutting the entry")
        << zeroAfterCr << true << qsizetype(256 * 1024);
    QTest::newRow("zero byte deep inside not cutting the entry")
        << zeroInside << true << qsizetype(20 * 1024 * 1024 + 5);
}

// Once the event loop has taken a large entry in, its text and lines are
// exactly what a plain index of the whole text gives, between the entries
// before and after it.
void TestLogView::largeEntryLinesMatchPlainIndex() {
    QFETCH(QByteArray, entry);
    QFETCH(bool, asArray);
    QFETCH(qsizetype, kept);

    LogView view;
    view.addEntry("before");
    if (asArray)
        view.addEntry(entry);
    else
        view.addEntry(QByteArrayView(entry));
    view.addEntry("after");
    QVERIFY(waitUntilIndexed(view));

    const QByteArray expected = "before\r\n" + entry.left(kept) + "\r\nafter\r\n";
    QCOMPARE(view.bytes().size(), expected.size());
    QVERIFY(view.bytes() == expected);

    const PlainLines plain = plainLines(expected);
    QCOMPARE(view.lineCount(), qint64(plain.starts.size()));
    QCOMPARE(view.longestLineLength(), plain.longest);
    for (qint64 line = 0; line < view.lineCount(); ++line) {
        const QByteArray shown = view.lineBytes(line);
        const qint64 start = plain.starts[size_t(line)];
        const qint64 length = plain.ends[size_t(line)] - start;
        if (shown.size() != length ||
            std::memcmp(shown.constData(), expected.constData() + start, size_t(length)) != 0)
            QFAIL(qPrintable(QStringLiteral("line %1 differs").arg(line)));
    }
    QCOMPARE(view.caretPosition(), qint64(expected.size()));
}

void TestLogView::entryAddedWhileIndexingLandsAfter_data() {
    QTest::addColumn<QByteArray>("next");
    QTest::addColumn<bool>("asArray");

    QTest::newRow("small entry overtaking the large one") << QByteArray("next") << false;
    QTest::newRow("small array overtaking the large one") << QByteArray("next") << true;
    QTest::newRow("empty entry lost") << QByteArray() << false;
    QTest::newRow("second large entry overtaking or mixed in")
        << textOfLines(8 * 1024 * 1024, 100).replace('0', 'N') << true;
}

// An entry added while a huge one is still being taken in comes after it,
// and the view ends at its lines.
void TestLogView::entryAddedWhileIndexingLandsAfter() {
    QFETCH(QByteArray, next);
    QFETCH(bool, asArray);

    LogView view;
    showAtWindowSize(view);
    QSignalSpy painted(&view, &LogView::painted);
    const QByteArray& huge = hugeText();
    view.addEntry(huge);
    QVERIFY(view.isIndexing());
    if (asArray)
        view.addEntry(next);
    else
        view.addEntry(QByteArrayView(next));
    view.addEntry("last");
    QVERIFY(waitUntilIndexed(view));

    const QByteArray& text = view.bytes();
    QCOMPARE(text.size(), huge.size() + next.size() + 10);
    QVERIFY(text.startsWith(huge));
    QCOMPARE(text.mid(huge.size()), "\r\n" + next + "\r\nlast\r\n");
    QCOMPARE(view.lineCount(), qint64(plainLines(text).starts.size()));
    QCOMPARE(view.lineBytes(view.lineCount() - 2), QByteArray("last"));
    QCOMPARE(view.caretPosition(), qint64(text.size()));

    QVERIFY(view.isScrolledToEnd());
    QTRY_VERIFY(!painted.isEmpty() && painted.last().at(0).value<qint64>() == view.lineCount() - 1);
}

// Clearing in the middle of a huge entry drops the rest of it too: nothing
// of it comes back later, and the next entry is the first line.
void TestLogView::clearDuringIndexingEmptiesLog() {
    LogView view;
    QSignalSpy finished(&view, &LogView::indexingFinished);
    view.addEntry(hugeText());
    QVERIFY(view.isIndexing());

    view.clear();
    QVERIFY(!view.isIndexing());
    QVERIFY(view.bytes().isEmpty());
    QCOMPARE(view.lineCount(), qint64(1));

    view.addEntry("after");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(view.bytes(), QByteArray("after\r\n"));
    QCOMPARE(view.lineCount(), qint64(2));
    QCOMPARE(view.lineBytes(0), QByteArray("after"));
    QCOMPARE(view.longestLineLength(), qint64(5));
    QVERIFY(finished.isEmpty());
}

void TestLogView::wholeTextSeenDuringIndexing_data() {
    QTest::addColumn<QString>("reader");
    QTest::newRow("bytes() short of the part not taken in yet") << "bytes";
    QTest::newRow("select all stopping at the known lines") << "select all";
    QTest::newRow("copy leaving out the part not taken in yet") << "copy";
}

// Whatever reads the log's bytes gets the whole text at once, even while its
// lines are still being found; the lines come out right afterwards.
void TestLogView::wholeTextSeenDuringIndexing() {
    QFETCH(QString, reader);

    LogView view;
    view.addEntry("first");
    const QByteArray& huge = hugeText();
    view.addEntry(huge);
    view.addEntry("last");
    QVERIFY(view.isIndexing());
    const QByteArray expected = "first\r\n" + huge + "\r\nlast\r\n";

    if (reader == "bytes") {
        QCOMPARE(view.bytes().size(), expected.size());
        QVERIFY(view.bytes() == expected);
    } else if (reader == "select all") {
        view.selectAll();
        QCOMPARE(view.selectedBytes().size(), expected.size());
        QVERIFY(view.selectedBytes() == expected);
    } else {
        view.selectAll();
        view.copy();
        const QString copied = QGuiApplication::clipboard()->text();
        QCOMPARE(copied.size(), expected.size());
        QCOMPARE(copied.right(20), QString::fromLatin1(expected.right(20)));
        QCOMPARE(copied.left(20), QString::fromLatin1(expected.left(20)));
    }

    QVERIFY(waitUntilIndexed(view));
    QVERIFY(view.bytes() == expected);
    QCOMPARE(view.lineCount(), qint64(plainLines(expected).starts.size()));
    QCOMPARE(view.lineBytes(view.lineCount() - 2), QByteArray("last"));
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"

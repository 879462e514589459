/*
 * Tests the HTTP response reader as the client drives it: a HeadReader collects the status line
 * and header lines, bodyFraming picks from that head how the body ends, and a BodyReader moves
 * body bytes into a BodySink that keeps or only counts them up to a limit. The helper play follows
 * the client's order. It feeds the head first, then builds the BodyReader from the finished head,
 * hands it the bytes left in the piece that ended the head, and calls finish at close when the
 * body has not ended itself. The table test replays each answer in many splits and compares every
 * result with one expected Played. The other tests check the block set aside for an announced
 * Content-Length, and how field values are found by name.
 */
#include "runner/ResponseParser.h"

#include <QList>
#include <QTest>

#include <cstring>
#include <limits>
#include <optional>

using Lines = QList<QByteArray>;
using runner::BodyFraming;
using runner::ParseStatus;

// What reading one whole answer gave, as a client would see it.
struct Played {
    // Read means the head was complete and the body ended or was closed without error; HeadFails
    // covers a head error and a close before the head ended; BodyFails means the body reader gave
    // Error, while feeding or at finish.
    enum Outcome { Read, HeadFails, BodyFails };
    Outcome outcome = Read;
    // Several rows expect -1 here for a status line whose number could not be read while the head
    // itself was still accepted.
    int status = -1;        // not compared when the head fails
    Lines lines;            // not compared when the head fails
    // Holds a BodyFraming::Kind as an int; it stays -1 until play sets it.
    int framing = -1;       // not compared when the head fails
    QByteArray body;        // only compared when the answer was read
    qint64 received = 0;    // only compared when the answer was read
    bool overLimit = false; // only compared when the answer was read
    // Counted back from the end of the answer: "Content-Length: 3" followed by "abcd" leaves 1.
    qsizetype unread = 0;   // bytes after the body that the reader left
};
// Lets QTest columns and QFETCH carry Played values.
Q_DECLARE_METATYPE(Played)

// Every answer of the table is read whole, a byte at a time, in pieces of a
// few sizes and, when short, cut in two at every point; each way must give
// the same result, and the expected one.
class TestResponseParser : public QObject {
    Q_OBJECT

private slots:
    void readsAnswersAlikeInAnyPieces_data();
    void readsAnswersAlikeInAnyPieces();
    void announcedBodyFillsOneBlockThatNeverMoves();
    void roomOfAnAnnouncedLengthThatNeverCameIsGivenBack();
    void announcedLengthIsHeldToTheRealLimit_data();
    void announcedLengthIsHeldToTheRealLimit();
    void fieldValuesOfAName_data();
    void fieldValuesOfAName();
};

namespace {

// Compares only what the outcome makes meaningful: a failed head ends the comparison after the
// outcome, a failed body after status, lines and framing.
bool operator==(const Played& a, const Played& b) {
    if (a.outcome != b.outcome)
        return false;
    if (a.outcome == Played::HeadFails)
        return true;
    if (a.status != b.status || a.lines != b.lines || a.framing != b.framing)
        return false;
    if (a.outcome == Played::BodyFails)
        return true;
    return a.body == b.body && a.received == b.received && a.overLimit == b.overLimit &&
           a.unread == b.unread;
}

// Percent-encodes the first 60 bytes but leaves blanks and some punctuation as they are, so NULs
// and CRs print readably; a 100-byte body shows 60 bytes and then "...(100)".
QByteArray shortened(const QByteArray& bytes) {
    const QByteArray shown = bytes.left(60).toPercentEncoding(" :;/.,=");
    return bytes.size() > 60 ? shown + "...(" + QByteArray::number(bytes.size()) + ")" : shown;
}

// Builds the one-line text of a Played for the failure message.
QByteArray describe(const Played& played) {
    // Indexed by Played::Outcome, so the order must match the enum.
    static const char* const outcomes[] = {"read", "head fails", "body fails"};
    QByteArray text = outcomes[played.outcome];
    text += " status " + QByteArray::number(played.status) + ", " +
            QByteArray::number(played.lines.size()) + " lines";
    // At most three lines are shown, so that heads of a thousand lines do not flood the message.
    for (qsizetype i = 0; i < qMin<qsizetype>(played.lines.size(), 3); ++i)
        text += " [" + shortened(played.lines[i]) + "]";
    text += ", framing " + QByteArray::number(played.framing) + ", body [" +
            shortened(played.body) + "], received " + QByteArray::number(played.received) +
            (played.overLimit ? ", over limit" : "") + ", unread " +
            QByteArray::number(played.unread);
    return text;
}

// Reads `answer` the way the client does, in pieces that end where
// `pieceEnd(at)` says, and closes the connection after the last byte unless
// the body ended first. With `inPlace`, body bytes go into the room the
// reader offers wherever it offers one, as the client's socket reads do.
template <typename PieceEnd>
Played play(const QByteArray& answer, qint64 limit, bool discard, PieceEnd pieceEnd,
            bool inPlace = false) {
    // Reading order and the counts are the client's; only the resulting state of the head, the
    // framing and the sink is returned.
    Played played;
    runner::HeadReader heads;
    runner::BodySink sink(limit, discard);
    // Empty until the head is done, because the reader needs the framing that the head decides.
    std::optional<runner::BodyReader> body;
    bool ended = false;
    qsizetype at = 0;
    // The loop stops once the body reports Done; anything after that point stays in the answer and
    // is counted as unread.
    while (at < answer.size() && !ended) {
        // pieceEnd may point past the end of the answer, so the end is clamped.
        const qsizetype end = qMin(answer.size(), pieceEnd(at));
        QByteArrayView piece = QByteArrayView(answer).sliced(at, end - at);
        // at moves on before the piece is handled, so the in-place path can step it back by the
        // bytes it did not take.
        at = end;
        if (!body) {
            // result.consumed tells how many bytes of this piece belonged to the head.
            const runner::ParseResult result = heads.feed(piece);
            if (result.status == ParseStatus::Error)
                return {Played::HeadFails};
            // The head is not complete yet; the whole piece was taken into it.
            if (result.status == ParseStatus::NeedMore)
                continue;
            // The reader writes into sink, which is read at the end for the body, the count and
            // the over-limit flag.
            body.emplace(runner::bodyFraming(heads.head()), sink);
            // Bytes after the head in the same piece are the first body bytes; there may be none.
            piece = piece.sliced(result.consumed);
        }
        if (inPlace && !piece.isEmpty()) {
            // Asks for room for the whole piece; a null room.at means the reader offers none this
            // time, and the piece goes through feed instead.
            const runner::BodyRoom room = body->room(piece.size());
            if (room.at) {
                // The room offered may be smaller than the piece asked for.
                const qsizetype n = qMin(room.size, piece.size());
                std::memcpy(room.at, piece.data(), size_t(n));
                const runner::ParseResult result = body->commitRoom(n);
                // What the room did not take is read again with the next piece.
                at -= piece.size() - n;
                if (result.status == ParseStatus::Done) {
                    ended = true;
                    // at has already stepped back past the untaken bytes, so everything from at
                    // onward counts as unread.
                    played.unread = answer.size() - at;
                }
                // Even without Done, the loop goes on; the bytes that were not taken come back at
                // the start of the next piece.
                continue;
            }
        }
        const runner::ParseResult result = body->feed(piece);
        if (result.status == ParseStatus::Done) {
            ended = true;
            // Bytes after this piece plus the bytes of this piece that the reader left:
            // "Content-Length: 3" and "abcd" read whole give 0 + 4 - 3 = 1.
            played.unread = answer.size() - at + piece.size() - result.consumed;
        }
        // A body error is final; the head fields are still filled in below, and the comparison
        // checks them.
        if (result.status == ParseStatus::Error)
            played.outcome = Played::BodyFails;
        if (result.status == ParseStatus::Error)
            break;
    }
    // The head never ended, so heads.finish decides at close; the rows that close inside the head
    // expect HeadFails here.
    if (!body)
        return {heads.finish() == ParseStatus::Done ? Played::Read : Played::HeadFails};
    // finish runs only when the body did not end itself, so the close decides: an until-close body
    // ends cleanly, a chunked body cut short fails.
    if (!ended && played.outcome == Played::Read && body->finish() == ParseStatus::Error)
        played.outcome = Played::BodyFails;
    played.status = heads.head().status;
    played.lines = heads.head().lines;
    played.framing = runner::bodyFraming(heads.head()).kind;
    played.body = sink.bytes();
    played.received = sink.received();
    played.overLimit = sink.overLimit();
    return played;
}

// Expected result of an answer read to the end: received equals the body's size, and nothing is
// over the limit.
Played read(int status, const Lines& lines, BodyFraming::Kind framing, const QByteArray& body,
            qsizetype unread = 0) {
    Played played;
    played.status = status;
    played.lines = lines;
    played.framing = framing;
    played.body = body;
    played.received = body.size();
    played.unread = unread;
    return played;
}

// Only the outcome is compared for a failed head.
Played headFails() {
    return {Played::HeadFails};
}

// The body, the count and the unread bytes are not compared after a body failure, so they are left
// empty.
Played bodyFails(int status, const Lines& lines, BodyFraming::Kind framing) {
    Played played = read(status, lines, framing, {});
    played.outcome = Played::BodyFails;
    return played;
}

// The first `limit` bytes kept, one more taken to learn the sink is over.
Played overLimit(Played played, qint64 limit, qsizetype unread) {
    played.body.truncate(limit);
    played.received = limit + 1;
    played.overLimit = true;
    played.unread = unread;
    return played;
}

// The bytes of a head as sent, and the header lines the reader is expected to keep from them.
struct Head {
    QByteArray bytes;
    Lines lines;
};

// A 200 head of `lineCount` header lines and exactly `size` bytes, status
// line and empty line included.
Head headOfSize(qsizetype lineCount, qsizetype size) {
    const QByteArray statusLine = "HTTP/1.1 200 OK";
    // Bytes left for the header lines with their CRLFs: a size of 40 leaves 40 - 17 - 2 = 21.
    qsizetype rest = size - (statusLine.size() + 2) - 2;
    Head head;
    head.bytes = statusLine + "\r\n";
    for (qsizetype i = 0; i < lineCount; ++i) {
        // Each line takes an even share of what is left and the last takes the remainder, so the
        // sizes add up exactly.
        const qsizetype lineSize = i + 1 < lineCount ? rest / (lineCount - i) : rest;
        // lineSize counts "X-Fill: " (8 bytes) and the CRLF (2), hence the 10; a lineSize of 21
        // gives 11 'f's.
        const QByteArray line = "X-Fill: " + QByteArray(lineSize - 10, 'f');
        head.lines.append(line);
        head.bytes += line + "\r\n";
        rest -= lineSize;
    }
    head.bytes += "\r\n";
    // Checks the arithmetic above against the size asked for.
    Q_ASSERT(head.bytes.size() == size);
    return head;
}

// A string literal would end at the NUL, so the NUL is added as a one-byte array.
QByteArray nul(const char* before, const char* after) {
    return before + QByteArray(1, '\0') + after;
}

} // namespace

void TestResponseParser::readsAnswersAlikeInAnyPieces_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("discard");
    QTest::addColumn<Played>("expected");

    // The client's default limits, so the limit rows sit exactly on the real edges.
    const qint64 bodyMax = runner::HttpLimits{}.bodyMax;
    const qsizetype lineMax = runner::HttpLimits{}.lineMax;
    const qsizetype blockMax = runner::HttpLimits{}.headerBlockMax;
    const qsizetype linesMax = runner::HttpLimits{}.headerLinesMax;
    // A limit below zero selects the default body limit; discard makes the sink count bytes
    // without keeping them.
    const auto row = [&](const char* name, const QByteArray& answer, const Played& expected,
                         qint64 limit = -1, bool discard = false) {
        QTest::newRow(name) << answer << (limit < 0 ? bodyMax : limit) << discard << expected;
    };
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const Lines chunkedLines{"Transfer-Encoding: chunked"};

    // Line ends and the lines kept.
    row("CR LF lines", ok + "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
        read(200, {"Content-Type: text/plain", "Content-Length: 5"}, BodyFraming::Length, "hello"));
    row("bare LF lines", "HTTP/1.1 200 OK\nContent-Type: text/plain\nContent-Length: 5\n\nhello",
        read(200, {"Content-Type: text/plain", "Content-Length: 5"}, BodyFraming::Length, "hello"));
    // Continuation lines stay separate lines here; fields joins them, as the last test shows.
    row("continuation lines kept as lines of their own",
        ok + "X-Long: a\r\n  b\r\n\tc\r\nContent-Length: 2\r\n\r\nhi",
        read(200, {"X-Long: a", "  b", "\tc", "Content-Length: 2"}, BodyFraming::Length, "hi"));
    // chunked is found even when it is on a continuation line of Transfer-Encoding.
    row("chunked named on a continuation line",
        ok + "Transfer-Encoding: gzip,\r\n chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        read(200, {"Transfer-Encoding: gzip,", " chunked"}, BodyFraming::Chunked, "hello"));
    row("NUL inside a header line", ok + nul("X-Nul: a", "b\r\n") + "\r\n",
        read(200, {nul("X-Nul: a", "b")}, BodyFraming::UntilClose, ""));
    // A CR not followed by LF is kept inside the line, including two in a row before the real line
    // end.
    row("lone CR inside a header line is no line end",
        ok + "X-A: a\rb\r\nX-B: c\r\r\nX-C: \r\r\r\n\r\n",
        read(200, {"X-A: a\rb", "X-B: c\r", "X-C: \r\r"}, BodyFraming::UntilClose, ""));
    row("no header lines", ok + "\r\nbody", read(200, {}, BodyFraming::UntilClose, "body"));

    // Status lines and answers passed over.
    row("100 then 200", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok",
        read(200, {"Content-Length: 2"}, BodyFraming::Length, "ok"));
    row("two 100s with header lines then 200",
        "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 100 Again\nX-B: 2\n\n" + ok +
            "X-C: 3\r\n\r\nrest",
        read(200, {"X-C: 3"}, BodyFraming::UntilClose, "rest"));
    // The 100 answer is passed over, and the close comes before a final head, so the head fails.
    row("closed after a 100", "HTTP/1.1 100 Continue\r\n\r\n", headFails());
    // No body is read after a 101; the 4 bytes of "rest" are left unread.
    row("101 is not passed over", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nrest",
        read(101, {"Upgrade: x"}, BodyFraming::None, "", 4));
    row("status without a reason", "HTTP/1.1 404\r\nContent-Length: 1\r\n\r\nx",
        read(404, {"Content-Length: 1"}, BodyFraming::Length, "x"));
    // An unreadable status gives -1, but the head is still read and the body runs until close.
    row("status line without a number", "HTTP/1.1 OK\r\n\r\nbody",
        read(-1, {}, BodyFraming::UntilClose, "body"));
    row("status line without a space", "HTTP/1.1\r\n\r\nbody",
        read(-1, {}, BodyFraming::UntilClose, "body"));
    row("status digits run into letters", "HTTP/1.1 200OK\r\n\r\n",
        read(-1, {}, BodyFraming::UntilClose, ""));
    row("100-digit status", "HTTP/1.1 " + QByteArray(100, '9') + " Big\r\n\r\nbody",
        read(-1, {}, BodyFraming::UntilClose, "body"));
    // The largest int is still read as a status, while one more gives -1.
    row("largest int status", "HTTP/1.1 2147483647 Big\r\n\r\n",
        read(2147483647, {}, BodyFraming::UntilClose, ""));
    row("status one past int", "HTTP/1.1 2147483648 Big\r\n\r\n",
        read(-1, {}, BodyFraming::UntilClose, ""));
    row("empty status line", "\r\n\r\nbody", read(-1, {}, BodyFraming::UntilClose, "body"));
    row("closed before anything", "", headFails());
    row("closed inside the status line", "HTTP/1.1 2", headFails());
    row("closed right after the status line", ok, headFails());
    row("closed inside the header block", ok + "Content-Length: 5\r\n", headFails());

    // Line limits.
    const QByteArray longest = "X: " + QByteArray(lineMax - 3, 'x');
    row("header line at the limit", ok + longest + "\r\n\r\n",
        read(200, {longest}, BodyFraming::UntilClose, ""));
    row("header line at the limit with a bare LF", ok + longest + "\n\n",
        read(200, {longest}, BodyFraming::UntilClose, ""));
    row("header line one past the limit", ok + longest + "y\r\n\r\n", headFails());
    // The lone CR belongs to the line, so the line is one byte past the limit.
    row("header line at the limit plus a lone CR", ok + longest + "\r\r\n\r\n", headFails());
    row("header line that never ends", ok + "X: " + QByteArray(3 * lineMax, 'x'), headFails());
    // "HTTP/1.1 200 " is 13 bytes, so the status line is exactly lineMax bytes.
    const QByteArray longestStatus = "HTTP/1.1 200 " + QByteArray(lineMax - 13, 'k');
    row("status line at the limit", longestStatus + "\r\n\r\n",
        read(200, {}, BodyFraming::UntilClose, ""));
    row("status line one past the limit", longestStatus + "k\r\n\r\n", headFails());

    // Head limits. Read a byte at a time, these heads also show that
    // collecting a head stays linear in its size.
    const Head fullest = headOfSize(linesMax, blockMax);
    row("head at the block limit", fullest.bytes + "body",
        read(200, fullest.lines, BodyFraming::UntilClose, "body"));
    row("head one byte over the block limit", headOfSize(linesMax, blockMax + 1).bytes + "body",
        headFails());
    // 19 bytes are the status line and the blank line; each 12-byte line is "X-Fill: ", two 'f's
    // and CRLF, so only the count of lines is at its limit.
    const Head most = headOfSize(linesMax, 19 + linesMax * 12);
    row("1000 header lines", most.bytes, read(200, most.lines, BodyFraming::UntilClose, ""));
    row("1001 header lines", headOfSize(linesMax + 1, 19 + (linesMax + 1) * 12).bytes, headFails());
    // Offset 9 is the status code right after "HTTP/1.1 ", which turns this head into a 100 answer
    // to be passed over.
    QByteArray continued = headOfSize(linesMax / 2, blockMax / 2).bytes;
    continued.replace(9, 3, "100");
    // The two heads add up to blockMax + 1 bytes, so this fails only if the passed-over head
    // counts toward the block.
    row("100 answers passed over share the block limit",
        continued + headOfSize(linesMax / 2, blockMax / 2 + 1).bytes, headFails());
    // Each 100 answer here is 25 bytes, so blockMax / 25 + 1 of them exceed the block before the
    // 200 arrives.
    row("a flood of 100 answers ends at the block limit",
        QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(blockMax / 25 + 1) + ok + "\r\n",
        headFails());

    // Chunked bodies.
    row("chunked with extensions",
        chunked + "5;name=value\r\nhello\r\n6 ; x\r\n world\r\nA\t;y\r\n0123456789\r\n0\r\n\r\n",
        read(200, chunkedLines, BodyFraming::Chunked, "hello world0123456789"));
    row("chunked in other case",
        ok + "transfer-encoding: Chunked\r\n\r\na\r\n0123456789\r\n0\r\n\r\n",
        read(200, {"transfer-encoding: Chunked"}, BodyFraming::Chunked, "0123456789"));
    row("chunked over bare LF", ok + "Transfer-Encoding: chunked\n\n3\nabc\n0\n\n",
        read(200, chunkedLines, BodyFraming::Chunked, "abc"));
    // Leading zeros are allowed in a size of 15 digits, while the 17-digit row below fails.
    row("15-digit size of leading zeros", chunked + "000000000000005\r\nhello\r\n0\r\n\r\n",
        read(200, chunkedLines, BodyFraming::Chunked, "hello"));
    // The line that cannot be read as a size ends the body as Done; "more" is left unread.
    row("non-hex size ends the body", chunked + "5\r\nhello\r\nzz\r\nmore",
        read(200, chunkedLines, BodyFraming::Chunked, "hello", 4));
    row("empty size line ends the body", chunked + "5\r\nhello\r\n\r\nleft",
        read(200, chunkedLines, BodyFraming::Chunked, "hello", 4));
    row("line after chunk data skipped whatever it holds",
        chunked + "3\r\nabcjunk\r\n2\r\nde\r\n0\r\n\r\n",
        read(200, chunkedLines, BodyFraming::Chunked, "abcde"));
    // After the zero chunk one line is read, here the trailer, and the closing CRLF is left
    // unread.
    row("one line read after the last chunk", chunked + "2\r\nab\r\n0\r\nX-Trailer: 1\r\n\r\n",
        read(200, chunkedLines, BodyFraming::Chunked, "ab", 2));
    row("17-digit size", chunked + "10000000000000000\r\nx\r\n0\r\n\r\n",
        bodyFails(200, chunkedLines, BodyFraming::Chunked));
    row("FFFFFFFFFFFFFFFF size", chunked + "FFFFFFFFFFFFFFFF\r\nx\r\n0\r\n\r\n",
        bodyFails(200, chunkedLines, BodyFraming::Chunked));
    // The size is read, but the close comes long before that many bytes.
    row("15-digit size cut short by close", chunked + "FFFFFFFFFFFFFFF\r\nx\r\n0\r\n\r\n",
        bodyFails(200, chunkedLines, BodyFraming::Chunked));
    row("chunk cut short by close", chunked + "5\r\nhel",
        bodyFails(200, chunkedLines, BodyFraming::Chunked));
    row("closed before the last chunk", chunked + "5\r\nhello\r\n",
        bodyFails(200, chunkedLines, BodyFraming::Chunked));
    row("closed before the line after the last chunk", chunked + "5\r\nhello\r\n0\r\n",
        bodyFails(200, chunkedLines, BodyFraming::Chunked));
    // "5;" and the extension make exactly lineMax bytes.
    const QByteArray longestSize = "5;" + QByteArray(lineMax - 2, 'e');
    row("chunk-size line at the limit", chunked + longestSize + "\r\nhello\r\n0\r\n\r\n",
        read(200, chunkedLines, BodyFraming::Chunked, "hello"));
    row("chunk-size line one past the limit", chunked + longestSize + "e\r\nhello\r\n0\r\n\r\n",
        bodyFails(200, chunkedLines, BodyFraming::Chunked));
    row("chunk-size line that never ends", chunked + "5;" + QByteArray(3 * lineMax, 'e'),
        bodyFails(200, chunkedLines, BodyFraming::Chunked));
    row("line after chunk data one past the limit",
        chunked + "5\r\nhello" + QByteArray(lineMax + 1, 'j') + "\r\n0\r\n\r\n",
        bodyFails(200, chunkedLines, BodyFraming::Chunked));
    row("chunked and Content-Length: chunked wins",
        ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        read(200, {"Content-Length: 3", "Transfer-Encoding: chunked"}, BodyFraming::Chunked,
             "hello"));
    // A body of exactly the limit is read whole and not marked over it.
    row("chunks exactly at a lowered body limit", chunked + "5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n",
        read(200, chunkedLines, BodyFraming::Chunked, "helloworld"), 10);
    // The limit is the sink's, the same for every framing: a chunked body
    // past it stops there as a Content-Length body does, it does not fail.
    row("chunk past a lowered body limit stops at the limit",
        chunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
        overLimit(read(200, chunkedLines, BodyFraming::Chunked, "hello world"), 10, 7), 10);
    // The 11th byte ends the reading; "lmnopqrst", 9 bytes, is left unread.
    row("chunk size beyond a lowered limit stops at the limit",
        chunked + "FFFFFFFFFFFFFFF\r\nabcdefghijklmnopqrst",
        overLimit(read(200, chunkedLines, BodyFraming::Chunked, "abcdefghijk"), 10, 9), 10);

    // Content-Length and reading until close.
    row("Content-Length 0", ok + "Content-Length: 0\r\n\r\nextra",
        read(200, {"Content-Length: 0"}, BodyFraming::None, "", 5));
    // Blanks around the number are allowed; one byte past the 3 is left.
    row("Content-Length with blanks", ok + "Content-Length:   3  \r\n\r\nabcd",
        read(200, {"Content-Length:   3  "}, BodyFraming::Length, "abc", 1));
    // A length that is negative, too large or not a number is ignored, and the body runs until
    // close.
    row("negative Content-Length reads until close", ok + "Content-Length: -5\r\n\r\nabcdefg",
        read(200, {"Content-Length: -5"}, BodyFraming::UntilClose, "abcdefg"));
    row("Content-Length beyond 2^63 reads until close",
        ok + "Content-Length: 9223372036854775808\r\n\r\nabc",
        read(200, {"Content-Length: 9223372036854775808"}, BodyFraming::UntilClose, "abc"));
    row("Content-Length not a number reads until close", ok + "Content-Length: 5x\r\n\r\nabc",
        read(200, {"Content-Length: 5x"}, BodyFraming::UntilClose, "abc"));
    // The unreadable field is passed over and the next one is used, so "efg" is left.
    row("unreadable Content-Length passed over for the next",
        ok + "Content-Length: abc\r\nContent-Length: 4\r\n\r\nabcdefg",
        read(200, {"Content-Length: abc", "Content-Length: 4"}, BodyFraming::Length, "abcd", 3));
    // A close before the announced length still counts as read, with the bytes that came.
    row("Content-Length larger than sent, then close", ok + "Content-Length: 10\r\n\r\nabc",
        read(200, {"Content-Length: 10"}, BodyFraming::Length, "abc"));
    // A fuzzer's find: room for no more than the limit is set aside at once,
    // and the two bytes that came are the body. The limit is lowered because
    // under AddressSanitizer every reading of the table would mark the shadow
    // of a 2 GiB block, seconds each.
    const char oddBytes[] = "X:\0;\rP\xd2\xf2\xf5\xa7:\0;\r55555\xff\xff\xff\xff"
                            "5530";
    // sizeof counts the closing NUL, so 1 is taken off; the NULs inside stay.
    const QByteArray oddLine(oddBytes, sizeof oddBytes - 1);
    // The status line "\\" has no number, so status is -1.
    row("Content-Length far past a lowered body limit, then close",
        "\\\r\nContent-Length: 5555555555555\r\n" + oddLine + "\n\r\nok",
        read(-1, {"Content-Length: 5555555555555", oddLine}, BodyFraming::Length, "ok"), 10);
    // A Transfer-Encoding without chunked leaves Content-Length in force.
    row("Transfer-Encoding without chunked",
        ok + "Transfer-Encoding: identity\r\nContent-Length: 3\r\n\r\nabc",
        read(200, {"Transfer-Encoding: identity", "Content-Length: 3"}, BodyFraming::Length,
             "abc"));
    row("until close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it\r\n",
        read(200, {"Server: x"}, BodyFraming::UntilClose, "all of it\r\n"));
    // 204 and 304 have no body whatever the fields say; what follows is left unread.
    row("204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello",
        read(204, {"Content-Length: 5"}, BodyFraming::None, "", 5));
    row("304 has no body", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n0",
        read(304, chunkedLines, BodyFraming::None, "", 1));

    // The sink.
    const QByteArray twenty = "abcdefghijklmnopqrst";
    // The 11th byte shows the body is over the limit, so 9 of the 20 are left unread.
    row("body limit lowered to 10 stops collecting at 10", ok + "\r\n" + twenty,
        overLimit(read(200, {}, BodyFraming::UntilClose, twenty), 10, 9), 10);
    row("Content-Length body past a lowered limit", ok + "Content-Length: 20\r\n\r\n" + twenty,
        overLimit(read(200, {"Content-Length: 20"}, BodyFraming::Length, twenty), 10, 9), 10);
    row("body exactly at a lowered limit", ok + "\r\n" + twenty.left(10),
        read(200, {}, BodyFraming::UntilClose, twenty.left(10)), 10);
    // A body of some MiB: its block is grown, and advised, while bytes
    // arrive; the pattern changes with every page so a lost page shows.
    QByteArray large(6 * 1024 * 1024 + 13, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + i / 4096);
    // This answer is over 1000 bytes, so it is not also cut at every point.
    row("body of several MiB kept whole as its block grows", ok + "\r\n" + large,
        read(200, {}, BodyFraming::UntilClose, large));
    // Kept bytes are discarded, but all 5 are counted and "!" is left unread.
    Played thrownAway = read(200, {"Content-Length: 5"}, BodyFraming::Length, "", 1);
    thrownAway.received = 5;
    // A thrown-away body still stops after limit + 1 bytes and is marked over the limit.
    Played thrownAwayPast = read(200, chunkedLines, BodyFraming::Chunked, "", 7);
    thrownAwayPast.received = 11;
    thrownAwayPast.overLimit = true;
    row("thrown-away chunked body past the limit stops without failing",
        chunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", thrownAwayPast, 10, true);
    row("thrown-away body counts but keeps nothing", ok + "Content-Length: 5\r\n\r\nhello!",
        thrownAway, -1, true);
}

void TestResponseParser::readsAnswersAlikeInAnyPieces() {
    QFETCH(QByteArray, answer);
    QFETCH(qint64, limit);
    QFETCH(bool, discard);
    QFETCH(Played, expected);

    const auto check = [&](const Played& played, const QByteArray& how) {
        QVERIFY2(played == expected, qPrintable(how + ": got " + describe(played) +
                                                "\n   expected " + describe(expected)));
    };
    check(play(answer, limit, discard, [&](qsizetype) { return answer.size(); }), "whole");
    for (const qsizetype size : {1, 2, 3, 7, 64, 4096}) {
        // Stops after the first failing split so that one fault does not print a message for each
        // split.
        if (QTest::currentTestFailed())
            return;
        check(play(answer, limit, discard, [size](qsizetype at) { return at + size; }),
              "pieces of " + QByteArray::number(size));
        check(play(
                  answer, limit, discard, [size](qsizetype at) { return at + size; }, true),
              "read in place, pieces of " + QByteArray::number(size));
    }
    // Cutting at every point reads the answer once per byte, which is kept to short answers.
    if (answer.size() > 1000)
        return;
    for (qsizetype cut = 1; cut < answer.size() && !QTest::currentTestFailed(); ++cut) {
        check(play(answer, limit, discard,
                   [&](qsizetype at) { return at < cut ? cut : answer.size(); }),
              "cut at " + QByteArray::number(cut));
    }
}

// Reads `body` in place through a reader of the answer's framing, in pieces
// of `piece` bytes; the block's address after each read.
static QList<const char*> readInPlace(runner::BodyReader& reader, const QByteArray& body,
                                      qsizetype piece) {
    // Each address pushed is where the block starts, so equal entries show the block did not move.
    QList<const char*> blocks;
    for (qsizetype at = 0; at < body.size();) {
        const runner::BodyRoom room = reader.room(piece);
        // A reader that offers no room stops the loop, so blocks may end early.
        if (!room.at)
            break;
        const qsizetype n = qMin(room.size, body.size() - at);
        std::memcpy(room.at, body.constData() + at, size_t(n));
        reader.commitRoom(n);
        // room.at - at is the block's start only if each room begins right after the bytes already
        // written.
        blocks.append(room.at - at);
        at += n;
    }
    return blocks;
}

// 16 * (3 * 65536 + 5) bytes, read in 256 KiB pieces, so many reads land in the one block.
void TestResponseParser::announcedBodyFillsOneBlockThatNeverMoves() {
    // A growing block would be copied or remapped again and again on the way
    // to a large body; one of the announced length is written once.
    const QByteArray body = QByteArray("0123456789abcdef").repeated(3 * 65536 + 5);
    runner::BodySink sink;
    runner::BodyReader reader({BodyFraming::Length, body.size()}, sink);
    // Room for the whole announced length is already there before any byte.
    QCOMPARE(sink.bytes().capacity(), body.size());
    const QList<const char*> blocks = readInPlace(reader, body, 256 * 1024);
    QVERIFY(reader.done());
    QCOMPARE(sink.bytes(), body);
    QCOMPARE(sink.bytes().capacity(), body.size());
    QVERIFY(!blocks.isEmpty());
    for (const char* block : blocks)
        QCOMPARE(block, blocks.first());
}

void TestResponseParser::roomOfAnAnnouncedLengthThatNeverCameIsGivenBack() {
    // A server may announce far more than it sends: what was made for the
    // announced length must not stay with the held body.
    runner::BodySink sink;
    // 512 MiB announced, but only 2 bytes are sent.
    runner::BodyReader reader({BodyFraming::Length, qint64(512) << 20}, sink);
    readInPlace(reader, "hi", 1 << 20);
    QCOMPARE(reader.finish(), ParseStatus::Done);
    const QByteArray held = sink.takeBody();
    QCOMPARE(held, QByteArray("hi"));
    // The room made for the announced length is not kept after the body is taken.
    QVERIFY2(held.capacity() < 1024 * 1024, qPrintable(QString::number(held.capacity())));
}

void TestResponseParser::announcedLengthIsHeldToTheRealLimit_data() {
    QTest::addColumn<QByteArray>("length");
    QTest::addColumn<bool>("pastLimit");
    // Two rows only: under AddressSanitizer each block of 2 GiB costs seconds.
    QTest::newRow("at the limit: held whole, not over it") << QByteArray("2147483647") << false;
    QTest::newRow("one past the limit: room for the limit alone")
        << QByteArray("2147483648") << true;
}

void TestResponseParser::announcedLengthIsHeldToTheRealLimit() {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer builds skip this test.
    QSKIP("ThreadSanitizer takes many seconds to free a block of 2 GiB; this test has no threads");
#endif
    QFETCH(QByteArray, length);
    QFETCH(bool, pastLimit);
    // The client's own limit, not a lowered one: its arithmetic sits at the
    // edge of 32 bits, where a lowered limit never goes.
    const qint64 limit = runner::HttpLimits{}.bodyMax;
    QCOMPARE(limit, qint64(0x7fffffff));

    runner::HeadReader heads;
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n";
    // The whole head arrives in one feed.
    QCOMPARE(heads.feed(head).status, ParseStatus::Done);
    const BodyFraming framing = runner::bodyFraming(heads.head());
    QCOMPARE(framing.kind, BodyFraming::Length);
    // The length is read exactly even when it is past the limit.
    QCOMPARE(framing.length, length.toLongLong());

    // Room up to the limit is made at once, before any byte arrives.
    runner::BodySink sink(limit);
    runner::BodyReader reader(framing, sink);
    // Both rows get a block of the limit: the larger length is capped to it.
    QCOMPARE(sink.bytes().capacity(), limit);
    const char* const block = sink.bytes().constData();

    // One read fills all of it in place. Its bytes are left unwritten: 2 GiB
    // of them would cost that much memory, and only the counts matter here.
    const runner::BodyRoom room = reader.room(std::numeric_limits<qsizetype>::max());
    QVERIFY(room.at == block); // pointers: QCOMPARE would read them as strings
    QCOMPARE(room.size, limit);
    // Commits the whole room without writing it.
    runner::ParseResult result = reader.commitRoom(room.size);
    QCOMPARE(result.consumed, limit);
    QCOMPARE(sink.bytes().size(), limit);
    QCOMPARE(sink.received(), limit);
    QVERIFY(!sink.overLimit());
    // At the limit the body is done; one past, one announced byte is still to come.
    QCOMPARE(result.status, pastLimit ? ParseStatus::NeedMore : ParseStatus::Done);
    if (!pastLimit)
        return;

    // The next byte tells the body is over the limit; it is not kept, so the
    // block neither grows nor moves for it.
    result = reader.feed("x");
    QCOMPARE(result.status, ParseStatus::Done);
    QCOMPARE(result.consumed, 1);
    QVERIFY(sink.overLimit());
    QCOMPARE(sink.received(), limit + 1);
    QCOMPARE(sink.bytes().size(), limit);
    QCOMPARE(sink.bytes().capacity(), limit);
    QVERIFY(sink.bytes().constData() == block);
}

void TestResponseParser::fieldValuesOfAName_data() {
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<Lines>("values"); // of the fields named "X-A"

    // Names match in any case, and blanks around a value are dropped.
    QTest::newRow("every field of the name, any case, blanks around values dropped")
        << Lines{"X-A: 1", "Other: 2", "x-a:  3 "} << Lines{"1", "3"};
    // Continuation lines are joined to the field before them, each with one space.
    QTest::newRow("continuation lines joined by one space")
        << Lines{"X-A: a", "  b", "\tc", "X-B: d", " e"} << Lines{"a b c"};
    QTest::newRow("a continuation of another field is not this one's")
        << Lines{"X-B: a", " X-A: b"} << Lines{};
    QTest::newRow("a first line that begins with a blank is a field of its own")
        << Lines{" X-A: a", "X-A: b"} << Lines{"b"};
    QTest::newRow("a blank before the colon makes another name")
        << Lines{"X-A : a", "X-A:b"} << Lines{"b"};
    // "X-A" without a colon gives no value, while "X-A:" gives an empty one.
    QTest::newRow("a line without a colon is no value") << Lines{"X-A", "X-A:"} << Lines{""};
}

void TestResponseParser::fieldValuesOfAName() {
    QFETCH(Lines, lines);
    QFETCH(Lines, values);
    runner::ResponseHead head;
    head.lines = lines;
    // fields gives every value of the name in order; field gives the first, or an empty array when
    // there is none.
    QCOMPARE(head.fields("X-A"), values);
    QCOMPARE(head.field("X-A"), values.value(0));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestResponseParser)
#include "tst_responseparser.moc"

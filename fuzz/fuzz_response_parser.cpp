// Reads one answer the way the client does, twice: fed as one buffer and cut
// into pieces at points the input chooses. Both readings must agree, and
// what they give must keep within the limits: the client's own, the body
// limit lowered to a few MiB, or small ones, with which the fuzzer reaches
// every limit in a few bytes.

#include "FuzzCheck.h"
#include "runner/ResponseParser.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace runner;

namespace {
struct Played {
    enum Outcome { Read, HeadFails, BodyFails };
    Outcome outcome = Read;
    ResponseHead head;
    BodyFraming framing;
    QByteArray body;
    qint64 received = 0;
    bool overLimit = false;
    qsizetype unread = 0; // bytes after the end of the body that nobody took
};

struct Setup {
    HttpLimits limits = fuzzLimits();
    bool discard = false;
    // Skips the head: the input is a body with this framing.
    std::optional<BodyFraming> bodyOnly;
};

// Feeds `answer` in the pieces that end at `cuts` (ascending, within the
// answer), then closes the connection unless the body ended first.
Played play(QByteArrayView answer, const Setup& setup, const QList<qsizetype>& cuts) {
    Played played;
    HeadReader heads(setup.limits);
    BodySink sink(setup.limits.bodyMax, setup.discard);
    std::optional<BodyReader> body;
    if (setup.bodyOnly) {
        played.framing = *setup.bodyOnly;
        body.emplace(played.framing, sink, setup.limits);
    }

    bool ended = false;
    qsizetype at = 0;
    for (qsizetype i = 0; i <= cuts.size() && !ended; ++i) {
        const qsizetype end = i < cuts.size() ? cuts[i] : answer.size();
        QByteArrayView piece = answer.sliced(at, end - at);
        at = end;
        if (!body) {
            const ParseResult result = heads.feed(piece);
            require(result.consumed >= 0 && result.consumed <= piece.size(), "head consumed");
            if (result.status == ParseStatus::Error) {
                played.outcome = Played::HeadFails;
                return played;
            }
            if (result.status == ParseStatus::NeedMore) {
                require(result.consumed == piece.size(), "head NeedMore takes everything");
                continue;
            }
            played.head = heads.head();
            played.framing = bodyFraming(played.head);
            body.emplace(played.framing, sink, setup.limits);
            piece = piece.sliced(result.consumed);
        }
        const ParseResult result = body->feed(piece);
        require(result.consumed >= 0 && result.consumed <= piece.size(), "body consumed");
        if (result.status == ParseStatus::Done) {
            ended = true;
            played.unread = answer.size() - at + piece.size() - result.consumed;
            // Once done, the reader takes nothing more.
            const ParseResult again = body->feed(piece.sliced(result.consumed));
            require(again.status == ParseStatus::Done && again.consumed == 0, "done stays done");
        } else if (result.status == ParseStatus::Error) {
            played.outcome = Played::BodyFails;
            break;
        } else {
            require(result.consumed == piece.size(), "body NeedMore takes everything");
        }
    }
    if (!body) {
        require(heads.finish() == ParseStatus::Error, "head finished without a head");
        played.outcome = Played::HeadFails;
        return played;
    }
    if (!ended && played.outcome == Played::Read && body->finish() == ParseStatus::Error)
        played.outcome = Played::BodyFails;
    played.body = sink.bytes();
    played.received = sink.received();
    played.overLimit = sink.overLimit();
    return played;
}

bool sameHead(const ResponseHead& a, const ResponseHead& b) {
    return a.statusLine == b.statusLine && a.status == b.status && a.lines == b.lines &&
           a.bytes == b.bytes;
}

bool same(const Played& a, const Played& b) {
    if (a.outcome != b.outcome)
        return false;
    if (a.outcome == Played::HeadFails)
        return true;
    if (!sameHead(a.head, b.head) || a.framing.kind != b.framing.kind ||
        a.framing.length != b.framing.length)
        return false;
    if (a.outcome == Played::BodyFails)
        return true;
    return a.body == b.body && a.received == b.received && a.overLimit == b.overLimit &&
           a.unread == b.unread;
}

void checkLimits(const Played& played, const Setup& setup) {
    if (played.outcome == Played::HeadFails)
        return;
    const HttpLimits& limits = setup.limits;
    if (!setup.bodyOnly) {
        const ResponseHead& head = played.head;
        require(head.status != 100, "a 100 answer returned as the head");
        require(head.statusLine.size() <= limits.lineMax, "status line past the limit");
        require(!head.statusLine.contains('\n'), "LF in the status line");
        require(head.lines.size() <= limits.headerLinesMax, "too many header lines");
        qsizetype headBytes = head.statusLine.size();
        for (const QByteArray& line : head.lines) {
            require(!line.isEmpty(), "empty header line kept");
            require(line.size() <= limits.lineMax, "header line past the limit");
            require(!line.contains('\n'), "LF in a header line");
            headBytes += line.size();
        }
        require(headBytes <= limits.headerBlockMax, "head past the block limit");
    }
    if (played.outcome == Played::BodyFails)
        return;
    require(played.received >= 0, "negative count");
    require(played.body.size() <= setup.limits.bodyMax, "body past the limit");
    // Room may reach one byte past the limit: the byte that tells the body is
    // over it lands there before the sink stops.
    require(played.body.capacity() <= qMax<qint64>(setup.limits.bodyMax, 0) + 1 ||
                played.body.capacity() == 0,
            "body memory past the limit");
    if (setup.discard)
        require(played.body.isEmpty(), "thrown-away body kept");
    else
        require(played.body.size() == qMin(played.received, setup.limits.bodyMax),
                "kept bytes differ from the bytes received");
    require(played.overLimit == (played.received > setup.limits.bodyMax), "over-limit flag");
    // The reader takes no more than one byte past the limit.
    require(played.received <= setup.limits.bodyMax + 1, "read on past the limit");
    if (played.framing.kind == BodyFraming::None)
        require(played.received == 0, "a body without framing");
    if (played.framing.kind == BodyFraming::Length)
        require(played.received <= played.framing.length, "more than Content-Length");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // Settings come from the end of the input, so the answer keeps its
    // bytes at the front where seeds and the dictionary put them.
    const uint8_t flags = input.ConsumeIntegral<uint8_t>();
    Setup setup;
    setup.discard = flags & 0x01;
    if (flags & 0x02) {
        setup.limits.lineMax = input.ConsumeIntegralInRange<qsizetype>(0, 40);
        setup.limits.headerBlockMax = input.ConsumeIntegralInRange<qsizetype>(0, 400);
        setup.limits.headerLinesMax = input.ConsumeIntegralInRange<qsizetype>(0, 12);
        setup.limits.bodyMax = input.ConsumeIntegralInRange<qint64>(0, 100);
    }
    if (flags & 0x04) {
        BodyFraming framing;
        framing.kind = BodyFraming::Kind((flags >> 3) & 0x03);
        if (framing.kind == BodyFraming::Length)
            framing.length = input.ConsumeIntegralInRange<qint64>(1, 200);
        setup.bodyOnly = framing;
    }
    QList<qsizetype> cutValues;
    const int cutCount = input.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < cutCount; ++i)
        cutValues.append(input.ConsumeIntegral<uint16_t>());
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const QByteArrayView answer(bytes.data(), qsizetype(bytes.size()));

    QList<qsizetype> cuts;
    for (const qsizetype value : cutValues)
        cuts.append(value % (answer.size() + 1));
    std::sort(cuts.begin(), cuts.end());

    const Played whole = play(answer, setup, {});
    const Played pieces = play(answer, setup, cuts);
    require(same(whole, pieces), "one buffer and pieces read differently");
    checkLimits(whole, setup);

    if (!setup.bodyOnly) {
        // The one-buffer reader agrees with the resumable one on a first head
        // that is not passed over.
        ResponseHead head;
        const ParseResult parsed = parseHead(answer, head, setup.limits);
        if (parsed.status == ParseStatus::Error) {
            require(whole.outcome == Played::HeadFails, "parseHead fails alone");
        } else if (parsed.status == ParseStatus::NeedMore) {
            require(whole.outcome == Played::HeadFails, "parseHead wants more alone");
        } else if (head.status != 100) {
            require(whole.outcome != Played::HeadFails, "parseHead reads a head alone");
            require(sameHead(head, whole.head), "parseHead reads another head");
        }
        if (whole.outcome != Played::HeadFails) {
            // What the log shows is the lines, each ended by CR LF.
            const QByteArray raw = whole.head.rawText();
            require(raw.count("\r\n") >= whole.head.lines.size(), "raw header text");
            for (const QByteArray& name : {"Location", "Content-Length", "Transfer-Encoding"}) {
                const QList<QByteArray> values = whole.head.fields(name);
                require(whole.head.field(name) == values.value(0), "field and fields disagree");
            }
        }
    }
    return 0;
}

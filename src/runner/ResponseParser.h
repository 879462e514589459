#pragma once

#include "runner/HttpLimits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace runner {

// Pure functions and small state objects over the bytes of one HTTP/1.x
// answer. Nothing here touches a socket, so any source can feed them and a
// fuzzer can drive them.

enum class ParseStatus {
    Done,     // a whole unit was read; `consumed` says how many bytes it took
    NeedMore, // all input was fine but ended too soon; feed more
    Error,    // the bytes break a rule or a limit; the exchange fails
};

struct ParseResult {
    ParseStatus status = ParseStatus::NeedMore;
    qsizetype consumed = 0; // bytes of the input used; means nothing after an Error
};

// The status line and header block of one answer.
struct ResponseHead {
    QByteArray statusLine;   // without its line end
    int status = -1;         // the number after the status line's first space; -1 if none
    QList<QByteArray> lines; // header lines verbatim, in order, line ends removed
    // The head as it came, status line to the empty line, every line end as
    // the server wrote it (LF or CR LF): what a dump of the answer writes.
    QByteArray bytes;

    // Value of the first field named `name` (case-insensitive), blanks around
    // it removed; empty when there is none. Continuation lines that follow
    // the field belong to its value, joined to it by one space.
    QByteArray field(QByteArrayView name) const;
    // Values of every field of that name, in order.
    QList<QByteArray> fields(QByteArrayView name) const;
    // The header lines, each followed by CR LF: what the log shows.
    QByteArray rawText() const;
};

// Reads a status line and the header block up to and including the empty line
// that ends it. Lines end at LF; one CR before the LF is dropped. Returns
// NeedMore until the empty line has arrived; Error past a limit, which is
// told as early as the bytes allow. `head` is written only on Done.
// This reads `data` from its start on every call: for pieces as they
// arrive, use HeadReader.
ParseResult parseHead(QByteArrayView data, ResponseHead& head, const HttpLimits& limits = {});

// How the body of an answer is framed, from its head (first rule that applies).
struct BodyFraming {
    enum Kind {
        None,       // no body: 1xx, 204, 304, or a Content-Length of 0
        Chunked,    // a Transfer-Encoding field mentions "chunked"
        Length,     // Content-Length above 0: `length` bytes, fewer if the server closes
        UntilClose, // no usable Content-Length: everything up to the close
    };
    Kind kind = None;
    qint64 length = 0;
};
BodyFraming bodyFraming(const ResponseHead& head);

// Space at the end of a body's block where bytes may be written in place.
struct BodyRoom {
    char* at = nullptr; // null: no room, the bytes go through feed()/append()
    qsizetype size = 0;
};

// Where body bytes go, and the one place a body's size is bounded, whatever
// its framing. Keeps at most `limit` bytes: it takes one byte more to learn
// that a body is over, then is overLimit(), keeps only the first `limit`
// and takes nothing further; the reader then ends the body there. A block
// that cannot grow (memory ran out) counts as over the limit too, and what
// it held is released. With `discard` set it keeps nothing and only counts
// (overLimit() works the same). A body whose length was announced is read into
// one block of that length, made at once (expect()); any other grows as
// bytes arrive, by the program's one policy for large blocks (BigBlock.h).
// An announced length costs address space only, never memory, until bytes
// arrive, and takeBody() gives back what they did not fill.
class BodySink {
public:
    explicit BodySink(qint64 limit = HttpLimits{}.bodyMax, bool discard = false)
        : limit_(limit), discard_(discard) {}

    // The body will be `length` bytes (an announced Content-Length): the
    // block is made that size now, at most the limit, so the bytes go into
    // one block that never grows or moves. Where that much cannot be had,
    // the block grows as bytes arrive instead. Never throws.
    void expect(qint64 length);

    // How many of `bytes` were taken: all of them, or up to one past the
    // limit. Never throws.
    qsizetype append(QByteArrayView bytes);

    // The kept bytes, with room far beyond them given back.
    QByteArray takeBody();

    // Room at the end of the kept bytes where up to `wanted` more may be
    // written in place (by a socket read), so they need no copy: all the
    // room the block has, up to `wanted`, and when little is left the block
    // grows by a step first. Null when the sink keeps nothing more
    // (discarding, over the limit, or memory ran out: then overLimit() too).
    // commitRoom() must follow, with how many bytes were written there.
    // Never throws.
    BodyRoom room(qsizetype wanted);
    // `written` bytes of the room are body bytes; what was past the limit is
    // not kept, as with append().
    qsizetype commitRoom(qsizetype written);

    // The bytes kept so far.
    const QByteArray& bytes() const { return data_; }
    // Every byte taken, kept or not.
    qint64 received() const { return received_; }
    bool overLimit() const { return overLimit_; }
    // Over the limit because memory ran out.
    bool outOfMemory() const { return outOfMemory_; }

private:
    // How many of `size` arriving bytes are taken: all, or one past the limit.
    qsizetype takeable(qsizetype size) const;
    // Counts `taken` bytes as received; returns how many of them are kept.
    qsizetype count(qsizetype taken);
    bool makeRoom(qsizetype keep);

    QByteArray data_;
    qint64 limit_;
    qint64 received_ = 0;
    bool discard_;
    bool overLimit_ = false;
    bool outOfMemory_ = false;
    qsizetype roomSize_ = 0; // bytes handed out by room(), not yet committed
};

// Resumable decoder of a chunked body. Feed it bytes as they come; it passes
// chunk data to the sink without the framing.
class ChunkedDecoder {
public:
    explicit ChunkedDecoder(const HttpLimits& limits = {}) : limits_(limits) {}

    // Done once the line after the last chunk has been read, at a size line
    // that does not read as a hexadecimal number (the body ends there), or
    // once the sink is over its limit (reading stops there); consumed tells
    // where it ended. NeedMore when all of `data` was used. Error on a line
    // past the limit or a size of more than 15 digits. After Done or Error,
    // every further feed gives the same and consumes nothing.
    ParseResult feed(QByteArrayView data, BodySink& sink);

    bool done() const { return state_ == State::Done; }

private:
    enum class State {
        SizeLine, // waiting for a chunk-size line ending in LF
        Data,     // passing `remaining_` bytes of chunk data to the sink
        DataEnd,  // skipping the line that follows each chunk's data
        LastLine, // reading the one line that follows the last chunk
        Done,     // the body is complete; further bytes are not consumed
        Failed,   // a rule or limit was broken; further bytes are not consumed
    };
    HttpLimits limits_;
    State state_ = State::SizeLine;
    qint64 remaining_ = 0;
    QByteArray line_; // a line being collected across feeds, at most lineMax + 1 bytes
};

// Collects the head of one answer from pieces as they arrive. A head with
// status 100 is passed over and the next one read; the heads passed over
// count against the same headerBlockMax as the one returned, so an endless
// stream of them ends in Error. Each byte is looked at a bounded number of
// times, however small the pieces.
class HeadReader {
public:
    explicit HeadReader(const HttpLimits& limits = {}) : limits_(limits) {}

    // Done once a head (not a 100) is complete: `consumed` is how much of
    // `data` it used, the rest belongs to the body. NeedMore: all of `data`
    // was taken. Error: a rule or limit was broken. After Done or Error,
    // every further feed gives the same and consumes nothing.
    ParseResult feed(QByteArrayView data);
    // The connection closed: Done when a head was complete, else Error (the
    // answer ended before its status line, inside or right after it).
    ParseStatus finish() const;

    const ResponseHead& head() const { return head_; }

    // Where the search for the end of a head stands, kept between pieces
    // (parseHead uses it for one whole buffer); offsets count from the first
    // byte of that head.
    struct Scan {
        qsizetype scanned = 0;     // the bytes up to here hold no end of the head
        qsizetype lineStart = 0;   // where the line being scanned begins
        qsizetype headerLines = 0; // header lines seen so far
    };

private:
    enum class State { Reading, Done, Failed };
    HttpLimits limits_;
    State state_ = State::Reading;
    ResponseHead head_;
    QByteArray pending_;       // bytes of the current head collected so far
    Scan scan_;                // only new bytes of pending_ are looked at
    qsizetype passedOver_ = 0; // bytes of the 100 answers passed over
};

// Reads one body by its framing into a sink.
class BodyReader {
public:
    BodyReader(BodyFraming framing, BodySink& sink, const HttpLimits& limits = {});

    // Done when the body is complete (`consumed` says where it ended) or the
    // sink went over its limit (the caller stops reading; the reader takes
    // no more than the first byte past the limit); NeedMore to get more
    // bytes; Error when the framing is broken. With framing None the first
    // feed is Done with nothing consumed.
    ParseResult feed(QByteArrayView data);
    // The connection closed: Done when what arrived is a whole body (one read
    // until close, or a Content-Length body cut short), Error for a chunked
    // body not yet complete.
    ParseStatus finish();

    // For a body framed by its length or by the close: room in the sink
    // where the next bytes may be read in place, at most `wanted` of them;
    // null when bytes must go through feed(). Follow with commitRoom().
    BodyRoom room(qsizetype wanted);
    ParseResult commitRoom(qsizetype written);

    bool done() const { return done_; }

private:
    BodyFraming framing_;
    BodySink& sink_;
    ChunkedDecoder chunked_;
    qint64 remaining_ = 0; // for Length
    bool done_ = false;
};

} // namespace runner

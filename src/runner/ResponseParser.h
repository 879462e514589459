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
    qsizetype consumed = 0;
};

// The status line and header block of one answer.
struct ResponseHead {
    QByteArray statusLine; // without its line end
    int status = -1;       // the number after the status line's first space; -1 if none
    QList<QByteArray> lines; // header lines verbatim, in order, line ends removed

    // Value of the first field named `name` (case-insensitive), blanks around
    // it removed; empty when there is none.
    QByteArray field(QByteArrayView name) const;
    // Values of every field of that name, in order.
    QList<QByteArray> fields(QByteArrayView name) const;
    // The header lines, each followed by CR LF: what the log shows.
    QByteArray rawText() const;
};

// Reads a status line and the header block up to and including the empty line
// that ends it. Lines end at LF; one CR before the LF is dropped. Returns
// NeedMore until the empty line has arrived; Error past a limit.
ParseResult parseHead(QByteArrayView data, ResponseHead& head, const HttpLimits& limits = {});

// How the body of an answer is framed, from its head (first rule that applies).
struct BodyFraming {
    enum Kind {
        None,       // no body: 1xx, 204, 304, or a Content-Length of 0
        Chunked,    // Transfer-Encoding mentions "chunked"
        Length,     // Content-Length above 0: `length` bytes, fewer if the server closes
        UntilClose, // no usable Content-Length: everything up to the close
    };
    Kind kind = None;
    qint64 length = 0;
};
BodyFraming bodyFraming(const ResponseHead& head);

// Where body bytes go. Collects up to `limit` bytes, then stops collecting and
// sets overLimit; with `discard` set it only counts.
struct BodySink {
    QByteArray data;
    qint64 limit = HttpLimits{}.bodyMax;
    qint64 received = 0;
    bool discard = false;
    bool overLimit = false;

    void append(QByteArrayView bytes);
};

// Resumable decoder of a chunked body. Feed it bytes as they come; it passes
// chunk data to the sink without the framing.
class ChunkedDecoder {
public:
    explicit ChunkedDecoder(const HttpLimits& limits = {}) : limits_(limits) {}

    // Done once the line after the last chunk has been read (consumed tells
    // where it ended), NeedMore when all of `data` was used, Error on a size
    // line past the limit or a size that would pass the body limit.
    ParseResult feed(QByteArrayView data, BodySink& sink);

private:
    enum class State {
        SizeLine,  // waiting for a chunk-size line ending in LF
        Data,      // passing `remaining_` bytes of chunk data to the sink
        DataEnd,   // skipping the line that follows each chunk's data
        LastLine,  // reading the one line that follows the last chunk
        Done,      // the body is complete; further bytes are not consumed
    };
    HttpLimits limits_;
    State state_ = State::SizeLine;
    qint64 remaining_ = 0;
    QByteArray line_; // a line being collected across feeds
};

// Collects the head of one answer from pieces as they arrive. A head with
// status 100 is passed over and the next one read.
class HeadReader {
public:
    explicit HeadReader(const HttpLimits& limits = {}) : limits_(limits) {}

    // Done once a head (not a 100) is complete: `consumed` is how much of
    // `data` it used, the rest belongs to the body. NeedMore: all of `data`
    // was taken. Error: a rule or limit was broken.
    ParseResult feed(QByteArrayView data);

    const ResponseHead& head() const { return head_; }

private:
    HttpLimits limits_;
    ResponseHead head_;
    QByteArray pending_;    // bytes of the current head collected so far
    qsizetype scanned_ = 0; // how far pending_ is known to hold no head end
};

// Reads one body by its framing into a sink.
class BodyReader {
public:
    BodyReader(BodyFraming framing, BodySink& sink, const HttpLimits& limits = {});

    // Done when the body is complete (`consumed` says where it ended) or the
    // sink went over its limit (the caller stops reading); NeedMore to get
    // more bytes; Error when the framing is broken.
    ParseResult feed(QByteArrayView data);
    // The connection closed: Done when what arrived is a whole body (one read
    // until close, or a Content-Length body cut short), else Error.
    ParseStatus finish();

    bool done() const { return done_; }

private:
    BodyFraming framing_;
    BodySink& sink_;
    ChunkedDecoder chunked_;
    qint64 remaining_ = 0; // for Length
    bool done_ = false;
};

} // namespace runner

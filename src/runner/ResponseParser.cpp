#include "runner/ResponseParser.h"
#include "runner/BigBlock.h"
#include "runner/HeaderLines.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace runner {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Where the next LF lies in `data` from `from` on, or -1.
qsizetype findLineEnd(QByteArrayView data, qsizetype from) {
    if (from >= data.size())
        return -1;
    const void* found = std::memchr(data.data() + from, '\n', size_t(data.size() - from));
    return found ? static_cast<const char*>(found) - data.data() : -1;
}

// Whether a line whose line end has not come yet is already too long: it may
// still end in CR LF, so one byte past the limit is allowed while that byte is
// a CR.
bool openLineTooLong(QByteArrayView line, qsizetype lineMax) {
    return line.size() > lineMax + 1 || (line.size() == lineMax + 1 && line.back() != '\r');
}

// The line `data[start, lf)` without the one CR that may end it.
QByteArrayView lineText(QByteArrayView data, qsizetype start, qsizetype lf) {
    qsizetype end = lf;
    if (end > start && data[end - 1] == '\r')
        --end;
    return data.sliced(start, end - start);
}

// Looks for the end of a head in `data`, which starts with the head's first
// byte, going on from where `scan` stopped. Done: consumed is the end of the
// empty line. Only bytes past scan.scanned are looked at, so calling this
// again as each piece arrives costs as much as one call over the whole head.
ParseResult scanHead(QByteArrayView data, HeadReader::Scan& scan, const HttpLimits& limits,
                     qsizetype blockMax) {
    for (;;) {
        const qsizetype lf = findLineEnd(data, scan.scanned);
        if (lf < 0) {
            scan.scanned = data.size();
            // Any line end still to come would make the head longer than this.
            if (openLineTooLong(data.sliced(scan.lineStart), limits.lineMax) ||
                data.size() > blockMax)
                return {ParseStatus::Error, 0};
            return {ParseStatus::NeedMore, data.size()};
        }
        const qsizetype length = lineText(data, scan.lineStart, lf).size();
        if (length > limits.lineMax || lf + 1 > blockMax)
            return {ParseStatus::Error, 0};
        const bool statusLine = scan.lineStart == 0;
        scan.lineStart = scan.scanned = lf + 1;
        if (statusLine)
            continue;
        if (length == 0)
            return {ParseStatus::Done, lf + 1};
        if (++scan.headerLines > limits.headerLinesMax)
            return {ParseStatus::Error, 0};
    }
}

// The digits after the first space, up to the next space or the end.
int statusCodeOf(QByteArrayView statusLine) {
    const qsizetype space = statusLine.indexOf(' ');
    if (space < 0)
        return -1;
    QByteArrayView digits = statusLine.sliced(space + 1);
    const qsizetype next = digits.indexOf(' ');
    if (next >= 0)
        digits = digits.first(next);
    if (digits.isEmpty())
        return -1;
    int code = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        const int digit = c - '0';
        if (code > (INT_MAX - digit) / 10)
            return -1;
        code = code * 10 + digit;
    }
    return code;
}

// Reads a decimal number with an optional sign and blanks around it. Returns
// false for anything else; `value` is -1 for a number below 0 or beyond qint64.
bool readDecimal(QByteArrayView text, qint64& value) {
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return false;
    qint64 number = 0;
    bool tooLarge = false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        if (number > (LLONG_MAX - digit) / 10)
            tooLarge = true;
        else
            number = number * 10 + digit;
    }
    value = tooLarge || (negative && number > 0) ? -1 : number;
    return true;
}

enum class ChunkSize { Number, NotANumber, TooLong };

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A chunk size: hexadecimal up to the first blank or ";" of its line. More
// than 15 digits could pass any limit and would not fit 64 bits for long.
ChunkSize readChunkSize(QByteArrayView line, qint64& size) {
    qsizetype end = 0;
    while (end < line.size() && !isBlank(line[end]) && line[end] != ';')
        ++end;
    const QByteArrayView digits = line.first(end);
    if (digits.isEmpty())
        return ChunkSize::NotANumber;
    for (const char c : digits) {
        if (hexDigit(c) < 0)
            return ChunkSize::NotANumber;
    }
    if (digits.size() > 15)
        return ChunkSize::TooLong;
    size = 0;
    for (const char c : digits)
        size = size * 16 + hexDigit(c);
    return ChunkSize::Number;
}

enum class LineStep { Complete, NeedMore, TooLong };

// Collects one line from data[pos...] into `line`, across calls; advances pos
// past what it took, the LF included. On Complete `line` holds the line
// without its line end.
LineStep collectLine(QByteArrayView data, qsizetype& pos, QByteArray& line, qsizetype lineMax) {
    const qsizetype lf = findLineEnd(data, pos);
    const qsizetype take = (lf < 0 ? data.size() : lf) - pos;
    if (line.size() + take > lineMax + 1)
        return LineStep::TooLong;
    line.append(data.sliced(pos, take));
    pos += take;
    if (lf < 0)
        return openLineTooLong(line, lineMax) ? LineStep::TooLong : LineStep::NeedMore;
    ++pos;
    if (line.endsWith('\r'))
        line.chop(1);
    return line.size() > lineMax ? LineStep::TooLong : LineStep::Complete;
}

} // namespace

QByteArray ResponseHead::field(QByteArrayView name) const {
    const QList<QByteArray> all = fields(name);
    return all.isEmpty() ? QByteArray() : all.first();
}

QList<QByteArray> ResponseHead::fields(QByteArrayView name) const {
    return fieldValues(lines, name);
}

QByteArray ResponseHead::rawText() const {
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    return text;
}

ParseResult parseHead(QByteArrayView data, ResponseHead& head, const HttpLimits& limits) {
    HeadReader::Scan scan;
    const ParseResult result = scanHead(data, scan, limits, limits.headerBlockMax);
    if (result.status != ParseStatus::Done)
        return result;

    ResponseHead read;
    qsizetype start = 0;
    for (qsizetype lf = findLineEnd(data, 0); lf >= 0; lf = findLineEnd(data, start)) {
        const QByteArrayView text = lineText(data, start, lf);
        if (start == 0)
            read.statusLine = text.toByteArray();
        else if (text.isEmpty())
            break;
        else
            read.lines.append(text.toByteArray());
        start = lf + 1;
    }
    read.status = statusCodeOf(read.statusLine);
    read.bytes = data.first(result.consumed).toByteArray();
    head = std::move(read);
    return result;
}

BodyFraming bodyFraming(const ResponseHead& head) {
    if ((head.status >= 100 && head.status <= 199) || head.status == 204 || head.status == 304)
        return {BodyFraming::None, 0};
    for (const QByteArray& coding : head.fields("Transfer-Encoding")) {
        if (coding.toLower().contains("chunked"))
            return {BodyFraming::Chunked, 0};
    }
    for (const QByteArray& value : head.fields("Content-Length")) {
        qint64 length = 0;
        if (!readDecimal(value, length))
            continue;
        if (length > 0)
            return {BodyFraming::Length, length};
        if (length == 0)
            return {BodyFraming::None, 0};
        break; // negative or too large: no usable length
    }
    return {BodyFraming::UntilClose, 0};
}

// Room a read into the block gets at least, when the block must grow for it.
constexpr qsizetype MinRoom = 256 * 1024;

bool BodySink::makeRoom(qsizetype keep) {
    try {
        // Never past the limit and the one byte that tells a body is over it.
        bigblock::makeRoom(data_, keep, qsizetype(qMin<qint64>(limit_ + 1, bigblock::NoLimit)));
        return true;
    } catch (const std::bad_alloc&) {
        // A body too large for memory counts as one too large to hold; what
        // arrived so far is given back at once, for the rest of the program.
        data_ = QByteArray();
        overLimit_ = true;
        outOfMemory_ = true;
        return false;
    }
}

void BodySink::expect(qint64 length) {
    if (discard_ || overLimit_ || length <= received_)
        return;
    try {
        bigblock::reserveExactly(data_, qsizetype(qMin(length, limit_)));
    } catch (const std::bad_alloc&) {
        // Not that much in one piece: the block grows as the bytes come.
    }
}

QByteArray BodySink::takeBody() {
    try {
        bigblock::releaseSpareRoom(data_);
    } catch (const std::bad_alloc&) {
        // Shrinking needs no memory of its own; should it fail, the room stays.
    }
    return std::move(data_);
}

qsizetype BodySink::takeable(qsizetype size) const {
    // One byte past the limit is enough to know the body is over it.
    const qint64 left = qMax<qint64>(limit_ - received_, 0);
    return size > left ? qsizetype(left) + 1 : size;
}

qsizetype BodySink::count(qsizetype taken) {
    const qint64 left = qMax<qint64>(limit_ - received_, 0);
    received_ += taken;
    if (taken > left)
        overLimit_ = true;
    return qsizetype(qMin<qint64>(taken, left));
}

qsizetype BodySink::append(QByteArrayView bytes) {
    if (overLimit_)
        return 0;
    const qsizetype take = takeable(bytes.size());
    const qsizetype keep = count(take);
    if (!discard_ && keep > 0 && makeRoom(keep))
        data_.append(bytes.first(keep));
    return take;
}

BodyRoom BodySink::room(qsizetype wanted) {
    if (overLimit_ || discard_ || wanted <= 0)
        return {};
    wanted = takeable(wanted);
    const qsizetype step = qMin(wanted, MinRoom);
    if (data_.capacity() - data_.size() < step && !makeRoom(step))
        return {};
    // Within the block: no allocation, and the new bytes are left as they
    // are until the read fills them.
    wanted = qMin(wanted, data_.capacity() - data_.size());
    const qsizetype at = data_.size();
    data_.resize(at + wanted);
    roomSize_ = wanted;
    return {data_.data() + at, wanted};
}

qsizetype BodySink::commitRoom(qsizetype written) {
    const qsizetype keep = count(written);
    data_.resize(data_.size() - roomSize_ + keep);
    roomSize_ = 0;
    return written;
}

ParseResult ChunkedDecoder::feed(QByteArrayView data, BodySink& sink) {
    qsizetype pos = 0;
    for (;;) {
        switch (state_) {
        case State::Done:
            return {ParseStatus::Done, pos};
        case State::Failed:
            return {ParseStatus::Error, pos};
        case State::Data: {
            if (pos == data.size())
                return {ParseStatus::NeedMore, pos};
            const qsizetype take = qsizetype(qMin<qint64>(remaining_, data.size() - pos));
            const qsizetype taken = sink.append(data.sliced(pos, take));
            pos += taken;
            remaining_ -= taken;
            if (sink.overLimit()) {
                state_ = State::Done; // the sink holds all it will: reading stops here
                return {ParseStatus::Done, pos};
            }
            if (remaining_ == 0)
                state_ = State::DataEnd;
            break;
        }
        case State::SizeLine:
        case State::DataEnd:
        case State::LastLine: {
            const LineStep step = collectLine(data, pos, line_, limits_.lineMax);
            if (step == LineStep::NeedMore)
                return {ParseStatus::NeedMore, pos};
            if (step == LineStep::TooLong) {
                state_ = State::Failed;
                return {ParseStatus::Error, pos};
            }
            if (state_ == State::DataEnd) {
                state_ = State::SizeLine;
            } else if (state_ == State::LastLine) {
                state_ = State::Done;
            } else {
                qint64 size = 0;
                switch (readChunkSize(line_, size)) {
                case ChunkSize::NotANumber:
                    state_ = State::Done; // the body ends here, whole
                    break;
                case ChunkSize::TooLong:
                    state_ = State::Failed;
                    break;
                case ChunkSize::Number:
                    if (size == 0)
                        state_ = State::LastLine;
                    else
                        state_ = State::Data;
                    remaining_ = size;
                    break;
                }
                if (state_ == State::Failed)
                    return {ParseStatus::Error, pos};
            }
            line_.clear();
            break;
        }
        }
    }
}

ParseResult HeadReader::feed(QByteArrayView data) {
    if (state_ == State::Done)
        return {ParseStatus::Done, 0};
    if (state_ == State::Failed)
        return {ParseStatus::Error, 0};

    const qsizetype before = pending_.size();
    pending_.append(data);
    qsizetype start = 0; // where in pending_ the head being read begins
    for (;;) {
        const QByteArrayView bytes = QByteArrayView(pending_).sliced(start);
        const ParseResult found =
            scanHead(bytes, scan_, limits_, limits_.headerBlockMax - passedOver_);
        if (found.status == ParseStatus::NeedMore) {
            pending_.remove(0, start);
            return {ParseStatus::NeedMore, data.size()};
        }
        if (found.status == ParseStatus::Error) {
            state_ = State::Failed;
            pending_.clear();
            return {ParseStatus::Error, 0};
        }
        parseHead(bytes.first(found.consumed), head_, limits_);
        start += found.consumed;
        scan_ = Scan();
        if (head_.status != 100) {
            state_ = State::Done;
            pending_ = QByteArray();
            return {ParseStatus::Done, start - before};
        }
        passedOver_ += found.consumed;
    }
}

ParseStatus HeadReader::finish() const {
    return state_ == State::Done ? ParseStatus::Done : ParseStatus::Error;
}

BodyReader::BodyReader(BodyFraming framing, BodySink& sink, const HttpLimits& limits)
    : framing_(framing), sink_(sink), chunked_(limits), remaining_(framing.length),
      done_(framing.kind == BodyFraming::None) {
    if (framing_.kind == BodyFraming::Length)
        sink_.expect(framing_.length);
}

ParseResult BodyReader::feed(QByteArrayView data) {
    if (done_)
        return {ParseStatus::Done, 0};
    if (framing_.kind == BodyFraming::Chunked) {
        const ParseResult result = chunked_.feed(data, sink_);
        done_ = result.status == ParseStatus::Done;
        return result;
    }
    qsizetype take = data.size();
    if (framing_.kind == BodyFraming::Length)
        take = qsizetype(qMin<qint64>(take, remaining_));
    const qsizetype taken = sink_.append(data.first(take));
    if (framing_.kind == BodyFraming::Length)
        remaining_ -= taken;
    done_ = sink_.overLimit() || (framing_.kind == BodyFraming::Length && remaining_ == 0);
    return {done_ ? ParseStatus::Done : ParseStatus::NeedMore, taken};
}

BodyRoom BodyReader::room(qsizetype wanted) {
    if (done_ || framing_.kind == BodyFraming::Chunked || framing_.kind == BodyFraming::None)
        return {};
    if (framing_.kind == BodyFraming::Length)
        wanted = qsizetype(qMin<qint64>(wanted, remaining_));
    return sink_.room(wanted);
}

ParseResult BodyReader::commitRoom(qsizetype written) {
    const qsizetype taken = sink_.commitRoom(written);
    if (framing_.kind == BodyFraming::Length)
        remaining_ -= taken;
    done_ = sink_.overLimit() || (framing_.kind == BodyFraming::Length && remaining_ == 0);
    return {done_ ? ParseStatus::Done : ParseStatus::NeedMore, taken};
}

ParseStatus BodyReader::finish() {
    if (framing_.kind == BodyFraming::Chunked && !done_)
        return ParseStatus::Error;
    done_ = true;
    return ParseStatus::Done;
}

} // namespace runner

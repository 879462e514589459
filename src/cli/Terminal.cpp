/*
 * Turns the program's output into bytes for standard output and error, and writes them through
 * descriptor writers that give up once the stop descriptor turns readable. Log text for standard
 * output is held as a list of pieces: small ones are joined into blocks of about HeldMax, and
 * large ones stay shared. It leaves through flushOut(), flushOutReady() or any line on standard
 * error, which flushes first so the log keeps its place before that line. The first failed write
 * sets outFailed_, and from then on output is dropped.
 */
#include "cli/Terminal.h"

#include "runner/DescriptorWriter.h"
#include "runner/DisplayText.h"
#include "runner/FileError.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace cli {

ShownText shownText(const QString& text) {
    return runner::displayText(QFile::encodeName(text));
}

// A nonzero system error wins, so the message text is only the fallback.
ShownText fileErrorText(const runner::FileError& error) {
    if (error.systemError() != 0)
        return shownText(runner::systemErrorDescription(error.systemError()));
    return shownText(error.message());
}

// Example: "a\r\nb" finds its LF at 2, so textEnd is 1 and next is 3. displayText("a") is added,
// then "\r\n" unchanged, and the remaining "b" has no LF, so displayText("b") ends the loop.
QByteArray terminalText(QByteArrayView bytes) {
    QByteArray text;
    text.reserve(bytes.size());
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        if (lf < 0) {
            text += runner::displayText(bytes).text().toUtf8();
            break;
        }
        // The line end: the LF, with a CR before it (the log's CR LF) and
        // one after it (the request body's LF CR) as they are.
        qsizetype textEnd = lf;
        // The textEnd > 0 test keeps a leading LF from reading before the view's start.
        if (textEnd > 0 && bytes[textEnd - 1] == '\r')
            --textEnd;
        qsizetype next = lf + 1;
        if (next < bytes.size() && bytes[next] == '\r')
            ++next;
        text += runner::displayText(bytes.first(textEnd)).text().toUtf8();
        text += bytes.sliced(textEnd, next - textEnd);
        bytes = bytes.sliced(next);
    }
    return text;
}

namespace {

// A block of held log: large enough that a run's log leaves in a write or
// two, small enough to stay in the cache; a larger piece is not copied.
constexpr qsizetype HeldMax = 64 * 1024;

} // namespace

// Whether the bytes go to a terminal is decided once here; it chooses between terminalText() and
// an exact copy for every later write.
Terminal::Terminal(int outFd, int errFd)
    : out_(outFd), err_(errFd), outIsTerminal_(::isatty(outFd) == 1) {}

Terminal::~Terminal() {
    flushOut();
}

runner::OutputWait Terminal::outputWait() const {
    // Without a stop to watch (no descriptor was left to make one) a wait
    // could not be ended: such a target is refused, as the window refuses it.
    if (stopFd_ < 0)
        return {};
    return {runner::PipePolicy::WaitWithStop, stopFd_};
}

// A failed flush returns false before these bytes are tried, so they are never written ahead of
// older held text.
bool Terminal::writeOut(QByteArrayView bytes) {
    if (!flushOut())
        return false;
    if (!outIsTerminal_)
        return writeNow(bytes);
    const QByteArray shown = terminalText(bytes);
    return writeNow(shown);
}

void Terminal::holdOut(QByteArrayView bytes) {
    if (outFailed_)
        return;
    // Unless holdOnly is on, a piece this large goes straight out through writeOut(), which
    // flushes what is held first so the order stays.
    if (bytes.size() >= HeldMax && !holdOnly_) {
        writeOut(bytes);
        return;
    }
    if (outIsTerminal_)
        hold(terminalText(bytes));
    else
        hold(bytes);
}

void Terminal::holdOut(const QByteArray& block, qsizetype size) {
    // Sharing is only possible when the bytes go out unchanged (no terminal) and only needed while
    // holdOnly keeps them held; otherwise the view overload either writes them or copies them.
    if (size < HeldMax || outIsTerminal_ || !holdOnly_) {
        holdOut(QByteArrayView(block).first(size));
        return;
    }
    if (!outFailed_)
        holdShared(block, size);
}

void Terminal::hold(QByteArrayView shown) {
    if (shown.isEmpty())
        return;
    // A new joined piece starts after a shared one or once the last reaches HeldMax. A joined
    // piece can pass HeldMax by one append: 60 KiB plus 10 KiB gives 70 KiB, and the next append
    // starts afresh.
    if (held_.isEmpty() || !held_.last().joined || held_.last().size >= HeldMax)
        held_.append({QByteArray(), 0, true});
    HeldPiece& last = held_.last();
    last.bytes += shown;
    last.size = last.bytes.size();
    heldBytes_ += shown.size();
    if (heldBytes_ >= HeldMax && !holdOnly_)
        flushOut();
}

// size is kept apart because the shared block may be longer than the part held.
void Terminal::holdShared(const QByteArray& shown, qsizetype size) {
    held_.append({shown, size, false});
    heldBytes_ += size;
}

bool Terminal::flushOut() {
    if (held_.isEmpty())
        return !outFailed_;
    bool written = true;
    for (qsizetype i = 0; i < held_.size() && written; ++i) {
        // flushOutReady() may already have sent the start of the first piece; firstWritten_ skips
        // it.
        const qsizetype from = i == 0 ? firstWritten_ : 0;
        written = writeNow(QByteArrayView(held_[i].bytes).sliced(from, held_[i].size - from));
    }
    // Everything held is dropped even after a failed write, since writeNow() refuses all output
    // once outFailed_ is set.
    held_.clear();
    heldBytes_ = 0;
    firstWritten_ = 0;
    return written;
}

void Terminal::flushOutReady() {
    while (!held_.isEmpty() && !outFailed_) {
        const HeldPiece& first = held_.first();
        const QByteArrayView left =
            QByteArrayView(first.bytes).sliced(firstWritten_, first.size - firstWritten_);
        // writeReady() gives the count taken or a negated errno, and never waits.
        const qsizetype written = out_.writeReady(left);
        if (written < 0) {
            held_.clear();
            heldBytes_ = 0;
            firstWritten_ = 0;
            outFailed_ = true;
            say(ShownText::ours("cannot write standard output: ") +
                shownText(runner::systemErrorDescription(int(-written))));
            return;
        }
        // A short write keeps its offset and stops, leaving the rest for the next call.
        if (written < left.size()) {
            firstWritten_ += written;
            return;
        }
        // heldBytes_ counts whole pieces, so it falls only when a piece has gone out completely.
        heldBytes_ -= first.size;
        firstWritten_ = 0;
        held_.removeFirst();
    }
}

bool Terminal::writeNow(QByteArrayView shown) {
    if (outFailed_)
        return false;
    const int error = out_.writeAll(shown, stopFd_, runner::StopWhen::Blocked);
    if (error == 0)
        return true;
    outFailed_ = true;
    // ECANCELED is what the writer gives when the stop descriptor ended the wait, and it is not
    // reported as a failure.
    if (error != ECANCELED)
        say(ShownText::ours("cannot write standard output: ") +
            shownText(runner::systemErrorDescription(error)));
    return false;
}

void Terminal::say(const ShownText& line) {
    // Held log goes first, so it comes before this line about its request.
    flushOut();
    const QByteArray bytes = "quorvane-run: " + line.text().toUtf8() + '\n';
    err_.writeAll(bytes, stopFd_, runner::StopWhen::Blocked);
}

void Terminal::item(const ShownText& line) {
    flushOut();
    const QByteArray bytes = "  - " + line.text().toUtf8() + '\n';
    err_.writeAll(bytes, stopFd_, runner::StopWhen::Blocked);
}

void Terminal::quote(const ShownText& line) {
    flushOut();
    const QByteArray bytes = "  | " + line.text().toUtf8() + '\n';
    err_.writeAll(bytes, stopFd_, runner::StopWhen::Blocked);
}

} // namespace cli

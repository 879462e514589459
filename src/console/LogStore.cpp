#include "console/LogStore.h"
#include "runner/BigBlock.h"
#include "runner/LogText.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Work on a large entry goes in steps of this many bytes; a small entry is
// copied at once.
constexpr qsizetype StepBytes = 256 * 1024;

bool pointsInto(const char* at, const QByteArray& block) {
    return at >= block.constData() && at < block.constData() + block.size();
}

} // namespace

void LogStore::append(QByteArrayView entry) {
    if (!runner::logTakesEntry(entry))
        return;
    if (pending_.empty())
        appendNow(entry);
    else
        queue(entry.toByteArray()); // behind the entries before it
}

void LogStore::append(const QByteArray& entry) {
    // A small entry costs less copied at once; an array that only points
    // into the text itself must be copied before the text grows under it.
    if (entry.size() <= StepBytes || pointsInto(entry.constData(), bytes_)) {
        append(QByteArrayView(entry));
        return;
    }
    if (runner::logTakesEntry(entry))
        queue(entry);
}

void LogStore::appendNow(QByteArrayView entry) {
    // Growing the text would pull an entry taken from the text itself out
    // from under us (say, the log added to itself); copy it first.
    QByteArray own;
    if (!entry.isEmpty() && pointsInto(entry.data(), bytes_)) {
        own = entry.toByteArray();
        entry = own;
    }
    const QByteArrayView kept = runner::logKeptText(entry);
    reserveRoom(kept.size() + runner::LogLineEnd.size());
    bytes_.append(kept.data(), kept.size());
    bytes_.append(runner::LogLineEnd.data(), runner::LogLineEnd.size());
}

void LogStore::queue(QByteArray entry) {
    // The room comes first: an entry that does not fit throws here and
    // leaves no trace, and copying it later needs no memory of its own.
    const qint64 adds = entry.size() + runner::LogLineEnd.size();
    reserveRoom(adds);
    pending_.push_back({std::move(entry)});
    pendingBytes_ += adds;
}

void LogStore::reserveRoom(qint64 extra) {
    // One allocation for an entry and its line end: a huge entry must not be
    // copied twice. The entries still to copy have their room already, so
    // the new room comes after theirs; the program's one policy for large
    // blocks decides how much more to take.
    runner::bigblock::makeRoom(bytes_, pendingBytes_ + extra);
}

LogStore::Progress LogStore::takeIn(qint64 budgetNs) {
    QElapsedTimer clock;
    clock.start();
    try {
        do {
            // Lines are found as soon as their bytes are in, so a view shows
            // the entry growing rather than waiting for its last byte.
            if (indexed_ < bytes_.size())
                indexStep();
            else if (!pending_.empty())
                copyStep();
            else
                return Progress::Done;
        } while (clock.nsecsElapsed() < budgetNs);
    } catch (const std::bad_alloc&) {
        dropUnindexed();
        return Progress::OutOfMemory;
    }
    return isTakingIn() ? Progress::Working : Progress::Done;
}

void LogStore::copyStep() {
    // Within the room queue() took: no allocation.
    PendingEntry& entry = pending_.front();
    const qsizetype left = entry.text.size() - entry.copied;
    const char* from = entry.text.constData() + entry.copied;
    qsizetype take = std::min(left, StepBytes);
    // A step never ends between CR and LF, so the last known line never shows
    // a CR that turns out to be part of a line end. The zero byte that cuts
    // the entry is looked for after that, since it may be the byte taken on.
    while (take > 0 && take < left && from[take - 1] == '\r')
        ++take;
    const qsizetype piece = take;
    take = runner::logKeptText(QByteArrayView(from, piece)).size();
    const bool cut = take < piece;
    bytes_.append(from, take);
    entry.copied += take;
    if (cut || entry.copied == entry.text.size()) {
        bytes_.append(runner::LogLineEnd.data(), runner::LogLineEnd.size());
        pendingBytes_ -= entry.text.size() + runner::LogLineEnd.size();
        pending_.pop_front();
    }
}

void LogStore::indexStep() {
    const char* base = bytes_.constData();
    const qint64 size = bytes_.size();
    qint64 to = std::min<qint64>(size, indexed_ + StepBytes);
    // Never between CR and LF (see copyStep).
    while (to < size && base[to - 1] == '\r')
        ++to;
    qint64 at = indexed_;
    while (at < to) {
        const void* hit = std::memchr(base + at, '\n', size_t(to - at));
        if (!hit)
            break;
        const qint64 lf = static_cast<const char*>(hit) - base;
        const qint64 start = lineStarts_.back();
        const qint64 textEnd = (lf > start && base[lf - 1] == '\r') ? lf - 1 : lf;
        lineStarts_.push_back(lf + 1); // may throw; then nothing else has changed
        longestClosed_ = std::max(longestClosed_, textEnd - start);
        at = lf + 1;
        indexed_ = at;
    }
    indexed_ = to;
}

void LogStore::dropUnindexed() {
    // Like an entry too large to take: it goes, and the next entry starts on
    // a line of its own, right after the last line end known.
    pending_.clear();
    pendingBytes_ = 0;
    indexed_ = lineStarts_.back();
    bytes_.truncate(indexed_);
}

void LogStore::clear() {
    pending_.clear();
    pendingBytes_ = 0;
    bytes_ = QByteArray();
    lineStarts_.assign(1, 0);
    lineStarts_.shrink_to_fit();
    indexed_ = 0;
    longestClosed_ = 0;
}

const QByteArray& LogStore::text() {
    while (!pending_.empty())
        copyStep();
    return bytes_;
}

qint64 LogStore::lineEnd(qint64 line) const {
    if (line + 1 >= lineCount())
        return indexed_;
    const qint64 lf = lineStarts_[size_t(line + 1)] - 1;
    return (lf > lineStarts_[size_t(line)] && bytes_.at(lf - 1) == '\r') ? lf - 1 : lf;
}

qint64 LogStore::lineOf(qint64 position) const {
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), position);
    return qint64(it - lineStarts_.begin()) - 1;
}

QByteArray LogStore::lineBytes(qint64 line) const {
    if (line < 0 || line >= lineCount())
        return {};
    const qint64 start = lineStarts_[size_t(line)];
    return bytes_.mid(start, lineEnd(line) - start);
}

qint64 LogStore::longestLineLength() const {
    // The last known line may still grow; its text never ends in a CR that
    // belongs to a line end (see copyStep).
    return std::max(longestClosed_, indexed_ - lineStarts_.back());
}

qint64 LogStore::indexBytes() const {
    // The blocks of 512 bytes that hold the offsets, as the standard library
    // lays them out, and the table of their addresses.
    constexpr qint64 Block = 512;
    const qint64 blocks = qint64(lineStarts_.size()) * qint64(sizeof(qint64)) / Block + 1;
    return blocks * (Block + qint64(sizeof(void*)));
}

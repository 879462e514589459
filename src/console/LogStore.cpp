#include "console/LogStore.h"
#include "runner/BigBlock.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Work on a large entry goes in steps of this many bytes; a small entry is
// copied at once.
constexpr qsizetype kStepBytes = 256 * 1024;

bool pointsInto(const char* at, const QByteArray& block) {
    return at >= block.constData() && at < block.constData() + block.size();
}

} // namespace

void LogStore::append(QByteArrayView entry) {
    if (!entry.isEmpty() && entry.front() == '\0')
        return;
    if (mPending.empty())
        appendNow(entry);
    else
        queue(entry.toByteArray()); // behind the entries before it
}

void LogStore::append(const QByteArray& entry) {
    // A small entry costs less copied at once; an array that only points
    // into the text itself must be copied before the text grows under it.
    if (entry.size() <= kStepBytes || pointsInto(entry.constData(), mBytes)) {
        append(QByteArrayView(entry));
        return;
    }
    if (entry.front() != '\0')
        queue(entry);
}

void LogStore::appendNow(QByteArrayView entry) {
    // Growing the text would pull an entry taken from the text itself out
    // from under us (say, the log added to itself); copy it first.
    QByteArray own;
    if (!entry.isEmpty() && pointsInto(entry.data(), mBytes)) {
        own = entry.toByteArray();
        entry = own;
    }
    qsizetype take = entry.size();
    if (take > 0)
        if (const void* zero = std::memchr(entry.data(), 0, size_t(take)))
            take = static_cast<const char*>(zero) - entry.data();
    reserveRoom(take + 2);
    mBytes.append(entry.data(), take);
    mBytes.append("\r\n", 2);
}

void LogStore::queue(QByteArray entry) {
    // The room comes first: an entry that does not fit throws here and
    // leaves no trace, and copying it later needs no memory of its own.
    const qint64 adds = entry.size() + 2;
    reserveRoom(adds);
    mPending.push_back({std::move(entry)});
    mPendingBytes += adds;
}

void LogStore::reserveRoom(qint64 extra) {
    // One allocation for an entry and its line end: a huge entry must not be
    // copied twice. The entries still to copy have their room already, so
    // the new room comes after theirs; the program's one policy for large
    // blocks decides how much more to take.
    runner::bigblock::makeRoom(mBytes, mPendingBytes + extra);
}

LogStore::Progress LogStore::takeIn(qint64 budgetNs) {
    QElapsedTimer clock;
    clock.start();
    try {
        do {
            // Lines are found as soon as their bytes are in, so a view shows
            // the entry growing rather than waiting for its last byte.
            if (mIndexed < mBytes.size())
                indexStep();
            else if (!mPending.empty())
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
    PendingEntry& entry = mPending.front();
    const qsizetype left = entry.text.size() - entry.copied;
    const char* from = entry.text.constData() + entry.copied;
    qsizetype take = std::min(left, kStepBytes);
    // A step never ends between CR and LF, so the last known line never shows
    // a CR that turns out to be part of a line end. The zero byte that cuts
    // the entry is looked for after that, since it may be the byte taken on.
    while (take > 0 && take < left && from[take - 1] == '\r')
        ++take;
    const void* zero = take > 0 ? std::memchr(from, 0, size_t(take)) : nullptr;
    if (zero)
        take = static_cast<const char*>(zero) - from;
    mBytes.append(from, take);
    entry.copied += take;
    if (zero || entry.copied == entry.text.size()) {
        mBytes.append("\r\n", 2);
        mPendingBytes -= entry.text.size() + 2;
        mPending.pop_front();
    }
}

void LogStore::indexStep() {
    const char* base = mBytes.constData();
    const qint64 size = mBytes.size();
    qint64 to = std::min<qint64>(size, mIndexed + kStepBytes);
    // Never between CR and LF (see copyStep).
    while (to < size && base[to - 1] == '\r')
        ++to;
    qint64 at = mIndexed;
    while (at < to) {
        const void* hit = std::memchr(base + at, '\n', size_t(to - at));
        if (!hit)
            break;
        const qint64 lf = static_cast<const char*>(hit) - base;
        const qint64 start = mLineStarts.back();
        const qint64 textEnd = (lf > start && base[lf - 1] == '\r') ? lf - 1 : lf;
        mLineStarts.push_back(lf + 1); // may throw; then nothing else has changed
        mLongestClosed = std::max(mLongestClosed, textEnd - start);
        at = lf + 1;
        mIndexed = at;
    }
    mIndexed = to;
}

void LogStore::dropUnindexed() {
    // Like an entry too large to take: it goes, and the next entry starts on
    // a line of its own, right after the last line end known.
    mPending.clear();
    mPendingBytes = 0;
    mIndexed = mLineStarts.back();
    mBytes.truncate(mIndexed);
}

void LogStore::clear() {
    mPending.clear();
    mPendingBytes = 0;
    mBytes = QByteArray();
    mLineStarts.assign(1, 0);
    mLineStarts.shrink_to_fit();
    mIndexed = 0;
    mLongestClosed = 0;
}

const QByteArray& LogStore::text() {
    while (!mPending.empty())
        copyStep();
    return mBytes;
}

qint64 LogStore::lineEnd(qint64 line) const {
    if (line + 1 >= lineCount())
        return mIndexed;
    const qint64 lf = mLineStarts[size_t(line + 1)] - 1;
    return (lf > mLineStarts[size_t(line)] && mBytes.at(lf - 1) == '\r') ? lf - 1 : lf;
}

qint64 LogStore::lineOf(qint64 position) const {
    auto it = std::upper_bound(mLineStarts.begin(), mLineStarts.end(), position);
    return qint64(it - mLineStarts.begin()) - 1;
}

QByteArray LogStore::lineBytes(qint64 line) const {
    if (line < 0 || line >= lineCount())
        return {};
    const qint64 start = mLineStarts[size_t(line)];
    return mBytes.mid(start, lineEnd(line) - start);
}

qint64 LogStore::longestLineLength() const {
    // The last known line may still grow; its text never ends in a CR that
    // belongs to a line end (see copyStep).
    return std::max(mLongestClosed, mIndexed - mLineStarts.back());
}

qint64 LogStore::indexBytes() const {
    // The blocks of 512 bytes that hold the offsets, as the standard library
    // lays them out, and the table of their addresses.
    constexpr qint64 kBlock = 512;
    const qint64 blocks = qint64(mLineStarts.size()) * qint64(sizeof(qint64)) / kBlock + 1;
    return blocks * (kBlock + qint64(sizeof(void*)));
}

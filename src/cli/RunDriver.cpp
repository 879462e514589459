#include "cli/RunDriver.h"

#include "runner/FileError.h"
#include "runner/HeldResponse.h"
#include "runner/LogText.h"
#include "runner/PostRunJob.h"
#include "runner/RunOutcome.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace cli {

namespace {

// Writes every byte of the pieces to fd, however many calls that takes;
// false on a failure (a reader gone, a full disk).
bool writeAll(int fd, iovec* pieces, int count) {
    while (count > 0 && pieces->iov_len == 0) {
        ++pieces;
        --count;
    }
    while (count > 0) {
        const ssize_t written = ::writev(fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // An output left non-blocking by whoever started us.
                pollfd wait{fd, POLLOUT, 0};
                ::poll(&wait, 1, -1);
                continue;
            }
            return false;
        }
        size_t left = size_t(written);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

// One entry as the log keeps it, straight from its block: no copy.
bool writeLogEntry(int fd, QByteArrayView entry) {
    if (!runner::logTakesEntry(entry))
        return true;
    const QByteArrayView kept = runner::logKeptText(entry);
    iovec pieces[2] = {
        {const_cast<char*>(kept.data()), size_t(kept.size())},
        {const_cast<char*>(runner::LogLineEnd.data()), size_t(runner::LogLineEnd.size())}};
    return writeAll(fd, pieces, 2);
}

QByteArray logTextOf(const QList<QByteArray>& entries) {
    qsizetype size = 0;
    for (const QByteArray& entry : entries)
        if (runner::logTakesEntry(entry))
            size += runner::logKeptText(entry).size() + runner::LogLineEnd.size();
    QByteArray text;
    text.reserve(size);
    for (const QByteArray& entry : entries) {
        if (!runner::logTakesEntry(entry))
            continue;
        text += runner::logKeptText(entry);
        text += runner::LogLineEnd;
    }
    return text;
}

} // namespace

RunDriver::RunDriver(RunOptions options, int outFd, int errFd, QObject* parent)
    : QObject(parent), options_(std::move(options)), outFd_(outFd), errFd_(errFd) {}

RunDriver::~RunDriver() = default;

void RunDriver::start() {
    job_ = std::make_unique<runner::PostRunJob>(runInputFor(options_));
    connect(job_.get(), &runner::PostRunJob::logEntry, this, &RunDriver::takeEntry,
            Qt::QueuedConnection);
    connect(job_.get(), &runner::PostRunJob::finished, this, &RunDriver::finish,
            Qt::QueuedConnection);
    job_->start();
}

void RunDriver::stop(int signalNumber) {
    if (finished_ || stopSignal_)
        return;
    stopSignal_ = signalNumber;
    if (job_)
        job_->cancel();
}

void RunDriver::takeEntry(const QByteArray& entry) {
    if (!options_.logPath.isEmpty())
        logEntries_.append(entry);
    if (outputBroken_)
        return;
    if (!writeLogEntry(outFd_, entry)) {
        outputBroken_ = true;
        say(QStringLiteral("cannot write the log to standard output: ") +
            QString::fromLocal8Bit(std::strerror(errno)));
    }
}

void RunDriver::finish() {
    finished_ = true;
    const std::unique_ptr<runner::PostRunJob> job = std::move(job_);
    runner::RunResult result = job->takeResult();
    // What the window holds after this run, from a start with nothing held.
    runner::HeldResponse held;
    runner::holdRunAnswer(held, result);
    // The request's fields are not needed any more; a large body's memory
    // goes back before the files are written.
    result.requestBody = QByteArray();

    const bool written = writeOutputs(held);
    say(outcomeText(result));

    int exitCode = ExitRunFailed;
    if (stopSignal_)
        exitCode = 128 + stopSignal_;
    else if (!written || outputBroken_)
        exitCode = ExitUsage;
    else if (result.end == runner::RunResult::End::Taken)
        exitCode = ExitPosted;
    emit ended(exitCode);
}

bool RunDriver::writeOutputs(const runner::HeldResponse& held) {
    bool ok = true;
    auto attempt = [&](const QString& name, const std::function<void()>& write) {
        if (name.isEmpty())
            return;
        try {
            write();
        } catch (const runner::FileError& error) {
            say(QStringLiteral("cannot write ") + name + QStringLiteral(": ") + error.message());
            ok = false;
        } catch (const std::bad_alloc&) {
            say(QStringLiteral("cannot write ") + name + QStringLiteral(": Out of memory"));
            ok = false;
        }
    };
    // As "Dump Response" and F6: nothing held, nothing written.
    attempt(options_.dumpPath, [&] {
        if (held.hasBody())
            runner::writeBodyDump(options_.dumpPath, held.body());
        else
            say(QStringLiteral("no answer body held; ") + options_.dumpPath +
                QStringLiteral(" not written"));
    });
    attempt(options_.headerDumpPath, [&] {
        if (held.hasHeader())
            runner::writeHeaderDump(options_.headerDumpPath, held.header());
        else
            say(QStringLiteral("no answer header held; ") + options_.headerDumpPath +
                QStringLiteral(" not written"));
    });
    attempt(options_.logPath, [&] {
        const QByteArray text = logTextOf(std::exchange(logEntries_, {}));
        runner::writeLogFile(options_.logPath, text);
    });
    return ok;
}

void RunDriver::say(const QString& line) {
    QByteArray bytes = "quorvane-run: " + line.toLocal8Bit() + '\n';
    iovec piece{bytes.data(), size_t(bytes.size())};
    writeAll(errFd_, &piece, 1);
}

QString outcomeText(const runner::RunResult& result) {
    const runner::RunOutcome& outcome = result.outcome;
    return (outcome.failed() && !outcome.cancelled() ? QStringLiteral("failed: ") : QString()) +
           runner::outcomeLine(outcome);
}

} // namespace cli

#include "runner/SettingFiles.h"

#include "runner/BigBlock.h"
#include "runner/FileError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runner {

namespace {

constexpr char LF = '\n';
constexpr char CR = '\r';
constexpr char CtrlZ = '\x1a';

// The read buffer, filled again and again: big enough that a large body is
// read in few system calls, small enough to stay in the processor's cache and
// to cost few first touches of fresh memory (each page of a new buffer is a
// page fault), since every byte is copied from it once more into its field.
constexpr qsizetype ChunkSize = qsizetype(128) << 10;

// A setting file opened for reading under a shared lock. Closes on every path
// out of a reader, exceptions included.
class SettingFile {
public:
    explicit SettingFile(const QString& path);
    ~SettingFile();
    SettingFile(const SettingFile&) = delete;
    SettingFile& operator=(const SettingFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why it is not open; empty when it is.
    const QString& why() const { return why_; }

    // Feeds the whole file, chunk by chunk, through a splitter until the file
    // ends or the splitter wants no more. Throws FileError on a read error.
    // Sink: a LineSplitter::LineSink or PieceSink.
    template <typename Sink> void readLines(const Sink& sink);

    // The file's size when it was opened.
    qint64 size() const { return size_; }

    // Closes now, so that an error the system reports on closing reaches the
    // user like a read error.
    void close();

private:
    QString path_; // as given, for the error messages
    QString why_;
    int fd_ = -1;
    qint64 size_ = 0;
};

SettingFile::SettingFile(const QString& path) : path_(path) {
    const QByteArray name = QFile::encodeName(path);
    // A NUL would silently cut the name short and open some other file.
    if (name.contains('\0')) {
        why_ = systemErrorDescription(EINVAL);
        return;
    }

    // O_NONBLOCK keeps open() from waiting for a writer when the name is a
    // FIFO; such a file is turned away below anyway.
    fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        why_ = systemErrorDescription(errno);
        return;
    }

    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        why_ = systemErrorDescription(errno);
    else
        why_ = notSettingFileReason(info.st_mode);
    if (!why_.isEmpty()) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    size_ = qint64(info.st_size);

    // Others may read along, but a file that some program holds under a write
    // lock is in the middle of being written and is not read. The lock belongs
    // to this open file and goes away with the close. File systems that have
    // no locks at all (some network mounts) still get read.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET; // start 0, length 0: the whole file
    if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
        why_ = QStringLiteral("locked by another program");
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // O_NONBLOCK stays: reading a regular file never waits on another
    // program, so the flag changes nothing, and turning it off cost a call.
}

SettingFile::~SettingFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

template <typename Sink> void SettingFile::readLines(const Sink& onLine) {
    // A small file gets a buffer its size (one more byte sees the end at
    // once): a buffer as large as the step would be a mapping of its own,
    // made and unmapped again at every run.
    const qsizetype bufferSize = qBound<qint64>(4096, size_ + 1, ChunkSize);
    QByteArray chunk(bufferSize, Qt::Uninitialized);
    LineSplitter splitter;
    for (;;) {
        const ssize_t got = ::read(fd_, chunk.data(), size_t(bufferSize));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // The destructor closes the file as the error leaves the reader.
            const int error = errno;
            throw FileError(textFileErrorMessage(path_, error), error);
        }
        if (got == 0) {
            splitter.finish(onLine);
            return;
        }
        if (!splitter.feed(QByteArrayView(chunk.constData(), got), onLine))
            return;
        // A regular file gives less than asked only at its end.
        if (got < bufferSize) {
            splitter.finish(onLine);
            return;
        }
    }
}

void SettingFile::close() {
    const int fd = fd_;
    fd_ = -1;
    // On Linux the descriptor is gone even when close() fails; EINTR is no loss
    // for a file that was only read.
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        throw FileError(textFileErrorMessage(path_, error), error);
    }
}

} // namespace

namespace {

// The bytes that stop the scan through a line's text.
bool endsText(char c) {
    return c == LF || c == CR || c == CtrlZ;
}

} // namespace

bool LineSplitter::endLine(const PieceSink& sink) {
    const bool more = sink.lineEnd();
    state_ = more ? State::LineStart : State::Done;
    return more;
}

LineSplitter::PieceSink LineSplitter::collectLines(const LineSink& onLine, QByteArrayView& only) {
    // A line that sits whole inside one piece is handed over as it stands
    // there (`only`); one that spans pieces is collected in pending_.
    return {[this, &only](QByteArrayView text) {
                if (pending_.isEmpty() && only.isNull()) {
                    only = text;
                    return;
                }
                if (!only.isNull()) {
                    bigblock::append(pending_, only);
                    only = {};
                }
                bigblock::append(pending_, text);
            },
            [this, &only, &onLine] {
                const bool more = only.isNull() ? onLine(pending_) : onLine(only);
                pending_.clear(); // also gives back the memory of a very long line
                only = {};
                return more;
            }};
}

bool LineSplitter::feed(QByteArrayView bytes, const LineSink& onLine) {
    QByteArrayView only;
    const bool more = feed(bytes, collectLines(onLine, only));
    // A line this piece leaves unfinished goes on in the next one.
    if (!only.isNull())
        bigblock::append(pending_, only);
    return more;
}

bool LineSplitter::feed(QByteArrayView bytes, const PieceSink& sink) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        switch (state_) {
        case State::Done:
            return false;

        case State::LineStart:
            if (*p == CtrlZ) {
                state_ = State::Done;
                return false;
            }
            state_ = State::InLine;
            break;

        case State::InLine: {
            const char* q = p;
            while (q < end && !endsText(*q))
                ++q;
            if (q > p)
                sink.text(QByteArrayView(p, q - p));
            if (q == end) {
                p = end;
            } else if (*q == LF) {
                p = q + 1;
                if (!endLine(sink))
                    return false;
            } else if (*q == CR && q + 1 < end && q[1] == LF) {
                p = q + 2;
                if (!endLine(sink))
                    return false;
            } else if (*q == CR) {
                // Dropped; if an LF follows in the next piece, it ends the line.
                p = q + 1;
            } else {
                p = q + 1;
                state_ = State::SkipRest;
            }
            break;
        }

        case State::SkipRest: {
            const char* q = p;
            while (q < end && *q != LF && *q != CtrlZ)
                ++q;
            if (q == end) {
                p = end;
            } else if (*q == LF) {
                p = q + 1;
                if (!endLine(sink))
                    return false;
            } else {
                sink.lineEnd();
                state_ = State::Done;
                return false;
            }
            break;
        }
        }
    }
    return state_ != State::Done;
}

void LineSplitter::finish(const LineSink& onLine) {
    QByteArrayView only;
    finish(collectLines(onLine, only));
}

void LineSplitter::finish(const PieceSink& sink) {
    if (state_ == State::InLine || state_ == State::SkipRest)
        sink.lineEnd();
    state_ = State::Done;
}

QString notSettingFileReason(mode_t fileMode) {
    if (S_ISREG(fileMode))
        return QString();
    if (S_ISDIR(fileMode))
        return systemErrorDescription(EISDIR);
    const char* kind = S_ISFIFO(fileMode)                       ? "a named pipe"
                       : S_ISSOCK(fileMode)                     ? "a socket"
                       : S_ISCHR(fileMode) || S_ISBLK(fileMode) ? "a device"
                                                                : "no ordinary file";
    return QLatin1String(kind) + QLatin1String(", not a regular file");
}

namespace {

bool notOpened(const SettingFile& file, QString* why) {
    if (why)
        *why = file.why();
    return false;
}

} // namespace

bool isSettingLine(QByteArrayView line) {
    return line.size() >= 3 && line.front() != '/';
}

bool loadUrlFile(const QString& path, QByteArray& url, QString* why, int* line) {
    SettingFile file(path);
    if (!file.isOpen())
        return notOpened(file, why);
    int number = 0;
    int found = 0;
    file.readLines([&](QByteArrayView text) {
        ++number;
        if (!isSettingLine(text))
            return true;
        url = text.toByteArray();
        found = number;
        return false; // the rest of the file is not read
    });
    file.close();
    if (line)
        *line = found;
    return true;
}

bool loadHeaderFile(const QString& path, QList<QByteArray>& headers, QString* why,
                    QList<int>* lines) {
    SettingFile file(path);
    if (!file.isOpen())
        return notOpened(file, why);
    headers.clear();
    if (lines)
        lines->clear();
    int number = 0;
    file.readLines([&](QByteArrayView line) {
        ++number;
        if (isSettingLine(line)) {
            headers.append(line.toByteArray());
            if (lines)
                lines->append(number);
        }
        return true;
    });
    file.close();
    return true;
}

bool loadBodyFile(const QString& path, QByteArray& body, QString* why) {
    SettingFile file(path);
    if (!file.isOpen())
        return notOpened(file, why);
    // Emptied first, so the old body's memory is free before the new one grows.
    body.clear();
    // Room for the file and a little more: a line that ends in LF alone grows
    // by one byte. Reserved at once, in large pages, so a large body fills its
    // block once instead of growing into fresh copies.
    const qint64 size = file.size();
    if (size > 0)
        bigblock::reserveExactly(body, qsizetype(qMin<qint64>(size + size / 16 + 64, 0x7fffffff)));
    // The line's text goes straight into the body as it arrives, so a long
    // line is never collected anywhere else first.
    LineSplitter::PieceSink sink{[&body](QByteArrayView text) { bigblock::append(body, text); },
                                 [&body] {
                                     // LF then CR: servers tested with this tool were built against
                                     // exactly these bytes, so the order must not be "mended".
                                     bigblock::append(body, "\n\r");
                                     return true;
                                 }};
    file.readLines(sink);
    file.close();
    return true;
}

} // namespace runner

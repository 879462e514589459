#pragma once

#include "runner/DescriptorWriter.h"
#include "runner/DisplayText.h"
#include "runner/OutputFiles.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace runner {
class FileError;
}

namespace cli {

// What quorvane-run says to a person on standard error and in its report:
// only the one rule for text from outside (runner::displayText) and the
// program's own words make it.
using runner::ShownText;

// A path shown in a message, or a message that may carry one (a file
// error's words, a bad argument): its bytes under the one rule for text from
// outside (runner::displayText), since a name may hold any byte.
ShownText shownText(const QString& text);
// Why a file could not be made or written: the system's own words for its
// error ("No space left on device"), where the window's box has fixed texts
// ("Stream write error"); those only when the system gave no error.
ShownText fileErrorText(const runner::FileError& error);

// Bytes for a terminal: each line's text under the one rule for text from
// outside (runner::displayText), its line end kept as it is (an LF, with one
// CR before it, as the log ends lines, and one after it, as the request body
// does), so the lines still end where they did and nothing in them steers
// the terminal.
QByteArray terminalText(QByteArrayView bytes);

// The program's standard output and error, with the stop they wait on.
//
// The live log is held and leaves in blocks (holdOut()): a write for every
// log line cost a request about a hundred system calls. What is held goes
// out before anything else is written to either stream, so a log still
// comes before the line on standard error that says how its request ended;
// when it grows past a block; and when its holder says it is due
// (flushOut(): at a run's end, and at each tick of a run that works).
// While a run works on this same thread (holdOnly()), nothing waits on the
// reader, which would hold up the exchange and eat into its time limits:
// what is held stays held, whatever its size, and only flushOutReady()
// writes, as much as standard output takes at once.
class Terminal {
public:
    Terminal(int outFd, int errFd);
    // Writes what is still held.
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void setStopFd(int stopFd) { stopFd_ = stopFd; }
    int stopFd() const { return stopFd_; }
    // How the files of the run wait on a pipe or a device: until the stop.
    runner::OutputWait outputWait() const;

    // False once standard output has failed; the first failure is said on
    // standard error, unless a stop caused it. To a terminal the bytes go as
    // terminalText(); to a pipe or a file, exactly.
    bool writeOut(QByteArrayView bytes);
    // As writeOut(), held for a while; a failure is said when it is written.
    void holdOut(QByteArrayView bytes);
    // The same for the first `size` bytes of `block`, which a large one
    // keeps shared while it is held, instead of a copy (a request body in
    // the log).
    void holdOut(const QByteArray& block, qsizetype size);
    // Writes what is held now; false once standard output has failed.
    bool flushOut();
    // While on, holdOut() only holds; off again, what is held is not written
    // yet (the next flushOut() or line on standard error writes it).
    void holdOnly(bool on) { holdOnly_ = on; }
    // Writes as much of what is held as standard output takes without waiting.
    void flushOutReady();
    bool outFailed() const { return outFailed_; }
    // One line on standard error, "quorvane-run: " and `line`.
    void say(const ShownText& line);
    // A line about the request named just before, "  - " and `line`: a
    // check that failed.
    void item(const ShownText& line);
    // One line on standard error quoted from outside (a failing answer's
    // body), indented as "  | " and `line`.
    void quote(const ShownText& line);

private:
    // Some held bytes as they go out (terminalText() already applied): the
    // first `size` bytes of `bytes`. Small pieces are joined into one of
    // the terminal's own (`joined`); a large one stays shared.
    struct HeldPiece {
        QByteArray bytes;
        qsizetype size = 0;
        bool joined = false;
    };
    void hold(QByteArrayView shown);
    void holdShared(const QByteArray& shown, qsizetype size);
    bool writeNow(QByteArrayView shown);

    runner::OutputDescriptor out_;
    runner::OutputDescriptor err_;
    bool outIsTerminal_ = false;
    int stopFd_ = -1;
    bool outFailed_ = false;
    bool holdOnly_ = false;
    QList<HeldPiece> held_;      // in the order they go out
    qsizetype heldBytes_ = 0;    // in all the pieces, written or not
    qsizetype firstWritten_ = 0; // of the first piece, by flushOutReady()
};

} // namespace cli

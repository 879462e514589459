#pragma once

#include <QByteArrayView>
#include <QString>

namespace cli {

// A path shown in a message: the bytes of its name under the one rule for
// text from outside (runner::displayText), since a name may hold any byte.
QString shownPath(const QString& path);
// A message that may carry such a path (a file error's words), shown alike.
QString shownMessage(const QString& message);

// The program's standard output and error, with the stop they wait on.
class Terminal {
public:
    Terminal(int outFd, int errFd) : outFd_(outFd), errFd_(errFd) {}

    void setStopFd(int stopFd) { stopFd_ = stopFd; }
    int stopFd() const { return stopFd_; }

    // False once standard output has failed; the first failure is said on
    // standard error, unless a stop caused it.
    bool writeOut(QByteArrayView bytes);
    bool outFailed() const { return outFailed_; }
    // One line on standard error, "quorvane-run: " and `line`, which must
    // already be shown text.
    void say(const QString& line);
    // One line on standard error quoted from outside (a failing answer's
    // body), indented as "  | " and `line`, which must be shown text.
    void quote(const QString& line);

private:
    int outFd_;
    int errFd_;
    int stopFd_ = -1;
    bool outFailed_ = false;
};

} // namespace cli

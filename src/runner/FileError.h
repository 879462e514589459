#pragma once

#include <QString>

#include <exception>
#include <utility>

namespace runner {

// A failure to create, read or write a file. It ends the running command at
// that step; the window shows its message in the application's error box.
// The system's error number behind it goes along for those that say the
// system's own words (the terminal runner): the box keeps its fixed texts.
class FileError : public std::exception {
public:
    explicit FileError(QString message, int systemError = 0)
        : message_(std::move(message)), systemError_(systemError) {}
    const QString& message() const { return message_; }
    // errno of the step that failed; 0 when no system call gave one.
    int systemError() const { return systemError_; }
    const char* what() const noexcept override { return "file error"; }

private:
    QString message_;
    int systemError_ = 0;
};

// The message for a failure on the file `name` read or written as text
// (setting files, the header dump), chosen by the system's error number
// (errno). A name whose folder does not exist is an invalid name; a missing
// file in an existing folder is a file not found.
QString textFileErrorMessage(const QString& name, int errnoValue);

// The messages for a file written as a stream of bytes (body dumps, log
// files). The name is shown made absolute against the working folder (the
// one last known when it has been removed), with the system's description of
// the error after it.
QString cannotCreateFileMessage(const QString& name, int errnoValue);

// The system's own words for an error (strerror), without the blanks, line
// ends and periods some descriptions end with: a message adds its own ending.
QString systemErrorDescription(int errnoValue);
QString streamWriteErrorMessage();

} // namespace runner

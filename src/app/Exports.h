#pragma once

#include "app/Dialogs.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

class QWidget;

namespace runner {
class HeldResponse;
}

// The commands that export what the program holds: "Dump Response" and ">"
// beside it, "Save to log(text)" and ">" beside it, F5's print of the held
// body into the log and F6's header file; with the timestamped names they
// use, the short-date pattern and the clock. It reads the held response, sees
// the log only through the calls in Log, asks through the dialog seam, and
// knows no window.
class Exports {
public:
    // The log as the exports use it.
    struct Log {
        std::function<QByteArray()> text;           // its whole text, for saving
        std::function<void(const QByteArray&)> add; // one entry, as addLog adds it
        std::function<void()> focus;                // give it the keyboard focus
    };
    // Runs one command; a failure ends it at that step with the error box.
    using Guard = std::function<void(const std::function<void()>&)>;

    // saveDialog: what the save dialog offers again next time, kept by the
    // caller; dialogParent: the widget the save dialog is modal to.
    Exports(const runner::HeldResponse& held, Log log, DialogSeam& dialogs,
            FileDialogState& saveDialog, QWidget* dialogParent, Guard guard);

    void dumpResponse();   // "Dump Response"
    void dumpResponseAs(); // ">" beside it
    void saveLog();        // "Save to log(text)"
    void saveLogAs();      // ">" beside it
    void printBody();      // F5
    void dumpHeader();     // F6

    // The short-date pattern of timestamped names: the system's, read at
    // start and again by readShortDatePattern when the locale changes. Tests
    // pin it, and the clock.
    const QString& shortDatePattern() const { return datePattern_; }
    void setShortDatePattern(const QString& pattern) { datePattern_ = pattern; }
    void readShortDatePattern();
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    // The name of a file written without asking: prefix, date, time,
    // extension; no folder part, so it lands in the working folder.
    QString timeStampedFileName(const QString& prefix, const QString& extension) const;

private:
    // Asks for a name in the save dialog, then calls `then` with it, the
    // extension rule applied, or with an empty string when the user cancels
    // or confirms no name.
    void runSaveAs(const QString& title, const QString& filter, const QString& extension,
                   std::function<void(const QString& name)> then);
    // The box that follows a written file.
    void showSavedBox(const QString& openingWords, const QString& name);
    // Write the held body, or the log's text, to `name` and confirm it.
    void writeDump(const QString& name);
    void writeLog(const QString& name);

    const runner::HeldResponse& held_;
    Log log_;
    DialogSeam& dialogs_;
    FileDialogState& saveDialog_;
    QWidget* dialogParent_;
    Guard guard_;
    QString datePattern_;
    std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTime(); };
};

/*
 * Implements the export commands on top of a held response, the log callbacks, the dialog seam and
 * a guard. Each command writes the held body, the held header or the log's text to a file, then
 * shows a confirmation box naming that file. The file name is either a timestamped one built from
 * the date pattern and the clock, or one asked for through runSaveAs. File writes run inside
 * guard_, so a failure ends the command at that step.
 */
#include "app/Exports.h"

#include "app/SavedFiles.h"
#include "console/LogFiles.h"
#include "runner/HeldResponse.h"

#include <utility>

Exports::Exports(const runner::HeldResponse& held, Log log, DialogSeam& dialogs,
                 FileDialogState& saveDialog, QWidget* dialogParent, Guard guard)
    : held_(held), log_(std::move(log)), dialogs_(dialogs), saveDialog_(saveDialog),
      dialogParent_(dialogParent), guard_(std::move(guard)) {
    // The pattern is read once here, so a timestamped name can be built before any locale change
    // arrives.
    readShortDatePattern();
}

void Exports::readShortDatePattern() {
    datePattern_ = systemShortDatePattern();
}

QString Exports::timeStampedFileName(const QString& prefix, const QString& extension) const {
    // The clock goes through now_, so a test that sets its own clock gets a name it can predict.
    return timestampedFileName(prefix, extension, datePattern_, now_());
}

void Exports::runSaveAs(const QString& title, const QString& filter, const QString& extension,
                        std::function<void(const QString& name)> then) {
    saveDialog_.title = title;
    saveDialog_.filter = filter;
    // The answer comes later, after the dialog closes, and the callback uses `this`. So this
    // object must outlive any save dialog it opens.
    dialogs_.runSaveDialog(dialogParent_, saveDialog_,
                           [this, extension, then = std::move(then)](bool confirmed) {
                               // An empty confirmed name counts the same as a cancel: `then` gets
                               // an empty string.
                               if (!confirmed || saveDialog_.fileName.isEmpty()) {
                                   then(QString());
                                   return;
                               }
                               // followFolderOf gets the name as the user typed it, before the
                               // default extension is added.
                               followFolderOf(saveDialog_.fileName);
                               then(withDefaultExtension(saveDialog_.fileName, extension));
                           });
}

void Exports::showSavedBox(const QString& openingWords, const QString& name) {
    // For example, "Saved logs into \"" and log.txt give the text: Saved logs into "log.txt" !
    dialogs_.showConfirmation(openingWords + name + QStringLiteral("\" !"), QStringLiteral("OK"));
}

void Exports::writeDump(const QString& name) {
    runner::writeBodyDump(name, held_.body());
    showSavedBox(QStringLiteral("Dumped response data into \""), name);
}

void Exports::writeLog(const QString& name) {
    console::writeLogFile(name, log_.text());
    showSavedBox(QStringLiteral("Saved logs into \""), name);
}

void Exports::dumpResponse() {
    guard_([this] {
        // With no body held, no file is written and no box appears, but the log still gets the
        // focus.
        if (held_.hasBody()) {
            writeDump(timeStampedFileName(QStringLiteral("dump_"), QStringLiteral(".bin")));
        }
        log_.focus();
    });
}

void Exports::dumpResponseAs() {
    // The dialog opens even with nothing held; then a name writes nothing.
    runSaveAs(QStringLiteral("Save to [BIN] ..."), QStringLiteral("*.bin"), QStringLiteral(".bin"),
              [this](const QString& name) {
                  guard_([this, &name] {
                      if (!name.isEmpty() && held_.hasBody())
                          writeDump(name);
                      log_.focus();
                  });
              });
}

void Exports::saveLog() {
    guard_([this] {
        writeLog(timeStampedFileName(QStringLiteral("log_"), QStringLiteral(".txt")));
        log_.focus();
    });
}

void Exports::saveLogAs() {
    // The focus stays where the closing dialog left it.
    runSaveAs(QStringLiteral("Save to [TXT]..."), QStringLiteral("*.txt"), QStringLiteral(".txt"),
              [this](const QString& name) {
                  // A cancel returns before the guard runs, so nothing is written and the focus is
                  // not moved.
                  if (name.isEmpty())
                      return;
                  guard_([this, &name] { writeLog(name); });
              });
}

void Exports::printBody() {
    // An empty body logs a note rather than an empty entry.
    if (held_.bodySize() <= 0) {
        log_.add(QByteArrayLiteral("[CLIENT] Nothing to do print."));
        return;
    }
    log_.add(QByteArrayLiteral(
        "[CLIENT] Printing dump response. (if it contains binary, may not prints all.)"));
    // One entry; the log keeps what comes before the first zero byte.
    log_.add(held_.body());
}

void Exports::dumpHeader() {
    // With no header held, F6 does nothing, and no dialog opens.
    if (!held_.hasHeader())
        return;
    runSaveAs(QStringLiteral("Select a file name for dumping header ..."), QStringLiteral("*.bin"),
              QStringLiteral(".bin"), [this](const QString& name) {
                  if (name.isEmpty())
                      return;
                  guard_([this, &name] {
                      runner::writeHeaderDump(name, held_.header());
                      showSavedBox(QStringLiteral("Dumped response header into \""), name);
                  });
              });
}

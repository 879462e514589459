#pragma once

#include <QString>

#include <functional>

class QWidget;

// What a file dialog remembers between uses: the window keeps one of these per
// dialog, so the last confirmed name is offered again the next time.
struct FileDialogState {
    QString title;
    QString filter;     // a bare pattern such as "*.txt"
    QString initialDir; // where the dialog opens when no name was confirmed yet
    QString fileName;   // the name last confirmed in this dialog
};

// Every dialog and message box the window shows goes through this seam, so
// tests can answer them without a person. None of them waits in an event
// loop of its own: a dialog reports its answer through `done`, and a box is
// shown and left to the user.
class DialogSeam {
public:
    // Called once with true when the user confirms, false when they cancel.
    using Done = std::function<void(bool confirmed)>;

    virtual ~DialogSeam() = default;

    // An open-file dialog, modal to the program's windows. On confirm, the
    // chosen name is stored in state.fileName before done(true); on cancel
    // state is left as it was. `state` must outlive the dialog.
    virtual void runOpenDialog(QWidget* parent, FileDialogState& state, Done done) = 0;
    // Same for a save-file dialog (no overwrite question, no default suffix).
    virtual void runSaveDialog(QWidget* parent, FileDialogState& state, Done done) = 0;
    // The box that confirms a written file: one OK button, no icon, no owner,
    // not modal.
    virtual void showConfirmation(const QString& text, const QString& caption) = 0;
    // The application's error box: caption "QUORVANE", error icon, one OK
    // button, modal to the program's windows. The text arrives already
    // finished (see errorBoxText).
    virtual void showError(QWidget* parent, const QString& text) = 0;
};

// The error box ends its message with "." unless the message already ends in
// a character that sorts at or before "." (such as "." itself or "!").
QString errorBoxText(const QString& message);

// The seam as a real user sees it: Qt's dialogs and message boxes.
class QtDialogs : public DialogSeam {
public:
    void runOpenDialog(QWidget* parent, FileDialogState& state, Done done) override;
    void runSaveDialog(QWidget* parent, FileDialogState& state, Done done) override;
    void showConfirmation(const QString& text, const QString& caption) override;
    void showError(QWidget* parent, const QString& text) override;
};

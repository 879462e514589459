#pragma once

#include <QString>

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
// tests can answer them without a person.
class DialogSeam {
public:
    virtual ~DialogSeam() = default;

    // Run an open-file dialog modally. On confirm, store the chosen name in
    // state.fileName and return true; on cancel return false and leave state.
    virtual bool runOpenDialog(QWidget* parent, FileDialogState& state) = 0;
    // Same for a save-file dialog (no overwrite question, no default suffix).
    virtual bool runSaveDialog(QWidget* parent, FileDialogState& state) = 0;
    // The box that confirms a written file: one OK button, no icon, no owner.
    virtual void showConfirmation(const QString& text, const QString& caption) = 0;
    // The application's error box: caption "QUORVANE", error icon, one OK
    // button. The text arrives already finished (see errorBoxText).
    virtual void showError(QWidget* parent, const QString& text) = 0;
};

// The error box ends its message with "." unless the message already ends in
// a character that sorts at or before "." (such as "." itself or "!").
QString errorBoxText(const QString& message);

// The seam as a real user sees it: Qt's dialogs and message boxes.
class QtDialogs : public DialogSeam {
public:
    bool runOpenDialog(QWidget* parent, FileDialogState& state) override;
    bool runSaveDialog(QWidget* parent, FileDialogState& state) override;
    void showConfirmation(const QString& text, const QString& caption) override;
    void showError(QWidget* parent, const QString& text) override;
};

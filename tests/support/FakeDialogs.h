#pragma once

#include "app/Dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

// Answers the window's dialogs from a script and records every box shown.
class FakeDialogs : public DialogSeam {
public:
    // One answer per dialog run, used in order; with none left, the dialog is
    // cancelled. Answer{true, ""} confirms an empty name.
    struct Answer {
        bool confirm = false;
        QString fileName;
    };
    QList<Answer> answers;

    // What each dialog run was shown (a copy of the state at the time).
    QList<FileDialogState> openRuns;
    QList<FileDialogState> saveRuns;
    QStringList confirmations; // text of each confirmation box
    QStringList errors;        // text of each error box

    // Answered at once, before the call returns.
    void runOpenDialog(QWidget* parent, FileDialogState& state, Done done) override;
    void runSaveDialog(QWidget* parent, FileDialogState& state, Done done) override;
    void showConfirmation(const QString& text, const QString& caption) override;
    void showError(QWidget* parent, const QString& text) override;

private:
    bool answer(FileDialogState& state);
};

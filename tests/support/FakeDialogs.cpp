/*
 * Answers file dialogs at once from the front of the answers list, and records every dialog run
 * and every box shown.
 */
#include "support/FakeDialogs.h"

bool FakeDialogs::answer(FileDialogState& state) {
    if (answers.isEmpty())
        return false;
    // Each answer is used once. A cancel leaves state.fileName as it was.
    const Answer next = answers.takeFirst();
    if (next.confirm)
        state.fileName = next.fileName;
    return next.confirm;
}

void FakeDialogs::runOpenDialog(QWidget*, FileDialogState& state, Done done) {
    // The state is recorded before answer() may change its file name.
    openRuns.append(state);
    done(answer(state));
}

void FakeDialogs::runSaveDialog(QWidget*, FileDialogState& state, Done done) {
    saveRuns.append(state);
    done(answer(state));
}

void FakeDialogs::showConfirmation(const QString& text, const QString& caption) {
    confirmations.append(caption + QStringLiteral(": ") + text);
}

void FakeDialogs::showError(QWidget*, const QString& text) {
    errors.append(text);
}

#include "app/Dialogs.h"

#include "app/Application.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>

QString errorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

namespace {

// Both file dialogs: the last confirmed name is offered again, else the
// initial folder; the filter is the bare pattern; no default suffix.
bool runFileDialog(QWidget* parent, FileDialogState& state, QFileDialog::AcceptMode mode) {
    const QString start = state.fileName.isEmpty() ? state.initialDir : state.fileName;
    QFileDialog dialog(parent, state.title, start, state.filter);
    dialog.setAcceptMode(mode);
    // A name that does not exist yet is accepted in both dialogs; the save
    // dialog asks nothing when the file exists.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (mode == QFileDialog::AcceptSave)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    state.fileName = dialog.selectedFiles().value(0);
    return true;
}

} // namespace

bool QtDialogs::runOpenDialog(QWidget* parent, FileDialogState& state) {
    return runFileDialog(parent, state, QFileDialog::AcceptOpen);
}

bool QtDialogs::runSaveDialog(QWidget* parent, FileDialogState& state) {
    return runFileDialog(parent, state, QFileDialog::AcceptSave);
}

void QtDialogs::showConfirmation(const QString& text, const QString& caption) {
    // No owner and not modal: the main window stays usable while the box is
    // open. exec() would make it application-modal, so wait in a loop of our own.
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}

void QtDialogs::showError(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

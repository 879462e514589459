#include "app/Dialogs.h"

#include "app/Application.h"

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
void runFileDialog(QWidget* parent, FileDialogState& state, QFileDialog::AcceptMode mode,
                   DialogSeam::Done done) {
    const QString start = state.fileName.isEmpty() ? state.initialDir : state.fileName;
    auto* dialog = new QFileDialog(parent, state.title, start, state.filter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAcceptMode(mode);
    // A name that does not exist yet is accepted in both dialogs; the save
    // dialog asks nothing when the file exists.
    dialog->setFileMode(QFileDialog::AnyFile);
    if (mode == QFileDialog::AcceptSave)
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, &state, done = std::move(done)](int result) {
                         const bool confirmed = result == QDialog::Accepted;
                         if (confirmed)
                             state.fileName = dialog->selectedFiles().value(0);
                         done(confirmed);
                     });
    dialog->show();
}

} // namespace

void QtDialogs::runOpenDialog(QWidget* parent, FileDialogState& state, Done done) {
    runFileDialog(parent, state, QFileDialog::AcceptOpen, std::move(done));
}

void QtDialogs::runSaveDialog(QWidget* parent, FileDialogState& state, Done done) {
    runFileDialog(parent, state, QFileDialog::AcceptSave, std::move(done));
}

void QtDialogs::showConfirmation(const QString& text, const QString& caption) {
    // No owner and not modal: the main window stays usable while the box is open.
    auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    // A file's name is anyone's to choose: a tag in it stays text.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void QtDialogs::showError(QWidget* parent, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle), text,
                                QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

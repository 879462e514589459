// quorvane-bare-window: the floor the start suite measures the program's
// cold start against: a bare Qt Widgets main window holding a plain text
// editor, of the program's window size, with nothing else.
//
// With --text-on-activation the editor stays empty until the window is first
// activated and then takes a start banner of the program's length: the floor
// for a window that paints its text in a second frame, after the focus
// comes (the program wrote its banner so until it wrote it at its first show).

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPlainTextEdit>

namespace {

class ActivatedWindow : public QMainWindow {
public:
    ActivatedWindow(QPlainTextEdit* editor, bool textOnActivation)
        : editor_(editor), written_(!textOnActivation) {}

protected:
    void changeEvent(QEvent* event) override {
        QMainWindow::changeEvent(event);
        if (event->type() != QEvent::ActivationChange || !isActiveWindow() || written_)
            return;
        written_ = true;
        for (int line = 0; line < 14; ++line)
            editor_->appendPlainText(
                QStringLiteral("A line of the start banner, number %1").arg(line));
    }

private:
    QPlainTextEdit* editor_;
    bool written_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool onActivation = app.arguments().contains(QStringLiteral("--text-on-activation"));
    auto* editor = new QPlainTextEdit;
    ActivatedWindow window(editor, onActivation);
    window.setCentralWidget(editor);
    window.resize(592, 477);
    window.show();
    // As the program does: without a window manager no one else activates it.
    // The focused editor's caret must not blink, or its pixels never settle.
    if (onActivation) {
        QApplication::setCursorFlashTime(0);
        window.activateWindow();
    }
    return app.exec();
}

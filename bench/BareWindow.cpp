// quorvane-bare-window: the floor the start suite measures the program's
// cold start against: a bare Qt Widgets main window holding a plain text
// editor, of the program's window size, with nothing else.

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QPlainTextEdit);
    window.resize(592, 477);
    window.show();
    return app.exec();
}

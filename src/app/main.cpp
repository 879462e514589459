#include "app/Application.h"
#include "app/MainWindow.h"
#include "runner/Transport.h"

#include <QApplication>

#include <chrono>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication(app);
    MainWindow form;
    QObject::connect(&form, &MainWindow::firstFrameShown, &app, [&app] { setProgramIcon(app); });
    form.show();
    // The window starts as the active one: ask for the focus even where no
    // window manager hands it out by itself.
    form.activateWindow();
    const int code = app.exec();
    // A name lookup that a closed run gave up on still runs in the system's
    // resolver: let it end before the program does, but wait no longer than
    // a user would notice.
    runner::waitForNameLookups(std::chrono::seconds(1));
    return code;
}

#include "app/Application.h"

#include "runner/WorkingFolder.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

namespace {

// The icon the program file carries as a resource, in the sizes a window's
// own icon is drawn at (title bar, task bar, switcher). Where the resource is
// not built in (the tests) it stays empty. The larger sizes come from the
// installed icon theme through the desktop entry: every size given is decoded
// and sent to the X server, and the two largest alone made the start a third
// slower.
QIcon programIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        const QString file = QStringLiteral(":/quorvane/icons/%1x%1/quorvane.png").arg(size);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    return icon;
}

} // namespace

void setUpApplication(QApplication& app) {
    app.setApplicationName(QString::fromLatin1(ApplicationTitle));
    app.setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    app.setOrganizationName(QStringLiteral("Quorvane"));
    // Ties the windows to the installed quorvane.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));
    // Files named without a folder go to the working folder; should that be
    // removed while the program runs, messages still say where it was.
    runner::noteWorkingFolder();
}

void setProgramIcon(QApplication& app) {
    app.setWindowIcon(programIcon());
}

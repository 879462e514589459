#include "app/Application.h"

#include "runner/WorkingFolder.h"

#include <QApplication>

void setUpApplication(QApplication& app) {
    app.setApplicationName(QString::fromLatin1(ApplicationTitle));
    app.setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    app.setOrganizationName(QStringLiteral("Quorvane"));
    // Files named without a folder go to the working folder; should that be
    // removed while the program runs, messages still say where it was.
    runner::noteWorkingFolder();
}

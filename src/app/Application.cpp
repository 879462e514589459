#include "app/Application.h"

#include <QApplication>

void setUpApplication(QApplication& app) {
    app.setApplicationName(QString::fromLatin1(ApplicationTitle));
    app.setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    app.setOrganizationName(QStringLiteral("Quorvane"));
}

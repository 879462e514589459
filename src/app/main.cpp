#include "app/Application.h"
#include "app/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication(app);
    TMForm form;
    form.show();
    return app.exec();
}

#include "app/Application.h"
#include "app/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication(app);
    TMForm form;
    form.show();
    // Start-up work runs on the first activation; ask for it even where no
    // window manager hands out the focus by itself.
    form.activateWindow();
    return app.exec();
}

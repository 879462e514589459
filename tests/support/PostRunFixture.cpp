#include "support/PostRunFixture.h"

#include "console/LogView.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>

PostRunFixture::PostRunFixture() {
    form.EditURLpath->setText(dir.filePath("url.txt"));
    form.EditHeaderPath->setText(dir.filePath("headers.txt"));
    form.EditBodyPath->setText(dir.filePath("body.txt"));
    form.EnableButtons();
}

QString PostRunFixture::write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

void PostRunFixture::settings(const QByteArray& url, const QByteArray& headers,
                              const QByteArray& body) {
    write("url.txt", url);
    write("headers.txt", headers);
    write("body.txt", body);
}

QByteArray PostRunFixture::run() {
    const qsizetype before = form.mLogg->bytes().size();
    form.BtnSendQuerry->click();
    return form.mLogg->bytes().mid(before);
}

int PostRunFixture::enabledButtons() const {
    int count = 0;
    for (QPushButton* button :
         {form.BtnOpenURL, form.BtnOpenHEADER, form.BtnOpenBODY, form.BtnSendQuerry,
          form.BtnSaveToLog, form.BtnDumpResponse, form.BtnSaveToLogAS, form.BtnDumpResponseAS})
        count += button->isEnabled() ? 1 : 0;
    return count;
}

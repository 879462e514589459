#include "support/PostRunFixture.h"

#include "console/LogView.h"
#include "support/LoopbackServer.h"

#include <QSignalSpy>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

PostRunFixture::PostRunFixture() {
    pointAtFiles();
    form.enableButtons();
}

void PostRunFixture::pointAtFiles() {
    form.urlPathBox()->setText(dir.filePath("url.txt"));
    form.headerPathBox()->setText(dir.filePath("headers.txt"));
    form.bodyPathBox()->setText(dir.filePath("body.txt"));
}

void PostRunFixture::show() {
    form.show();
    pointAtFiles();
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

QByteArray runPost(MainWindow& form) {
    const qsizetype before = form.logView()->bytes().size();
    QSignalSpy ended(&form, &MainWindow::postRunFinished);
    form.sendButton()->click();
    if (form.runActive() && !ended.wait(120 * 1000))
        qFatal("the post run did not end");
    return form.logView()->bytes().mid(before);
}

QByteArray setTracing(MainWindow& form, bool on) {
    if (form.isTracing() == on)
        return {};
    const qsizetype before = form.logView()->bytes().size();
    form.onLogKeyPressed(Qt::Key_F3, Qt::NoModifier);
    return form.logView()->bytes().mid(before);
}

void holdAnswer(MainWindow& form, const QByteArray& headerLines, const QByteArray& body) {
    LoopbackServer server(
        {CannedReply::close("HTTP/1.0 200 OK\r\n" + headerLines + "\r\n" + body)});
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", name);
        return file.fileName();
    };
    const QString saved[3] = {form.urlPathBox()->text(), form.headerPathBox()->text(),
                              form.bodyPathBox()->text()};
    form.urlPathBox()->setText(
        write("url.txt", "http://127.0.0.1:" + QByteArray::number(server.port()) + "/"));
    form.headerPathBox()->setText(write("headers.txt", ""));
    form.bodyPathBox()->setText(write("body.txt", ""));
    const bool tracing = form.isTracing();
    setTracing(form, false);
    runPost(form);
    setTracing(form, tracing);
    form.urlPathBox()->setText(saved[0]);
    form.headerPathBox()->setText(saved[1]);
    form.bodyPathBox()->setText(saved[2]);
    if (form.responseHeader() != headerLines)
        qFatal("the window did not take the answer to hold");
}

int PostRunFixture::enabledButtons() const {
    int count = 0;
    for (QPushButton* button :
         {form.openUrlButton(), form.openHeaderButton(), form.openBodyButton(), form.sendButton(),
          form.saveLogButton(), form.dumpButton(), form.saveLogAsButton(), form.dumpAsButton()})
        count += button->isEnabled() ? 1 : 0;
    return count;
}

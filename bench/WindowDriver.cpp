/*
 * Drives the real window for the suites. CaseFiles writes a case's files, openWindow copies their
 * paths into the window, clickAndWaitForEnd presses send and spins a local loop until
 * postRunFinished, and lastLine reads the log's tail to judge the run. The files must be written
 * before openWindow, which only takes their paths.
 */
#include "WindowDriver.h"

#include "app/MainWindow.h"
#include "console/LogView.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace bench {

bool CaseFiles::write(const QString& urlText, const QByteArray& headerLines, QString bodyPath) {
    url = dir.filePath(QStringLiteral("url.txt"));
    headers = dir.filePath(QStringLiteral("headers.txt"));
    // With no body given, an empty body.txt is written, so body always names a written file.
    if (bodyPath.isEmpty()) {
        bodyPath = dir.filePath(QStringLiteral("body.txt"));
        if (!writeFile(bodyPath, {}))
            return false;
    }
    body = bodyPath;
    return dir.isValid() && writeFile(url, urlText.toLatin1() + "\n") &&
           writeFile(headers, headerLines);
}

std::unique_ptr<MainWindow> openWindow(const CaseFiles& files, bool tracing) {
    auto form = std::make_unique<MainWindow>();
    form->show();
    form->activateWindow();
    QCoreApplication::processEvents();
    form->urlPathBox()->setText(files.url);
    form->headerPathBox()->setText(files.headers);
    form->bodyPathBox()->setText(files.body);
    if (form->isTracing() != tracing)
        form->onLogKeyPressed(Qt::Key_F3, {});
    QCoreApplication::processEvents();
    return form;
}

double clickAndWaitForEnd(MainWindow& form) {
    QEventLoop loop;
    bool finished = false;
    Clock::time_point end;
    const QMetaObject::Connection connection =
        QObject::connect(&form, &MainWindow::postRunFinished, &loop, [&] {
            end = Clock::now();
            finished = true;
            loop.quit();
        });
    const Clock::time_point start = Clock::now();
    form.sendButton()->click();
    // If the run ends inside click(), the slot has already run; entering the loop then would wait
    // forever.
    if (!finished)
        loop.exec();
    QObject::disconnect(connection);
    // msBetween gives milliseconds, so this returns seconds.
    return msBetween(start, end) / 1000;
}

QByteArray lastLine(LogView& log) {
    const QByteArray& bytes = log.bytes();
    // Example: "a\r\nbc\r\n" (size 7) gives end 5, the last '\n' before it at 2, start 3, hence
    // "bc".
    const qsizetype end = bytes.endsWith("\r\n") ? bytes.size() - 2 : bytes.size();
    const qsizetype from = std::max<qsizetype>(0, end - 4096);
    const qsizetype start = std::max(from, bytes.lastIndexOf('\n', end - 1) + 1);
    return bytes.mid(start, end - start);
}

int openFiles() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

int threads() {
    return int(statusKiB("Threads"));
}

} // namespace bench

#pragma once

// The one way the suites drive the real window: open it as the user meets
// it, point it at a case's setting files, press "Try to POST" and wait for
// the run's end.

#include "BenchSupport.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class LogView;
class MainWindow;

namespace bench {

// The three setting files of a case, in a folder of their own.
struct CaseFiles {
    QTemporaryDir dir;
    QString url;
    QString headers;
    QString body;

    // Writes the URL and HEADER files; the BODY file is `bodyPath`, or an
    // empty file of the folder when none is given.
    bool write(const QString& urlText, const QByteArray& headerLines, QString bodyPath = {});
};

// The window as the user meets it: shown, first activation done, the path
// boxes pointing at the case's files, tracing as the case wants it.
std::unique_ptr<MainWindow> openWindow(const CaseFiles& files, bool tracing);

// Presses "Try to POST" and runs the event loop until the run has ended.
// Returns the seconds from the click to the end.
double clickAndWaitForEnd(MainWindow& form);

// The log's last line without its line end, at most its last 4 KiB: cheap
// even after an entry of one huge line.
QByteArray lastLine(LogView& log);

// Current counts of this process's open files and threads, from /proc.
int openFiles();
int threads();

} // namespace bench

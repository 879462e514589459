#pragma once

#include "runner/RunProgress.h"

#include <QObject>
#include <QString>

#include <functional>

class QShortcut;
class QStatusBar;
class QTimer;
class QWidget;

// The status bar's text while a run works: what it waits for, for how long,
// how much has come in, and that Escape cancels, e.g.
// "Posting to 127.0.0.1:8080 ... 12 s, 3.2 MiB received. Esc cancels."
QString runStatusText(const runner::RunProgress::Snapshot& progress);
// A byte count as that text gives it: "1 byte", "512 bytes", "3.2 KiB",
// "3.2 MiB", "1.5 GiB".
QString byteCountText(qint64 bytes);

// Watches a run for the window: shows runStatusText in the status bar at
// once and about once a second, and cancels the run when Escape is pressed
// anywhere in the window. Outside a run, Escape goes where it always went and
// the status bar shows what it showed before.
class RunStatus : public QObject {
    Q_OBJECT

public:
    using ProgressSource = std::function<runner::RunProgress::Snapshot()>;

    // bar: the status bar it writes to; window: where Escape cancels.
    RunStatus(QStatusBar* bar, QWidget* window, QObject* parent = nullptr);

    // A run starts; `progress` is asked at every update until stop().
    void start(ProgressSource progress);
    // The run has ended: the status bar shows its notice again.
    void stop();

signals:
    // Escape was pressed during the run.
    void cancelRequested();

private:
    void update();

    QStatusBar* bar_;
    QTimer* timer_;
    QShortcut* escape_;
    ProgressSource progress_;
    QString notice_;
};

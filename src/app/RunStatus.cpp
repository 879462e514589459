#include "app/RunStatus.h"

#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int UpdateIntervalMs = 1000;

} // namespace

QString byteCountText(qint64 bytes) {
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString runStatusText(const runner::RunProgress::Snapshot& progress) {
    using Stage = runner::RunProgress::Stage;
    const QString server = progress.server.isEmpty() ? QStringLiteral("the URL")
                                                     : QString::fromLatin1(progress.server);
    const QString seconds = QStringLiteral("%1 s").arg(progress.elapsedMs / 1000);
    const QString received = byteCountText(progress.received) + QStringLiteral(" received");
    switch (progress.stage) {
    case Stage::Load:
        return QStringLiteral("Reading the setting files ... %1. Esc cancels.").arg(seconds);
    case Stage::Trace:
        return QStringLiteral("Tracing %1 ... %2, %3. Esc cancels.").arg(server, seconds, received);
    case Stage::Post:
        break;
    }
    return QStringLiteral("Posting to %1 ... %2, %3. Esc cancels.").arg(server, seconds, received);
}

RunStatus::RunStatus(QStatusBar* bar, QWidget* window, QObject* parent)
    : QObject(parent), bar_(bar), timer_(new QTimer(this)),
      escape_(new QShortcut(QKeySequence(Qt::Key_Escape), window)) {
    timer_->setInterval(UpdateIntervalMs);
    connect(timer_, &QTimer::timeout, this, &RunStatus::update);
    // Only during a run, so Escape reaches the controls as before otherwise.
    escape_->setContext(Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, &RunStatus::cancelRequested);
}

void RunStatus::start(ProgressSource progress) {
    progress_ = std::move(progress);
    notice_ = bar_->currentMessage();
    escape_->setEnabled(true);
    update();
    timer_->start();
}

void RunStatus::stop() {
    timer_->stop();
    escape_->setEnabled(false);
    progress_ = nullptr;
    bar_->showMessage(notice_);
}

void RunStatus::update() {
    if (progress_)
        bar_->showMessage(runStatusText(progress_()));
}

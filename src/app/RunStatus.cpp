#include "app/RunStatus.h"

#include <QShortcut>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int UpdateIntervalMs = 1000;

// The width QStatusBar draws a message in: from 6 pixels in on the left up to
// 12 before the right edge, or up to the size grip.
int messageWidth(const QStatusBar* bar) {
    int right = bar->width() - 12;
    const auto* grip = bar->findChild<QSizeGrip*>(QString(), Qt::FindDirectChildrenOnly);
    if (grip && grip->isVisible())
        right = grip->x();
    return right - 6;
}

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

QString lastRunText(const runner::RunOutcome& outcome, bool bodyHeld, bool tracingStaysOn) {
    using Reason = runner::RunOutcome::Reason;
    const QString line = runner::outcomeLine(outcome);
    if (outcome.taken) {
        // A POST answered without a body leaves the body held before, and F5
        // prints that one.
        if (bodyHeld && outcome.held == 0)
            return QStringLiteral("Last run: %1. The body held before is still held.").arg(line);
        return QStringLiteral("Last run: %1.").arg(line);
    }
    QString text = outcome.reason == Reason::Cancelled
                       ? QStringLiteral("Last run %1.").arg(line)
                       : QStringLiteral("Last run failed: %1.").arg(line);
    // A run that fails takes nothing: what is held came from an earlier one.
    if (bodyHeld)
        text += QStringLiteral(" The answer held before is still held.");
    // The server answered, only not the TRACE: without it, the POST may pass.
    // An F3 pressed during the run already turns it off once the run is over.
    if (tracingStaysOn && outcome.exchange == runner::RunOutcome::Exchange::Trace &&
        outcome.reason != Reason::Cancelled && !outcome.statusLine.isEmpty())
        text += QStringLiteral(" Press F3 in the log to turn tracing off.");
    return text;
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
    bar_->setToolTip(QString());
    escape_->setEnabled(true);
    update();
    timer_->start();
}

void RunStatus::stop(const QString& lastRun) {
    timer_->stop();
    escape_->setEnabled(false);
    progress_ = nullptr;
    // The end goes first: the start says how the run ended, the end only
    // what the window adds to it.
    bar_->showMessage(bar_->fontMetrics().elidedText(lastRun, Qt::ElideRight, messageWidth(bar_)));
    bar_->setToolTip(lastRun);
}

void RunStatus::update() {
    if (progress_)
        bar_->showMessage(runStatusText(progress_()));
}

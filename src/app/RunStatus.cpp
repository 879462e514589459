#include "app/RunStatus.h"

#include "runner/DisplayText.h"

#include <QShortcut>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTextDocument>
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

QString runStatusText(const runner::RunProgress::Snapshot& progress) {
    using Stage = runner::RunProgress::Stage;
    const QString server = progress.server.isEmpty() ? QStringLiteral("the URL")
                                                     : runner::displayText(progress.server).text();
    const QString seconds = QStringLiteral("%1 s").arg(progress.elapsedMs / 1000);
    const QString received =
        runner::byteCountText(progress.received).text() + QStringLiteral(" received");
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

LastRunText lastRunText(const runner::RunOutcome& outcome, bool bodyHeld, bool tracingStaysOn,
                        const runner::Verdict* verdict, const QString& checksUnread) {
    const runner::OutcomeWords words = runner::outcomeWords(outcome);
    const runner::CheckReport* checks = verdict && verdict->checks ? &*verdict->checks : nullptr;
    const bool passed = checksUnread.isEmpty() && (verdict ? verdict->passed : outcome.passed());
    // How the checks went, after what decided the end.
    QString headline = words.headline.text();
    QStringList details;
    if (!checksUnread.isEmpty()) {
        headline += QStringLiteral("; checks not made: ") + checksUnread;
        details.append(checksUnread);
    } else if (checks) {
        if (passed)
            headline += QStringLiteral(", ") + checks->summary();
        else if (!checks->answered)
            headline += QStringLiteral("; ") + checks->summary();
        else if (!checks->passed())
            headline += QStringLiteral(": ") + checks->failuresText();
        details = runner::textsOf(runner::checkResultLines(*checks));
    }
    QString start;
    QString advice; // what the user may do now
    QString held;   // what is still held from before
    if (passed)
        start = QStringLiteral("Last run: ");
    else
        start =
            outcome.cancelled() ? QStringLiteral("Last run ") : QStringLiteral("Last run failed: ");
    if (outcome.taken) {
        // A POST answered without a body leaves the body held before, and F5
        // prints that one. An answer taken and still failed (a 401, the
        // redirect limit) is held all the same, as the log says.
        if (bodyHeld && outcome.held == 0)
            held = QStringLiteral(" Earlier body still held.");
    } else {
        // A run that fails takes nothing: what is held came from an earlier one.
        if (bodyHeld)
            held = QStringLiteral(" Earlier answer still held.");
        // The server answered, only not as a TRACE must be: without the
        // TRACE, the POST may pass. An F3 pressed during the run already
        // turns it off once the run is over.
        if (tracingStaysOn && outcome.traceRefused())
            advice = QStringLiteral(" F3 turns tracing off.");
    }
    LastRunText text;
    text.shortest = start + headline + QLatin1Char('.');
    text.advice = advice;
    text.brief = text.shortest + advice + held;
    const QString detail = words.detail.isEmpty()
                               ? QString()
                               : QStringLiteral(" (") + words.detail.text() + QLatin1Char(')');
    text.full = start + headline + detail + QLatin1Char('.') + advice + held;
    text.details = std::move(details);
    return text;
}

QStringList failedAnswer(const runner::RunResult& result, bool passed) {
    if (passed)
        return {};
    if (!result.failedHead.isEmpty())
        return runner::textsOf(runner::answerLines(result.failedBody, result.failedBodyCut));
    // Only a new body is this answer's: an empty one leaves the earlier
    // body in result.body.
    if (result.outcome.taken && result.bodyEnd == runner::RunResult::Body::Held)
        return runner::textsOf(runner::answerLines(result.body, false));
    return {};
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
    bar_->setAccessibleDescription(QString());
    escape_->setEnabled(true);
    update();
    timer_->start();
}

void RunStatus::stop(const LastRunText& lastRun) {
    timer_->stop();
    escape_->setEnabled(false);
    progress_ = nullptr;
    // The whole line where it fits; else without the detail, so what the
    // user must know or do stays in sight; only then cut, the server's words
    // at the end of the line first, never the advice after them.
    const int width = messageWidth(bar_);
    const QFontMetrics metrics = bar_->fontMetrics();
    QString shown = lastRun.full;
    if (metrics.horizontalAdvance(shown) > width)
        shown = lastRun.brief;
    if (metrics.horizontalAdvance(shown) > width) {
        const int room = width - metrics.horizontalAdvance(lastRun.advice);
        shown = metrics.elidedText(lastRun.shortest, Qt::ElideRight, room) + lastRun.advice;
    }
    if (metrics.horizontalAdvance(shown) > width)
        shown = metrics.elidedText(shown, Qt::ElideRight, width);
    bar_->showMessage(shown);

    QStringList lines{lastRun.full};
    lines += lastRun.details;
    // Quoted as standard error quotes them, so the server's words are told
    // from the window's own.
    for (const QString& line : lastRun.answer)
        lines += QLatin1String("| ") + line;
    const QString text = lines.join(QLatin1Char('\n'));
    // The bar paints its message as plain text; a tool tip with anything
    // like a tag in it would be taken for rich text, so it is made from the
    // plain lines explicitly, every space of a run of them kept, as the bar
    // keeps them.
    bar_->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal)
                         .replace(QLatin1String("  "), QLatin1String(" &nbsp;")));
    // Without a description of its own, the bar would offer the tool tip's
    // markup to a screen reader.
    bar_->setAccessibleDescription(text);
}

void RunStatus::update() {
    if (progress_)
        bar_->showMessage(runStatusText(progress_()));
}

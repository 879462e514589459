#include "cli/RunDriver.h"

#include "cli/Terminal.h"
#include "runner/DisplayText.h"
#include "runner/FileError.h"
#include "runner/HeldResponse.h"
#include "runner/LogText.h"
#include "runner/OutputFiles.h"
#include "runner/PostRunJob.h"
#include "runner/ResponseParser.h"
#include "runner/RunOutcome.h"
#include "runner/Verdict.h"

#include <csignal>
#include <new>
#include <utility>

namespace cli {

namespace {

// How often a live run's log is taken and shown while it works: a person
// watching a slow server sees it go; a fast run ends before the first tick.
constexpr int TickMs = 50;
// What a run keeps of a failing answer's body: enough to show, and with
// --error-dump enough to write the whole of any sensible error page.
constexpr qint64 FailedAnswerShownKept = 4096;
constexpr qint64 FailedAnswerWrittenKept = 16 * 1024 * 1024;

QByteArray logTextOf(const QList<QByteArray>& entries) {
    qsizetype size = 0;
    for (const QByteArray& entry : entries)
        if (runner::logTakesEntry(entry))
            size += runner::logKeptText(entry).size() + runner::LogLineEnd.size();
    QByteArray text;
    text.reserve(size);
    for (const QByteArray& entry : entries) {
        if (!runner::logTakesEntry(entry))
            continue;
        text += runner::logKeptText(entry);
        text += runner::LogLineEnd;
    }
    return text;
}

// "404", "200 or 201", "200, 201 or 204".
QString codesText(const QList<int>& codes) {
    QString text;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        if (i > 0)
            text += i + 1 == codes.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        text += QString::number(codes[i]);
    }
    return text;
}

} // namespace

RequestSettings requestSettingsFor(const RunOptions& options) {
    RequestSettings settings;
    settings.tracing = options.tracing;
    runner::HttpTimeouts& timeouts = settings.timeouts;
    if (options.connectTimeoutMs > 0)
        timeouts.connectMs = qMin(timeouts.connectMs, options.connectTimeoutMs);
    // The run itself holds every wait to what is left of it, so a wait cut
    // short by the whole time ends as the whole time, not as that wait.
    timeouts.totalMs = options.maxTimeMs;
    const bool writesFailedAnswer =
        !options.errorDumpPath.isEmpty() || !options.outFolder.isEmpty();
    // An expected answer that the run fails on is dumped as a taken one is:
    // all of its body, up to what a taken answer may hold.
    const bool dumpsExpectedAnswer = !options.expectStatus.isEmpty() &&
                                     (!options.dumpPath.isEmpty() || !options.outFolder.isEmpty());
    settings.keepFailedAnswer = dumpsExpectedAnswer  ? runner::HttpLimits().bodyMax
                                : writesFailedAnswer ? FailedAnswerWrittenKept
                                                     : FailedAnswerShownKept;
    settings.expectStatus = options.expectStatus;
    // The log itself named "-" is the log on standard output.
    for (const OutputKindInfo& kind : outputKinds())
        if (kind.kind != OutputKind::Log && options.*(kind.path) == StandardOutputName)
            settings.logToOut = false;
    if (options.junitPath == StandardOutputName)
        settings.logToOut = false;
    return settings;
}

runner::RunInput runInputFor(const RequestPlan& request, const RequestSettings& settings) {
    runner::RunInput input;
    input.urlPath = request.urlPath;
    input.headerPath = request.headerPath;
    input.bodyPath = request.bodyPath;
    input.tracing = settings.tracing;
    input.keepFailedAnswer = settings.keepFailedAnswer;
    // Checks read a failing answer whole (a 404 asked for with "status
    // 404"), and --dump then writes it as a taken one.
    if (request.expectations) {
        const bool dumps = !request.output(OutputKind::Body).path.isEmpty();
        input.keepFailedAnswer = qMax(input.keepFailedAnswer, dumps ? runner::HttpLimits().bodyMax
                                                                    : runner::CheckedBytesMax);
    }
    input.timeouts = settings.timeouts;
    input.values = settings.values;
    return input;
}

QString signalName(int signalNumber) {
    switch (signalNumber) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    }
    return QStringLiteral("signal %1").arg(signalNumber);
}

RunDriver::RunDriver(RequestPlan request, const RequestSettings& settings, Terminal& terminal,
                     QObject* parent)
    : QObject(parent), request_(std::move(request)), settings_(settings), terminal_(terminal) {}

RunDriver::~RunDriver() = default;

void RunDriver::start() {
    clock_.start();
    job_ = std::make_unique<runner::PostRunJob>(runInputFor(request_, settings_));
    connect(job_.get(), &runner::PostRunJob::logEntry, this, &RunDriver::postEntry,
            Qt::DirectConnection);
    tick_.callOnTimeout(this, &RunDriver::takeArrived);
    tick_.start(TickMs);
    connect(job_.get(), &runner::PostRunJob::finished, this, &RunDriver::finish,
            Qt::QueuedConnection);
    job_->start();
}

void RunDriver::stop(int signalNumber) {
    if (finished_ || stopSignal_)
        return;
    stopSignal_ = signalNumber;
    if (job_)
        job_->cancel();
}

void RunDriver::goLive() {
    live_ = true;
    if (!waitingLog_.isEmpty())
        terminal_.holdOut(std::exchange(waitingLog_, QByteArray()));
}

void RunDriver::postEntry(const QByteArray& entry) {
    const QMutexLocker lock(&inboxMutex_);
    inbox_.append(entry);
}

void RunDriver::takeArrived() {
    QList<QByteArray> arrived;
    {
        const QMutexLocker lock(&inboxMutex_);
        arrived.swap(inbox_);
    }
    for (const QByteArray& entry : arrived)
        takeEntry(entry);
    if (live_)
        terminal_.flushOut();
}

void RunDriver::takeEntry(const QByteArray& entry) {
    const QString& logPath = request_.output(OutputKind::Log).path;
    if (!logPath.isEmpty() && logPath != StandardOutputName)
        logEntries_.append(entry);
    if (!settings_.logToOut || !runner::logTakesEntry(entry))
        return;
    const QByteArrayView kept = runner::logKeptText(entry);
    if (!live_) {
        waitingLog_ += kept;
        waitingLog_ += runner::LogLineEnd;
    } else {
        // Held, to leave in blocks with the lines around it.
        terminal_.holdOut(kept);
        terminal_.holdOut(runner::LogLineEnd);
    }
}

void RunDriver::finish() {
    // Every entry came before the end: the log is whole, and out before an
    // output that may wait on its reader.
    tick_.stop();
    takeArrived();
    finished_ = true;
    const std::unique_ptr<runner::PostRunJob> job = std::move(job_);
    runner::RunResult result = job->takeResult();
    report_.seconds = double(clock_.nsecsElapsed()) / 1e9;
    // Judged before what the result holds moves out.
    runner::PassRule rule;
    rule.expectStatus = settings_.expectStatus;
    if (request_.expectations)
        rule.expectations = &*request_.expectations;
    rule.values = &settings_.values;
    const runner::Verdict verdict = runner::judgeRun(result, rule);
    const bool passed = verdict.passed;
    // What the window holds after this run, from a start with nothing held.
    runner::HeldResponse held;
    runner::holdRunAnswer(held, result);
    // The request's fields are not needed any more; a large body's memory
    // goes back before the files are written.
    result.requestBody = QByteArray();

    // Nothing shown or written but --dump carries a secret.
    const runner::Values& values = settings_.values;
    runner::RunOutcome& outcome = result.outcome;
    outcome.statusLine = runner::maskSecrets(outcome.statusLine, values);
    outcome.server = runner::maskSecrets(outcome.server, values);
    outcome.location = runner::maskSecrets(outcome.location, values);
    // The answer the run failed on; with an expected status missed, the
    // answer taken.
    QByteArray failedAnswer;
    // Made only to be written: the body in it may be large.
    const bool dumpsFailedAnswer = !request_.output(OutputKind::FailedAnswer).path.isEmpty();
    if (!result.failedHead.isEmpty()) {
        if (dumpsFailedAnswer)
            failedAnswer = runner::maskSecrets(result.failedHead + result.failedBody, values);
        if (!passed)
            report_.answerLines = runner::answerLines(
                runner::maskSecrets(result.failedBody, values), result.failedBodyCut);
    } else if (!passed && outcome.taken) {
        if (dumpsFailedAnswer)
            failedAnswer = runner::maskSecrets(
                outcome.statusLine + "\r\n" + held.header() + "\r\n" + held.body(), values);
        report_.answerLines = runner::answerLines(runner::maskSecrets(held.body(), values), false);
    }
    if (passed && !outcome.taken)
        holdExpectedAnswer(held, result);
    writeOutputs(held, failedAnswer, passed);

    report_.outcome = outcomeText(outcome, verdict);
    if (verdict.checks)
        reportChecks(*verdict.checks);
    if (passed && verdict.checks)
        for (const runner::CaptureResult& capture : verdict.checks->captures)
            if (capture.found)
                captured_.append({capture.name.toUtf8(), capture.value});
    if (passed)
        report_.verdict = RequestReport::Verdict::Passed;
    else if (stopSignal_ && outcome.cancelled())
        report_.verdict = RequestReport::Verdict::Stopped;
    else
        report_.verdict = RequestReport::Verdict::Failed;
    emit finished();
}

QString RunDriver::outcomeText(const runner::RunOutcome& outcome,
                               const runner::Verdict& verdict) const {
    const QString line = runner::outcomeLine(outcome);
    const bool expecting = !settings_.expectStatus.isEmpty();
    if (stopSignal_ && outcome.cancelled())
        return QStringLiteral("stopped by ") + signalName(stopSignal_) + QStringLiteral(": ") +
               line;
    const runner::CheckReport* checks = verdict.checks ? &*verdict.checks : nullptr;
    if (verdict.passed) {
        if (checks)
            return line + QStringLiteral(", ") + checks->summary();
        return expecting ? line + QStringLiteral(", as expected") : line;
    }
    QString text = QStringLiteral("failed: ");
    // The checks said no: how many, each named on a line of its own after.
    if (checks && checks->answered && !checks->passed())
        return text + line + QStringLiteral(": ") + runner::failedChecksCount(*checks);
    if (expecting && outcome.exchange == runner::RunOutcome::Exchange::Post &&
        !outcome.statusLine.isEmpty())
        text += QStringLiteral("expected ") + codesText(settings_.expectStatus) +
                QStringLiteral(", got ");
    text += line;
    if (outcome.traceRefused())
        text += QStringLiteral(" (send with --no-trace to skip the TRACE)");
    if (checks && !checks->answered)
        text += QStringLiteral("; checks not made");
    return text;
}

void RunDriver::reportChecks(const runner::CheckReport& checks) {
    // What the checks quote of the answer is masked already (rule.values); a
    // check as written in expect.txt may hold a secret's bytes too.
    const auto masked = [&](QStringList lines) {
        for (QString& line : lines)
            line = QString::fromUtf8(runner::maskSecrets(line.toUtf8(), settings_.values));
        return lines;
    };
    report_.failedChecks = masked(runner::failedCheckLines(checks));
    report_.checkLines = masked(runner::checkResultLines(checks));
}

// An expected answer the run failed on (a 404 asked for with
// --expect-status) passed: its header and body are held as a taken answer's
// would be, for --header-dump and --dump. A body cut short is not held.
void RunDriver::holdExpectedAnswer(runner::HeldResponse& held, runner::RunResult& result) {
    runner::ResponseHead head;
    if (runner::parseHead(result.failedHead, head).status != runner::ParseStatus::Done)
        return;
    held.replaceHeader(head.rawText());
    held.replaceBody(result.failedBodyCut ? QByteArray()
                                          : std::exchange(result.failedBody, QByteArray()));
}

void RunDriver::writeOutputs(const runner::HeldResponse& held, const QByteArray& failedAnswer,
                             bool passed) {
    for (const OutputKindInfo& kind : outputKinds()) {
        const OutputPlan& output = request_.output(kind.kind);
        if (output.path.isEmpty())
            continue;
        switch (kind.kind) {
        case OutputKind::Body:
            writeOutput(kind, held.body(), passed);
            break;
        case OutputKind::Header:
            writeOutput(kind, runner::maskSecrets(held.header(), settings_.values), passed);
            break;
        case OutputKind::Log:
            // On standard output the log went out as it came.
            if (output.path != StandardOutputName)
                writeOutput(kind, logTextOf(std::exchange(logEntries_, {})), passed);
            break;
        case OutputKind::FailedAnswer:
            writeOutput(kind, failedAnswer, passed);
            break;
        }
    }
}

void RunDriver::writeOutput(const OutputKindInfo& kind, QByteArrayView bytes, bool passed) {
    const OutputPlan& output = request_.output(kind.kind);
    if (bytes.isEmpty() && !kind.writtenEmpty) {
        // As "Dump Response" and F6: nothing held, nothing written. --out
        // asks for whatever a request leaves; of a failed one, its failure
        // line already says there is no answer, so a note would only repeat
        // it.
        if (kind.missing != nullptr && (passed || output.option != QLatin1String("--out")))
            note(QLatin1String(kind.missing) + QStringLiteral("; ") + shownText(output.path) +
                 QStringLiteral(" not written"));
        return;
    }
    if (output.path == StandardOutputName) {
        if (!terminal_.writeOut(bytes))
            report_.outputFailed = true;
        return;
    }
    try {
        kind.write(output.path, bytes, terminal_.outputWait());
        return;
    } catch (const runner::FileError& error) {
        note(QStringLiteral("cannot write ") + shownText(output.path) + QStringLiteral(": ") +
             fileErrorText(error));
    } catch (const std::bad_alloc&) {
        note(QStringLiteral("cannot write ") + shownText(output.path) +
             QStringLiteral(": Out of memory"));
    }
    report_.outputFailed = true;
}

} // namespace cli

#include "cli/RunQueue.h"

#include "cli/JUnitReport.h"
#include "cli/StopSignals.h"
#include "cli/Terminal.h"
#include "runner/FileError.h"
#include "runner/OutputFiles.h"

#include <algorithm>
#include <new>
#include <utility>

namespace cli {

namespace {

ShownText countText(qsizetype count, const char* one, const char* many) {
    return ShownText::number(count) + ShownText::ours(" ") +
           ShownText::ours(count == 1 ? one : many);
}

} // namespace

RunQueue::RunQueue(const RunOptions& options, QList<RequestPlan> requests, runner::Values values,
                   Terminal& terminal, QObject* parent)
    : QObject(parent), options_(options), settings_(requestSettingsFor(options)),
      requests_(std::move(requests)), terminal_(terminal) {
    settings_.values = std::move(values);
    drivers_.resize(size_t(requests_.size()));
    reports_.resize(size_t(requests_.size()));
    endedRuns_.resize(size_t(requests_.size()));
}

RunQueue::~RunQueue() = default;

void RunQueue::start() {
    clock_.start();
    launchMore();
    if (running_ == 0)
        end();
}

void RunQueue::stop(int signalNumber) {
    if (stopSignal_)
        return;
    stopSignal_ = signalNumber;
    for (const std::unique_ptr<RunDriver>& driver : drivers_)
        if (driver)
            driver->stop(signalNumber);
    if (running_ == 0)
        end();
}

void RunQueue::launchMore() {
    // A run that ends before the earliest unfinished one keeps its whole log
    // (a large request body included) until its turn. Starting runs no
    // further ahead than this bounds that memory by --jobs instead of by the
    // number of requests, while one slow run still leaves room for the others
    // to work.
    const qsizetype ahead = 2 * qsizetype(options_.jobs);
    while (!stopSignal_ && running_ < options_.jobs && next_ < requests_.size() &&
           next_ - head_ < ahead) {
        // Runs in turn keep the loop from hearing a stop signal: it is
        // looked at before each.
        if (options_.jobs == 1) {
            if (const int signalNumber = StopSignals::received()) {
                stop(signalNumber);
                break;
            }
        }
        const Readiness ready = readiness(next_);
        // In order: a request waiting for a value holds back the ones after it.
        if (ready == Readiness::Waiting)
            break;
        const qsizetype index = next_++;
        if (ready == Readiness::Skipped) {
            endedRuns_[size_t(index)] = true;
            showFinished();
            continue;
        }
        // With the values captured so far.
        auto driver = std::make_unique<RunDriver>(requests_[index], settings_, terminal_);
        if (options_.jobs == 1) {
            // One at a time, each on this thread: nothing else happens while
            // it works, and a stop signal reaches it through the stop pipe.
            driver->goLive();
            RunDriver& here = *(drivers_[size_t(index)] = std::move(driver));
            here.runHere(terminal_.stopFd());
            noteEnded(index);
            showFinished();
            continue;
        }
        // Queued: the driver sends finished() from its own slot, and is
        // released once shown.
        connect(
            driver.get(), &RunDriver::finished, this, [this, index] { runFinished(index); },
            Qt::QueuedConnection);
        if (index == head_)
            driver->goLive();
        ++running_;
        driver->start();
        drivers_[size_t(index)] = std::move(driver);
    }
}

RunQueue::Readiness RunQueue::readiness(qsizetype index) {
    for (const RequestPlan::Need& need : requests_[index].needs) {
        if (!endedRuns_[size_t(need.from)])
            return Readiness::Waiting;
        if (capturedFrom_.value(need.name, -1) == need.from)
            continue;
        RequestReport& report = reports_[size_t(index)];
        report.verdict = RequestReport::Verdict::Skipped;
        report.outcome = ShownText::ours("skipped: {{") + shownText(need.name) +
                         ShownText::ours("}} was not captured by ") +
                         shownText(requests_[need.from].name);
        return Readiness::Skipped;
    }
    return Readiness::Ready;
}

void RunQueue::noteEnded(qsizetype index) {
    if (endedRuns_[size_t(index)])
        return;
    endedRuns_[size_t(index)] = true;
    // Its captures are there for the requests after it from now on, unless a
    // later request that ended first captured the same name: the requests
    // after that one take its value, as one at a time they would.
    for (const auto& [name, value] : drivers_[size_t(index)]->captured()) {
        const QString key = QString::fromUtf8(name);
        if (capturedFrom_.value(key, -1) > index)
            continue;
        settings_.values.define(name, value);
        capturedFrom_.insert(key, index);
    }
}

void RunQueue::runFinished(qsizetype index) {
    --running_;
    // Shown already (and released) when an earlier one's end showed it.
    if (drivers_[size_t(index)])
        noteEnded(index);
    showFinished();
    launchMore();
    if (running_ == 0 && (stopSignal_ || next_ == requests_.size()))
        end();
}

void RunQueue::showFinished() {
    while (head_ < next_) {
        std::unique_ptr<RunDriver>& driver = drivers_[size_t(head_)];
        // A skipped request has no driver; its report says why.
        if (driver) {
            if (!driver->isFinished())
                return;
            noteEnded(head_);
            reports_[size_t(head_)] = driver->report();
            driver.reset();
        }
        show(requests_[head_], reports_[size_t(head_)]);
        ++head_;
        if (head_ < next_ && drivers_[size_t(head_)])
            drivers_[size_t(head_)]->goLive();
    }
}

void RunQueue::show(const RequestPlan& request, const RequestReport& report) {
    for (const ShownText& note : report.notes)
        terminal_.say(note);
    terminal_.say(options_.severalRequests()
                      ? shownText(request.name) + ShownText::ours(": ") + report.outcome
                      : report.outcome);
    for (const ShownText& check : report.failedChecks)
        terminal_.item(ShownText::ours("check failed: ") + check);
    for (const ShownText& line : report.answerLines)
        terminal_.quote(line);
}

void RunQueue::end() {
    if (ended_)
        return;
    ended_ = true;
    // A stop that came while the last write waited, before the loop heard it.
    if (!stopSignal_)
        stopSignal_ = StopSignals::received();
    showFinished();
    if (options_.severalRequests()) {
        qsizetype passed = 0, failed = 0, stopped = 0, notRun = 0, skipped = 0;
        for (const RequestReport& report : reports_) {
            switch (report.verdict) {
            case RequestReport::Verdict::Passed:
                ++passed;
                break;
            case RequestReport::Verdict::Failed:
                ++failed;
                break;
            case RequestReport::Verdict::Stopped:
                ++stopped;
                break;
            case RequestReport::Verdict::NotRun:
                ++notRun;
                break;
            case RequestReport::Verdict::Skipped:
                ++skipped;
                break;
            }
        }
        ShownText summary = countText(requests_.size(), "request", "requests") +
                            ShownText::ours(": ") + ShownText::number(passed) +
                            ShownText::ours(" passed, ") + ShownText::number(failed) +
                            ShownText::ours(" failed");
        if (stopped > 0)
            summary +=
                ShownText::ours(", ") + ShownText::number(stopped) + ShownText::ours(" stopped");
        if (skipped > 0)
            summary +=
                ShownText::ours(", ") + ShownText::number(skipped) + ShownText::ours(" skipped");
        if (notRun > 0)
            summary +=
                ShownText::ours(", ") + ShownText::number(notRun) + ShownText::ours(" not run");
        terminal_.say(summary);
    }
    const bool reportWritten = writeReport();
    emit ended(exitCode(reportWritten));
}

bool RunQueue::writeReport() {
    if (options_.junitPath.isEmpty())
        return true;
    const QByteArray xml = junitReport(requests_, reports_, double(clock_.nsecsElapsed()) / 1e9);
    if (options_.junitPath == StandardOutputName)
        return terminal_.writeOut(xml);
    const runner::OutputWait wait = terminal_.outputWait();
    ShownText error;
    try {
        runner::writeStreamFile(options_.junitPath, xml, wait);
        return true;
    } catch (const runner::FileError& failure) {
        error = fileErrorText(failure);
    } catch (const std::bad_alloc&) {
        error = ShownText::ours("Out of memory");
    }
    terminal_.say(ShownText::ours("cannot write ") + shownText(options_.junitPath) +
                  ShownText::ours(": ") + error);
    return false;
}

// A stop says most; then a failed request; then an output not written.
int RunQueue::exitCode(bool reportWritten) const {
    if (stopSignal_)
        return 128 + stopSignal_;
    bool outputFailed = !reportWritten || terminal_.outFailed();
    for (const RequestReport& report : reports_) {
        if (report.verdict != RequestReport::Verdict::Passed)
            return ExitRequestFailed;
        outputFailed = outputFailed || report.outputFailed;
    }
    return outputFailed ? ExitOutputFailed : ExitOk;
}

} // namespace cli

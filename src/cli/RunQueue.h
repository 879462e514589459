#pragma once

#include "cli/RequestPlan.h"
#include "cli/RunDriver.h"
#include "cli/RunOptions.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>

#include <memory>
#include <vector>

namespace cli {

class Terminal;

// The requests of one call, run in the order given, up to --jobs at once.
// Standard output holds each run's log whole, one after another: the
// earliest unfinished run writes as it goes, later ones keep theirs until
// their turn, and a run starts only while it is fewer than twice --jobs
// requests after that one, so what is kept stays bounded. Standard error says how each ended in
// the same order, then, with several requests, a summary; the report file is
// written last.
class RunQueue : public QObject {
    Q_OBJECT

public:
    // values: what the command line defines; captures add to them.
    RunQueue(const RunOptions& options, QList<RequestPlan> requests, runner::Values values,
             Terminal& terminal, QObject* parent = nullptr);
    ~RunQueue() override;

    void start();
    // Stops every run at work and starts no more; each still ends through
    // its failure line.
    void stop(int signalNumber);

signals:
    void ended(int exitCode);

private:
    void launchMore();
    // Whether the request may start now: every value it uses captured by
    // a request that has ended. Skipped marks one that can never start.
    enum class Readiness { Ready, Waiting, Skipped };
    Readiness readiness(qsizetype index);
    void runFinished(qsizetype index);
    // A finished run's captures become values, once, before it is released.
    void noteEnded(qsizetype index);
    // Says how each finished run at the front ended, and hands standard
    // output to the next.
    void showFinished();
    void show(const RequestPlan& request, const RequestReport& report);
    void end();
    bool writeReport();
    int exitCode(bool reportWritten) const;

    RunOptions options_;
    RequestSettings settings_;
    QList<RequestPlan> requests_;
    Terminal& terminal_;
    std::vector<std::unique_ptr<RunDriver>> drivers_;
    std::vector<RequestReport> reports_;
    std::vector<bool> endedRuns_; // finished, or skipped
    // Which request gave each captured value now in settings_.values.
    QHash<QString, qsizetype> capturedFrom_;
    qsizetype next_ = 0; // the next request to start
    qsizetype head_ = 0; // the first request not yet shown
    int running_ = 0;
    int stopSignal_ = 0;
    bool ended_ = false;
    QElapsedTimer clock_;
};

} // namespace cli

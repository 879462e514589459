#pragma once

#include "cli/RequestPlan.h"
#include "cli/RequestVerdict.h"
#include "runner/Values.h"

#include <QByteArray>
#include <QList>

namespace runner {
class HeldResponse;
struct RunResult;
} // namespace runner

namespace cli {

class Terminal;

// Writes the outputs a request asks for once its run is judged: the body
// and header held, the log (its entries as the run sent them; on standard
// output it went out as it came) and the failing answer (the one the run
// failed on, or a taken answer the verdict did not pass). What could not be
// written, and what was not written for want of anything to write, goes
// into the report's notes; a failure sets its outputFailed.
class RequestOutputs {
public:
    // values: their secrets are masked in everything written but the body.
    RequestOutputs(const RequestPlan& request, QList<QByteArray> logEntries, Terminal& terminal,
                   RequestReport& report, const runner::Values& values);

    // `held` and `result` give up the bytes they hand over.
    void write(runner::RunResult& result, runner::HeldResponse& held);

private:
    void writeOutput(const OutputKindInfo& kind, QByteArrayView bytes, bool passed);
    void note(const ShownText& line) { report_.notes.append(line); }

    const RequestPlan& request_;
    QList<QByteArray> logEntries_;
    Terminal& terminal_;
    RequestReport& report_;
    const runner::Values& values_;
};

} // namespace cli

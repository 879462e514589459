#pragma once

#include "cli/RequestPlan.h"
#include "cli/RequestVerdict.h"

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
// output it went out as it came) and the answer the request failed on, or
// the one --expect-status let it pass on. What could not be written, and
// what was not written for want of anything to write, goes into the
// report's notes; a failure sets its outputFailed. `held` and `result` give
// up the bytes they hand over.
void writeRequestOutputs(const RequestPlan& request, runner::RunResult& result,
                         runner::HeldResponse& held, QList<QByteArray> logEntries,
                         Terminal& terminal, RequestReport& report);

} // namespace cli

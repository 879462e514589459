#pragma once

#include "cli/RequestPlan.h"
#include "cli/RunOptions.h"
#include "runner/DisplayText.h"
#include "runner/Values.h"

#include <QList>

namespace cli {

// The values the command line defines: --var as given, --var-env read from
// the environment (secrets). A variable not set is an error.
runner::Values valuesGiven(const RunOptions& options, QList<runner::ShownText>& errors);

// Before anything is sent: reads each request's expect.txt (beside its URL
// file), and, once the call defines any value (given, or captured by some
// request), finds every {{NAME}} its setting files use that neither the
// command line nor a request before it defines; records which earlier
// request each captured value comes from. What is wrong, a line each
// ("requests/a/expect.txt:4: ...", "requests/b/set_headers.txt:2:
// {{token}} is not defined").
QList<runner::ShownText> prepareRequests(QList<RequestPlan>& requests, const runner::Values& given);

} // namespace cli

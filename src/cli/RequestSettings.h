#pragma once

#include "cli/RequestPlan.h"
#include "cli/RunOptions.h"
#include "runner/Values.h"

#include <QList>

namespace runner {
struct RunInput;
}

namespace cli {

// What every request of one call shares.
struct RequestSettings {
    bool tracing = true;
    runner::HttpTimeouts timeouts;
    QList<int> expectStatus;
    bool logToOut = true; // the log goes to standard output
    // The values {{NAME}} stands for: the command line's and those captured
    // so far; their secrets are masked in everything shown and written but
    // --dump.
    runner::Values values;
};
RequestSettings requestSettingsFor(const RunOptions& options);

// The run's input for one request: the window's limits, the waits lowered
// as the options ask, nothing held before and no fields read before.
runner::RunInput runInputFor(const RequestPlan& request, const RequestSettings& settings);

} // namespace cli

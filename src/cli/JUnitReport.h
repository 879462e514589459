#pragma once

#include "cli/RequestPlan.h"
#include "cli/RunDriver.h"

#include <QByteArray>
#include <QList>

#include <vector>

namespace cli {

// The requests of one call as a JUnit XML report, the form CI services read
// (GitLab, Jenkins, GitHub actions): one <testsuite> in <testsuites>, one
// <testcase> per request named for its folder, with <failure> for a request
// that failed (its outcome as the message, the start of the failing answer
// as the text), <error> for one stopped by a signal or whose outputs could
// not be written, <skipped> for one a stop kept from running. All text is
// shown text already; what XML 1.0 cannot hold at all is written \xHH too.
QByteArray junitReport(const QList<RequestPlan>& requests,
                       const std::vector<RequestReport>& reports, double seconds);

} // namespace cli

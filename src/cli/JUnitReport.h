#pragma once

#include "cli/RequestPlan.h"
#include "cli/RequestVerdict.h"

#include <QByteArray>
#include <QList>

#include <vector>

namespace cli {

// The requests of one call as a JUnit XML report, the form CI services read
// (GitLab, Jenkins, GitHub actions), held to the attributes the strictest of
// them accept (tests/data/junit-strict.xsd): in <testsuites>, one
// <testsuite> per folder given on the command line (with --recursive, the
// folder searched), named for it, and in it one <testcase> per request named
// for its folder, its suite's name as its class name. A request that failed
// has a <failure> (its outcome as the message, the start of the failing
// answer as the text), one stopped by a signal or whose outputs could not be
// written an <error>, one a stop kept from running <skipped>; one that ran
// has what standard error said about it as its <system-out>. Every name and
// message passes the one rule for text from outside (runner::displayText);
// what XML 1.0 cannot hold at all is written \xHH too.
QByteArray junitReport(const QList<RequestPlan>& requests,
                       const std::vector<RequestReport>& reports, double seconds);

} // namespace cli

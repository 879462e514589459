#pragma once

#include "cli/RequestPlan.h"
#include "cli/RunOptions.h"
#include "runner/DisplayText.h"

#include <QList>

namespace cli {

// Everything that can be known wrong before a byte is sent, each a line of
// shown text; empty when the requests may go. It checks that:
// - every setting file of every request is a regular file (no folder, pipe,
//   device or socket) that the system lets this process read; the file
//   itself is opened only by its run;
// - every output file can be written: its folder exists and may be written
//   in (a file is replaced by a new one there), or, for a target that is no
//   regular file (a pipe, a device), the target itself may be written;
// - no two outputs are one file, standard output included when it carries
//   the log or an output, and standard error when it is a regular file (an
//   output would replace it): the same device and inode for what exists, the
//   same real folder and name for what does not (the null device, which
//   keeps nothing, may take any number); and no output is a setting file.
QList<runner::ShownText> checkBeforeSending(const RunOptions& options,
                                            const QList<RequestPlan>& requests);

} // namespace cli

#pragma once

#include "cli/OutputKinds.h"
#include "cli/RunOptions.h"
#include "runner/DisplayText.h"
#include "runner/Expectations.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace cli {

// Where one kind of output goes: a file, "-" for standard output, or empty
// for nowhere; and the option that asked for it, for messages.
struct OutputPlan {
    QString path;
    QString option;
};

// One request of a call: its setting files and its outputs.
struct RequestPlan {
    // The request folder as the user names it (cleaned), "." for the working
    // folder: shown on standard error and in the report.
    QString name;
    // The folder named on the command line it came from, cleaned the same
    // way: the request folder itself, or with --recursive the folder
    // searched. The report groups requests by it.
    QString givenFolder;
    QString urlPath;
    QString headerPath;
    QString bodyPath;
    std::array<OutputPlan, OutputKindCount> outputs;
    // The checks of the expect.txt beside the URL file; none without one.
    std::optional<runner::Expectations> expectations;
    // The captured values this request uses, each with the request before it
    // that captures it: it starts only once that one has ended, and is
    // skipped when the value was not captured.
    struct Need {
        QString name;
        qsizetype from = 0;
    };
    QList<Need> needs;

    const OutputPlan& output(OutputKind kind) const { return outputs[size_t(kind)]; }
};

// The requests a command line names, in the order they run, or what keeps
// them from running; and what the user should know before they run (the
// links a search passed over). Each a line, shown text.
struct Plan {
    QList<RequestPlan> requests;
    QList<runner::ShownText> notes;
    QList<runner::ShownText> errors;
};
Plan planRequests(const RunOptions& options);

// The name a request's own output files take in an output folder: the
// request folder's path below the working folder (`workingFolder`) ("requests/login"), or its
// absolute path without the first "/" when it lies elsewhere, or the working
// folder's own name for the working folder, with each "/" written "_"
// ("requests_login"). Different folders can meet in one name ("a_b" and
// "a/b"); the checks before sending refuse that.
QString outputNameOf(const QString& folder, const QString& workingFolder);

} // namespace cli

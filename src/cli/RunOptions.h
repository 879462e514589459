#pragma once

#include "runner/PostRunJob.h"

#include <QString>
#include <QStringList>

namespace cli {

// How quorvane-run ends; the manual page and the README list the same.
enum ExitCode {
    ExitPosted = 0,    // the POST's answer was taken
    ExitRunFailed = 1, // the run failed: a setting file, the URL, the TRACE, the POST, memory
    ExitUsage = 2,     // a bad command line, or an output file that cannot be written
};

// What one command line asks for.
struct RunOptions {
    // The folder of the three setting files; empty for the working folder.
    QString folder;
    // Setting files named on their own; empty for the folder's set_*.txt.
    QString urlPath;
    QString headerPath;
    QString bodyPath;
    bool tracing = true; // --no-trace turns it off, as F3 does in the window
    // Output files; empty for none.
    QString dumpPath;
    QString headerDumpPath;
    QString logPath;
};

struct Command {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    RunOptions options;
    QString error; // for UsageError: what was wrong, in one line
};

// Reads the arguments that follow the program's name. Nothing is looked up
// on disk: a name is checked when the run opens it.
Command parseCommandLine(const QStringList& args);

// The --help text, ending in a line end.
QString usageText();

// The paths of the three setting files the run reads.
QString urlFileOf(const RunOptions& options);
QString headerFileOf(const RunOptions& options);
QString bodyFileOf(const RunOptions& options);

// The run's input for these options, with the window's time-outs and limits,
// nothing held before and no fields read before.
runner::RunInput runInputFor(const RunOptions& options);

} // namespace cli

#pragma once

#include "runner/PostRunJob.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace cli {

// How quorvane-run ends; the manual page, the README and --help list the same.
enum ExitCode {
    ExitOk = 0,            // every request passed and every output was written
    ExitRequestFailed = 1, // a request failed: a setting file, the URL, the TRACE, the POST, memory
    ExitRefused = 2,       // refused before sending: a bad command line, or a check before sending
    ExitOutputFailed = 3,  // every request passed, but an output could not be written
};

// The name that stands for standard output in an output option, as curl reads it.
inline const QString StandardOutputName = QStringLiteral("-");

// What one command line asks for.
struct RunOptions {
    // The request folders as given; empty for the working folder alone.
    QStringList folders;
    // Each folder is searched for request folders (those holding set_url.txt).
    bool recursive = false;
    // Setting files named on their own, for every request; empty for each
    // folder's set_*.txt.
    QString urlPath;
    QString headerPath;
    QString bodyPath;
    bool tracing = true; // --no-trace turns it off, as F3 does in the window
    // Outputs (see OutputKinds.h); empty for none. A file with one request,
    // a folder with several (see severalRequests); "-" for standard output.
    QString dumpPath;
    QString headerDumpPath;
    QString logPath;
    QString errorDumpPath;
    QString outFolder; // --out: the folder for every kind not named on its own
    QString junitPath;
    // A request passes when its POST's answer has one of these codes; empty:
    // when the answer was taken, as the window's log says.
    QList<int> expectStatus;
    int jobs = 1;
    // Milliseconds; 0 keeps the window's wait, and no total time.
    int connectTimeoutMs = 0;
    int maxTimeMs = 0;
    // --var NAME=VALUE, in the order given (a later one of a name wins).
    QList<QPair<QString, QString>> vars;
    // --var-env NAME: the environment variable's value, a secret.
    QStringList varEnv;

    // Several requests, or a search for them (which may find one): output
    // options name folders, and what is said of a request names it.
    bool severalRequests() const { return recursive || folders.size() > 1; }
};

struct Command {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    RunOptions options;
    QString error; // for UsageError: what was wrong, in one line
};

// Reads the arguments that follow the program's name. Nothing is looked up
// on disk here; the checks before the run do that.
Command parseCommandLine(const QStringList& args);

// The --help text, ending in a line end.
QString usageText();

// Seconds as a person writes them ("2", "0.5", ".25") in milliseconds,
// rounded up so that a wait asked for is never zero; -1 when it is not such
// a number or not above 0.
int millisecondsOf(const QString& seconds);

} // namespace cli

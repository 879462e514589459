/*
 * Holds the single table of output kinds. Each entry gives the option, the RunOptions member that
 * receives its path, the extension used in an output folder, the help text, the missing note,
 * whether an empty file is still written, and the writer. outputKinds hands the table out. A
 * compile-time check ties each entry's position to its enum value. logOnStandardOutput finds each
 * kind's path through the table's member pointers.
 */
#include "cli/OutputKinds.h"

#include "runner/HeldResponse.h"
#include "runner/LogText.h"
#include "runner/OutputFiles.h"

#include <cstddef>

namespace cli {

namespace {

constexpr std::array<OutputKindInfo, OutputKindCount> Kinds{{
    {OutputKind::Body, "--dump", &RunOptions::dumpPath, ".body",
     "write the answer's body to FILE (\"Dump Response\")", "no answer body held", false,
     runner::writeBodyDump},
    {OutputKind::Header, "--header-dump", &RunOptions::headerDumpPath, ".header",
     "write the answer's raw header to FILE (F6)", "no answer header held", false,
     runner::writeHeaderDump},
    {OutputKind::Log, "--log", &RunOptions::logPath, ".log",
     "write the run's log to FILE (\"Save to log(text)\")", nullptr, true, runner::writeLogFile},
    {OutputKind::FailedAnswer, "--error-dump", &RunOptions::errorDumpPath, ".error",
     "write the failing answer, head and body as they came\n(the one the run failed on, even one "
     "--expect-status\npasses, or a taken answer the request failed on)",
     nullptr, false, runner::writeStreamFile},
}};

// Each kind has its place, at its own number, and an option. (Its writer
// is not compared here: a sanitizer's build cannot compare a function's
// address at compile time.)
constexpr bool inOrder() {
    // Because this check runs in a static_assert, reordering the table or leaving an option null
    // stops the build.
    for (std::size_t i = 0; i < Kinds.size(); ++i)
        if (Kinds[i].kind != OutputKind(i) || Kinds[i].option == nullptr)
            return false;
    return true;
}
static_assert(inOrder(), "every output kind needs its entry, in the enum's order");

} // namespace

const std::array<OutputKindInfo, OutputKindCount>& outputKinds() {
    return Kinds;
}

// Any non-log kind, or the JUnit report, whose path is StandardOutputName takes standard output
// away from the log. For example, --dump - gives false, while --log - alone gives true.
bool logOnStandardOutput(const RunOptions& options) {
    for (const OutputKindInfo& kind : Kinds)
        if (kind.kind != OutputKind::Log && options.*(kind.path) == StandardOutputName)
            return false;
    return options.junitPath != StandardOutputName;
}

} // namespace cli

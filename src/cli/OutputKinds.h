#pragma once

#include "cli/RunOptions.h"

#include <QByteArrayView>
#include <QString>

#include <array>

namespace runner {
struct OutputWait;
}

namespace cli {

// The files a request may write, one of each kind.
enum class OutputKind { Body, Header, Log, FailedAnswer };
inline constexpr int OutputKindCount = 4;

// Writes one kind's bytes to a file as the window writes that kind; throws
// runner::FileError.
using OutputWriter = void (*)(const QString& name, QByteArrayView bytes,
                              const runner::OutputWait& wait);

// One kind of output: how the command line names it, where a request puts
// it and how it is written.
struct OutputKindInfo {
    OutputKind kind;
    const char* option;        // the option that names it: "--dump"
    QString RunOptions::*path; // where that option's value goes
    const char* extension;     // its file's extension in an output folder: ".body"
    const char* help;          // what --help says of it; "\n" goes on to a new line
    // With nothing to write, what a note says is missing (nullptr: nothing is
    // said), unless an empty one is written all the same (the log).
    const char* missing;
    bool writtenEmpty;
    OutputWriter write;
};

// Every kind, in the order a request writes them and --help lists them.
const std::array<OutputKindInfo, OutputKindCount>& outputKinds();

// Standard output carries the log unless another output or the report is
// named "-" (the log itself named "-" is the log there).
bool logOnStandardOutput(const RunOptions& options);

} // namespace cli

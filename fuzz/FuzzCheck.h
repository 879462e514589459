#pragma once

// What every fuzz target needs: a check that stops the run with a message
// libFuzzer keeps beside the crashing input, bytes from the input, and the
// limits answers are read with.

#include "runner/HttpLimits.h"
#include "runner/SettingFiles.h"

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <string>

inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// The body limit answers are read with here: a few MiB instead of the
// client's 2 GiB - 1, so the largest block a target may legitimately make is
// small and fuzz.sh's malloc limit can sit just above it; a block of the real
// limit would hide any runaway allocation below 2 GiB. Still past the 2 MiB
// where a body's block asks for large pages. The real limit has tests of its
// own. fuzz.sh's malloc limit is worked out from this number.
constexpr qint64 FuzzBodyMax = 4 * 1024 * 1024;

// The client's own limits, the body limit lowered as above.
inline runner::HttpLimits fuzzLimits() {
    runner::HttpLimits limits;
    limits.bodyMax = FuzzBodyMax;
    return limits;
}

inline QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The setting lines of a HEADER file, as the reader takes them.
inline QList<QByteArray> headerLines(QByteArrayView file) {
    QList<QByteArray> lines;
    runner::LineSplitter splitter;
    const auto take = [&lines](QByteArrayView line) {
        if (runner::isSettingLine(line))
            lines.append(line.toByteArray());
        return true;
    };
    if (splitter.feed(file, take))
        splitter.finish(take);
    return lines;
}

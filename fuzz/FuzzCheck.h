#pragma once

// What every fuzz target needs: a check that stops the run with a message
// libFuzzer keeps beside the crashing input, and bytes from the input.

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

#pragma once

// What every fuzz target needs: a check that stops the run with a message
// libFuzzer keeps beside the crashing input, and bytes from the input.

#include <QByteArray>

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

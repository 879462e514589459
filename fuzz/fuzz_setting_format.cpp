// The byte format of the setting files, in memory: the splitter fed the
// whole file, in pieces cut where the input chooses, and a byte at a time
// must give the lines a plain reading of the format rules gives, also when
// the reader stops at the first setting line the way the URL reader does.

#include "FuzzCheck.h"
#include "runner/SettingFiles.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using Lines = QList<QByteArray>;

namespace {
struct Split {
    Lines lines;
    bool fileEnded = false; // a Ctrl-Z ended the file, or the sink stopped
};

// The format rules read one byte after another over the whole file.
// `stopAtSetting` ends reading at the first setting line, as the URL
// reader does.
Split reference(QByteArrayView bytes, bool stopAtSetting) {
    Split split;
    QByteArray line;
    bool started = false; // a byte of the current line has been read
    bool skipping = false;
    const auto endLine = [&]() {
        split.lines.append(line);
        line.clear();
        started = false;
        skipping = false;
        if (stopAtSetting && runner::isSettingLine(split.lines.back()))
            split.fileEnded = true;
        return !split.fileEnded;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (skipping) {
            if (c == '\n' && !endLine())
                return split;
            if (c == '\x1a') {
                endLine();
                split.fileEnded = true;
                return split;
            }
            continue;
        }
        if (c == '\x1a') {
            if (!started) {
                split.fileEnded = true;
                return split;
            }
            skipping = true;
            continue;
        }
        started = true;
        if (c == '\n') {
            if (!endLine())
                return split;
        } else if (c == '\r') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
                if (!endLine())
                    return split;
            }
            // else dropped, but the line has begun
        } else {
            line.append(c);
        }
    }
    if (started) {
        // The end of the file ends the last line; nothing is left to stop.
        endLine();
        split.fileEnded = false;
    }
    return split;
}

// The splitter, fed the pieces that end at `cuts`, then the end of the file.
Split splitter(QByteArrayView bytes, const QList<qsizetype>& cuts, bool stopAtSetting) {
    Split split;
    runner::LineSplitter lines;
    const auto collect = [&](QByteArrayView line) {
        split.lines.append(line.toByteArray());
        return !(stopAtSetting && runner::isSettingLine(line));
    };
    qsizetype at = 0;
    for (qsizetype i = 0; i <= cuts.size(); ++i) {
        const qsizetype end = i < cuts.size() ? cuts[i] : bytes.size();
        if (!lines.feed(bytes.sliced(at, end - at), collect)) {
            split.fileEnded = true;
            // Once it wants no more, further bytes change nothing.
            const qsizetype before = split.lines.size();
            require(!lines.feed(bytes.sliced(end), collect), "fed again after the end");
            lines.finish(collect);
            require(split.lines.size() == before, "lines after the end");
            return split;
        }
        at = end;
    }
    lines.finish(collect);
    return split;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool stopAtSetting = input.ConsumeBool();
    QList<qsizetype> cuts;
    const int cutCount = input.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < cutCount; ++i)
        cuts.append(input.ConsumeIntegral<uint16_t>());
    const std::string text = input.ConsumeRemainingBytesAsString();
    const QByteArrayView bytes(text.data(), qsizetype(text.size()));
    for (qsizetype& cut : cuts)
        cut %= bytes.size() + 1;
    std::sort(cuts.begin(), cuts.end());

    const Split expected = reference(bytes, stopAtSetting);
    for (const QByteArray& line : expected.lines)
        require(!line.contains('\n') && !line.contains('\r') && !line.contains('\x1a'),
                "line end or Ctrl-Z inside a line");

    const Split whole = splitter(bytes, {}, stopAtSetting);
    require(whole.lines == expected.lines, "whole file: other lines");
    require(whole.fileEnded == expected.fileEnded, "whole file: other end");

    const Split pieces = splitter(bytes, cuts, stopAtSetting);
    require(pieces.lines == expected.lines, "pieces: other lines");
    require(pieces.fileEnded == expected.fileEnded, "pieces: other end");

    if (bytes.size() <= 256) {
        QList<qsizetype> everyByte;
        for (qsizetype i = 1; i < bytes.size(); ++i)
            everyByte.append(i);
        const Split single = splitter(bytes, everyByte, stopAtSetting);
        require(single.lines == expected.lines, "byte by byte: other lines");
        require(single.fileEnded == expected.fileEnded, "byte by byte: other end");
    }
    return 0;
}

/*
 * Turns golden exchange text into a GoldenExchange: one GoldenRun per run, each filled with
 * setting files, options, per-server canned replies and expected requests, and optional log,
 * header and dump expectations. parse first replaces the port placeholders, then hands the text to
 * a Parser that walks it line by line. Each "---" line closes the open section, decoding its
 * collected data lines into the last run, and then opens the next section. The Parser keeps
 * pointers into the last run's reply list so that a following "chunk" or "repeat" section can fill
 * that reply in. decodeGoldenLine does the escape decoding for every section, and load and
 * dataFiles find and read the files on disk.
 */
#include "support/GoldenExchange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// Gives 0–15 for a hex digit in either case, or -1 for anything else; for example 'B' gives 11.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a golden file section by section into runs.
class Parser {
public:
    Parser(GoldenExchange& out, QString& error) : out_(out), error_(error) {}

    // Splitting "a\n" gives ["a", ""], so the empty tail is dropped; otherwise it would count as a
    // blank data line and add CR LF to the last section.
    bool parse(const QByteArray& text) {
        QList<QByteArray> lines = text.split('\n');
        if (text.endsWith('\n'))
            lines.removeLast();
        // Starts with one empty run, so sections before any "run" fill the first run.
        out_.runs = {GoldenRun{}};
        for (qsizetype i = 0; i < lines.size(); ++i) {
            lineNo_ = int(i) + 1;
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            // Comments are skipped inside sections too, so they never add a data line.
            if (line.startsWith('#'))
                continue;
            if (line.startsWith("---")) {
                if (!endSection())
                    return false;
                // endSection moved lineNo_ to the data lines it decoded; it is reset so that
                // errors from beginSection name the "---" line itself.
                lineNo_ = int(i) + 1; // reading the section moved it
                if (!beginSection(line))
                    return false;
            } else if (section_.isEmpty()) {
                if (!line.trimmed().isEmpty())
                    return fail(QStringLiteral("data outside a section"));
            } else {
                // The line number is kept with the text so that decoding errors found later can
                // still point back to this line.
                data_.append({lineNo_, line});
            }
        }
        lineNo_ = int(lines.size());
        // At the end of the text, the last section still has to be decoded and the last run
        // checked for an endless reply without its chunk.
        return endSection() && endRun();
    }

private:
    struct DataLine {
        int lineNo;
        QByteArray text;
    };

    bool fail(const QString& message) {
        error_ = QStringLiteral("line %1: %2").arg(lineNo_).arg(message);
        return false;
    }

    bool failAtData(const QString& message) {
        // Callers call this only when data_ is not empty.
        lineNo_ = data_.first().lineNo;
        return fail(message);
    }

    // Sections always fill the last run; a "run" section appends the next one.
    GoldenRun& run() { return out_.runs.last(); }

    bool beginSection(const QByteArray& line) {
        // mid(3) drops the dashes. A bare "---" splits into [""], which removeAll empties, so it
        // is reported as a section without a name.
        QList<QByteArray> words = line.mid(3).simplified().split(' ');
        words.removeAll(QByteArray());
        if (words.isEmpty())
            return fail(QStringLiteral("a section line without a name"));
        section_ = words.takeFirst();
        args_ = words;
        sectionLine_ = lineNo_;
        data_.clear();
        // Sections in `once` may appear at most once per run; seen_ tracks them and endRun clears
        // it.
        static const QSet<QByteArray> once = {"url",    "headers", "body", "options",
                                              "header", "dump",    "log"};
        static const QSet<QByteArray> many = {"reply", "chunk", "repeat", "request", "run"};
        if (!once.contains(section_) && !many.contains(section_))
            return fail(
                QStringLiteral("unknown section \"%1\"").arg(QString::fromLatin1(section_)));
        if (once.contains(section_)) {
            if (seen_.contains(section_))
                return fail(QStringLiteral("a second \"%1\" section in one run")
                                .arg(QString::fromLatin1(section_)));
            seen_.insert(section_);
        }
        // endlessWithoutChunk_ is set when the preceding reply section was closed, because
        // endSection runs before beginSection, so the chunk must come directly after its endless
        // reply.
        if (section_ == "chunk" && !endlessWithoutChunk_)
            return fail(QStringLiteral("\"chunk\" does not follow an endless reply"));
        if (section_ != "chunk" && endlessWithoutChunk_)
            return fail(QStringLiteral("an endless reply without its \"chunk\""));
        // repeatable_ survives only across consecutive repeat sections; any other section drops
        // it.
        if (section_ != "repeat")
            repeatable_ = nullptr;
        else if (!repeatable_)
            return fail(QStringLiteral("\"repeat\" does not follow a reply that sends bytes"));
        // A run ends at its "---" line, so the sections after it fill the next run.
        if (section_ == "run")
            return endRun();
        return true;
    }

    // Decodes the data lines of the section as bytes, or as text lines.
    bool bytes(QByteArray& out) {
        // The decoded lines are appended one after another; for example, lines "a" and "b\c" give
        // "a\r\nb".
        for (const DataLine& line : std::as_const(data_)) {
            lineNo_ = line.lineNo;
            bool lineEnd = true;
            QString error;
            if (!decodeGoldenLine(line.text, out, lineEnd, error))
                return fail(error);
            if (lineEnd)
                out.append("\r\n");
        }
        return true;
    }
    bool textLines(QList<QByteArray>& out) {
        for (const DataLine& line : std::as_const(data_)) {
            lineNo_ = line.lineNo;
            QByteArray text;
            bool lineEnd = true;
            QString error;
            if (!decodeGoldenLine(line.text, text, lineEnd, error))
                return fail(error);
            if (!lineEnd)
                return fail(QStringLiteral("\\c in a text section"));
            out.append(text);
        }
        return true;
    }

    bool settingFile(GoldenSettingFile& file) {
        if (args_.size() > 1 || (args_.size() == 1 && args_[0] != "missing"))
            return badArguments();
        // Resets the file, which may hold a copy from the run before, so the new section replaces
        // it whole.
        file = {};
        if (!args_.isEmpty()) {
            file.present = false;
            return data_.isEmpty() || failAtData(QStringLiteral("data for a missing file"));
        }
        return bytes(file.bytes);
    }

    // Takes "server2" from the arguments: the server the section belongs to.
    int server() { return args_.removeAll(QByteArrayLiteral("server2")) > 0 ? 1 : 0; }

    bool badArguments() {
        // Points the error at the section's "---" line, where the arguments stand.
        lineNo_ = sectionLine_;
        return fail(
            QStringLiteral("unknown arguments of \"%1\"").arg(QString::fromLatin1(section_)));
    }

    // Arguments may come in any order. Only one mode word is accepted, because each requires the
    // mode to still be Close. "drip 10 5" gives 10-byte pieces 5 ms apart, while "drip 0 5" is
    // rejected.
    bool reply() {
        const int index = server();
        CannedReply reply;
        while (!args_.isEmpty()) {
            const QByteArray word = args_.takeFirst();
            if (word == "drip" && args_.size() >= 2) {
                bool sizeOk = false, pauseOk = false;
                reply.pieceSize = args_.takeFirst().toInt(&sizeOk);
                reply.pauseMs = args_.takeFirst().toInt(&pauseOk);
                if (!sizeOk || !pauseOk || reply.pieceSize <= 0 || reply.pauseMs < 0)
                    return badArguments();
            } else if (word == "keep-open" && reply.mode == CannedReply::Mode::Close) {
                reply.mode = CannedReply::Mode::KeepOpen;
            } else if (word == "silent" && reply.mode == CannedReply::Mode::Close) {
                reply.mode = CannedReply::Mode::Silent;
            } else if (word == "hang-up" && reply.mode == CannedReply::Mode::Close) {
                reply.mode = CannedReply::Mode::HangUp;
            } else if (word == "endless" && reply.mode == CannedReply::Mode::Close) {
                reply.mode = CannedReply::Mode::Endless;
            } else {
                return badArguments();
            }
        }
        const bool sends =
            reply.mode != CannedReply::Mode::Silent && reply.mode != CannedReply::Mode::HangUp;
        if (!sends && !data_.isEmpty())
            return failAtData(QStringLiteral("a silent or hang-up reply sends no bytes"));
        if (!bytes(reply.bytes))
            return false;
        // index is 1 for "server2" and 0 otherwise, choosing servers[1] or servers[0].
        QList<CannedReply>& replies = run().servers[index].replies;
        replies.append(reply);
        // The pointer to the reply just appended lets the next chunk or repeat section fill it.
        if (reply.mode == CannedReply::Mode::Endless)
            endlessWithoutChunk_ = &replies.last();
        else if (sends)
            repeatable_ = &replies.last();
        return true;
    }

    // Appends the section's bytes COUNT times to the reply above it: a large
    // body in a few lines.
    bool repeat() {
        bool ok = false;
        // Exactly one argument is required; with any other count, ok stays false and the section
        // is rejected.
        const int count = args_.size() == 1 ? args_[0].toInt(&ok) : 0;
        if (!ok || count < 1 || count > MaxRepeat)
            return badArguments();
        QByteArray piece;
        if (!bytes(piece))
            return false;
        // The product is computed in qint64 so it cannot overflow int; for example, a 1000-byte
        // piece times 1000000 is about 1 GB and is rejected.
        if (piece.isEmpty() || piece.size() * qint64(count) > MaxRepeatedBytes) {
            lineNo_ = sectionLine_;
            return fail(QStringLiteral("a repeat of no bytes or of too many"));
        }
        // beginSection admits "repeat" only when repeatable_ is set.
        repeatable_->bytes += piece.repeated(count);
        return true;
    }

    bool chunk() {
        if (!args_.isEmpty())
            return badArguments();
        // Taking the pointer clears the pending state, so endRun and the next beginSection see the
        // endless reply as complete.
        CannedReply* endless = std::exchange(endlessWithoutChunk_, nullptr);
        if (!bytes(endless->chunk))
            return false;
        return !endless->chunk.isEmpty() || fail(QStringLiteral("an empty chunk"));
    }

    bool request() {
        const int index = server();
        if (!args_.isEmpty())
            return badArguments();
        QByteArray request;
        if (!bytes(request))
            return false;
        // Each request section is one expected connection, kept in file order.
        run().servers[index].requests.append(request);
        return true;
    }

    bool options() {
        if (!args_.isEmpty())
            return badArguments();
        QList<QByteArray> lines;
        if (!textLines(lines))
            return false;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            lineNo_ = data_[i].lineNo;
            // simplified lets "tracing   on" pass; if the option appears more than once, the last
            // line wins.
            const QByteArray line = lines[i].simplified();
            if (line.isEmpty())
                continue;
            if (line == "tracing on" || line == "tracing off") {
                run().tracing = line == "tracing on";
                continue;
            }
            return fail(QStringLiteral("unknown option \"%1\"").arg(QString::fromUtf8(line)));
        }
        return true;
    }

    bool endSection() {
        // A "run" section was already handled when it opened, in beginSection.
        if (section_.isEmpty() || section_ == "run")
            return true;
        if (section_ == "url")
            return settingFile(run().url);
        if (section_ == "headers")
            return settingFile(run().headers);
        if (section_ == "body")
            return settingFile(run().body);
        if (section_ == "options")
            return options();
        if (section_ == "reply")
            return reply();
        if (section_ == "chunk")
            return chunk();
        if (section_ == "repeat")
            return repeat();
        if (section_ == "request")
            return request();
        // The remaining sections, log, header and dump, take no arguments.
        if (!args_.isEmpty())
            return badArguments();
        // emplace sets the expectation even for an empty section; for example, an empty dump gives
        // dumpSize 0, where no dump section gives -1.
        if (section_ == "log")
            return textLines(run().log.emplace());
        if (section_ == "header")
            return bytes(run().header.emplace());
        // dump is the only name left, since beginSection admitted known names only.
        return bytes(run().dump.emplace());
    }

    // Closes the run; a "run" section opens the next with the settings kept.
    bool endRun() {
        if (endlessWithoutChunk_)
            return fail(QStringLiteral("an endless reply without its \"chunk\""));
        seen_.clear();
        // At the end of the text, section_ is never "run", because opening a "run" cleared it, so
        // no extra run is appended.
        if (section_ == "run") {
            if (!args_.isEmpty())
                return badArguments();
            // Setting files and tracing carry over to the next run; replies, requests and
            // expectations start out empty.
            GoldenRun next;
            next.url = run().url;
            next.headers = run().headers;
            next.body = run().body;
            next.tracing = run().tracing;
            out_.runs.append(next);
            // Clearing section_ makes any non-blank line before the next "---" an error ("data
            // outside a section").
            section_.clear();
        }
        return true;
    }

    GoldenExchange& out_;
    QString& error_;
    int lineNo_ = 0;
    int sectionLine_ = 0;
    QByteArray section_;
    QList<QByteArray> args_;
    QList<DataLine> data_;
    QSet<QByteArray> seen_;
    // Points at an endless reply whose chunk section has not come yet.
    CannedReply* endlessWithoutChunk_ = nullptr;
    CannedReply* repeatable_ = nullptr; // the reply a "repeat" may add to

    static constexpr int MaxRepeat = 1000 * 1000;
    static constexpr qint64 MaxRepeatedBytes = 64 * 1024 * 1024;
};

} // namespace

// Appends to `out` without clearing it; for example, "a\x41\c" appends "aA" and sets lineEnd to
// false.
bool decodeGoldenLine(QByteArrayView line, QByteArray& out, bool& lineEnd, QString& error) {
    lineEnd = true;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '\\') {
            out.append(c);
            continue;
        }
        // Steps past the backslash; a backslash as the last byte has nothing to escape.
        if (++i == line.size()) {
            error = QStringLiteral("a lone \\ at the end of the line (write \\\\)");
            return false;
        }
        switch (line[i]) {
        case 'r':
            out.append('\r');
            break;
        case 'n':
            out.append('\n');
            break;
        case 't':
            out.append('\t');
            break;
        case '0':
            out.append('\0');
            break;
        case '\\':
            out.append('\\');
            break;
        case 'x': {
            // Each digit is bounds-checked, so "\x4" at the end of a line fails rather than
            // reading past it.
            const int high = i + 1 < line.size() ? hexDigit(line[i + 1]) : -1;
            const int low = i + 2 < line.size() ? hexDigit(line[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = QStringLiteral("\\x needs two hex digits");
                return false;
            }
            // For example, "\x41" gives 4 * 16 + 1 = 65.
            out.append(char(high * 16 + low));
            i += 2;
            break;
        }
        case 'c':
            if (i + 1 != line.size()) {
                error = QStringLiteral("\\c stands anywhere but at the end of the line");
                return false;
            }
            lineEnd = false;
            break;
        default:
            error = QStringLiteral("unknown escape \\%1").arg(QLatin1Char(line[i]));
            return false;
        }
    }
    return true;
}

// True when any run gives the second server a reply or an expected request.
bool GoldenExchange::usesSecondServer() const {
    for (const GoldenRun& run : runs) {
        const GoldenServerScript& second = run.servers[1];
        if (!second.replies.isEmpty() || !second.requests.isEmpty())
            return true;
    }
    return false;
}

bool GoldenExchange::parse(const QByteArray& text, quint16 port, quint16 port2, GoldenExchange& out,
                           QString& error) {
    // The ports are replaced before escapes are read, so an escaped percent sign survives;
    // "%PORT2%" does not contain "%PORT%", so the order of the two replacements does not matter.
    // For example, port 8080 turns "%PORT%" into "8080".
    QByteArray substituted = text;
    substituted.replace("%PORT%", QByteArray::number(port));
    substituted.replace("%PORT2%", QByteArray::number(port2));
    // Clears anything `out` held before, so only this text's runs end up in it.
    out = {};
    return Parser(out, error).parse(substituted);
}

bool GoldenExchange::load(const QString& path, quint16 port, quint16 port2, GoldenExchange& out,
                          QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    if (!parse(file.readAll(), port, port2, out, error)) {
        // The path is put before the line-numbered message from the Parser.
        error = QStringLiteral("%1: %2").arg(path, error);
        return false;
    }
    // name is set only on success; for example, "dir/a.b.txt" gives "a.b".
    out.name = QFileInfo(path).completeBaseName();
    return true;
}

QString GoldenExchange::dataDir() {
    return QStringLiteral(QUORVANE_TEST_DATA_DIR);
}

QStringList GoldenExchange::dataFiles() {
    const QDir dir(dataDir());
    QStringList files;
    // Only regular files matching *.txt, sorted by name, returned as full paths.
    for (const QString& name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name))
        files.append(dir.filePath(name));
    return files;
}

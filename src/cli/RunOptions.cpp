#include "cli/RunOptions.h"

#include <QDir>

namespace cli {

namespace {

// The options that take a file name, and where each puts it.
struct FileOption {
    const char* name;
    QString RunOptions::*field;
};

const FileOption FileOptions[] = {
    {"--url", &RunOptions::urlPath},
    {"--headers", &RunOptions::headerPath},
    {"--body", &RunOptions::bodyPath},
    {"--dump", &RunOptions::dumpPath},
    {"--header-dump", &RunOptions::headerDumpPath},
    {"--log", &RunOptions::logPath},
};

Command usageError(const QString& error) {
    Command command;
    command.action = Command::Action::UsageError;
    command.error = error;
    return command;
}

QString settingFile(const RunOptions& options, const QString& named, const char* standard) {
    if (!named.isEmpty())
        return named;
    const QString name = QString::fromLatin1(standard);
    return options.folder.isEmpty() ? name : QDir(options.folder).filePath(name);
}

} // namespace

Command parseCommandLine(const QStringList& args) {
    Command command;
    RunOptions& options = command.options;
    bool folderGiven = false;
    bool optionsEnd = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (optionsEnd || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            if (folderGiven)
                return usageError(QStringLiteral("more than one folder: ") + arg);
            if (arg.isEmpty())
                return usageError(QStringLiteral("the folder's name is empty"));
            options.folder = arg;
            folderGiven = true;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnd = true;
            continue;
        }
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            command.action = Command::Action::Help;
            return command;
        }
        if (arg == QLatin1String("--version")) {
            command.action = Command::Action::Version;
            return command;
        }
        if (arg == QLatin1String("--no-trace")) {
            options.tracing = false;
            continue;
        }
        // "--name FILE" or "--name=FILE".
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? arg : arg.left(equals);
        const FileOption* option = nullptr;
        for (const FileOption& candidate : FileOptions)
            if (name == QLatin1String(candidate.name))
                option = &candidate;
        if (!option)
            return usageError(QStringLiteral("unknown option ") + name);
        QString value;
        if (equals >= 0) {
            value = arg.mid(equals + 1);
        } else {
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("option ") + name +
                                  QStringLiteral(" needs a file name"));
            value = args[++i];
        }
        if (value.isEmpty())
            return usageError(QStringLiteral("option ") + name +
                              QStringLiteral(" has an empty file name"));
        options.*(option->field) = value;
    }
    return command;
}

QString usageText() {
    return QStringLiteral(
        "Usage: quorvane-run [options] [FOLDER]\n"
        "Sends the request kept in FOLDER (the working folder when not given) as one\n"
        "press of \"Try to POST\" in the Quorvane window would: set_url.txt,\n"
        "set_headers.txt and set_body.txt, a TRACE first, then the POST. The run's log\n"
        "goes to standard output as the window's log holds it (lines end in CR LF);\n"
        "one line on standard error says how it ended.\n"
        "\n"
        "  --url FILE          the URL file instead of FOLDER/set_url.txt\n"
        "  --headers FILE      the HEADER file instead of FOLDER/set_headers.txt\n"
        "  --body FILE         the BODY file instead of FOLDER/set_body.txt\n"
        "  --no-trace          send no TRACE first (F3 in the window)\n"
        "  --dump FILE         write the answer's body to FILE (\"Dump Response\")\n"
        "  --header-dump FILE  write the answer's raw header to FILE (F6)\n"
        "  --log FILE          write the run's log to FILE (\"Save to log(text)\")\n"
        "  --help              show this text\n"
        "  --version           show the version\n"
        "\n"
        "Exit status: 0 when the POST's answer was taken; 1 when the run failed;\n"
        "2 for a bad command line or an output file that cannot be written;\n"
        "130 or 143 when SIGINT or SIGTERM stopped the run.\n");
}

QString urlFileOf(const RunOptions& options) {
    return settingFile(options, options.urlPath, "set_url.txt");
}

QString headerFileOf(const RunOptions& options) {
    return settingFile(options, options.headerPath, "set_headers.txt");
}

QString bodyFileOf(const RunOptions& options) {
    return settingFile(options, options.bodyPath, "set_body.txt");
}

runner::RunInput runInputFor(const RunOptions& options) {
    runner::RunInput input;
    input.urlPath = urlFileOf(options);
    input.headerPath = headerFileOf(options);
    input.bodyPath = bodyFileOf(options);
    input.tracing = options.tracing;
    // The time-outs and limits stay the window's defaults.
    return input;
}

} // namespace cli

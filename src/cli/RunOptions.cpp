/*
 * Turns the arguments after the program's name into a Command holding RunOptions, and builds the
 * --help text. parseCommandLine reads the arguments left to right. Bare words become folders and
 * the two plain flags set booleans. Every other option goes through takesValue and applyValue,
 * which find the field for a path option in the local table or in outputKinds() and check the
 * other values (status codes, variable names, job count, seconds). The first bad argument returns
 * a UsageError Command at once, and --help and --version return as soon as they are read. Once
 * every argument is read, conflictIn checks how the options together use standard output, and
 * usageText joins fixed text with lines made from the output kinds.
 */
#include "cli/RunOptions.h"

#include "cli/OutputKinds.h"
#include "runner/HttpLimits.h"
#include "runner/Values.h"

#include <QRegularExpression>

#include <cmath>

namespace cli {

namespace {

// The longest total time --max-time takes: a day, far past any wait of the
// window's, and still a whole number of milliseconds in an int.
constexpr int MaxTimeLimitMs = 24 * 60 * 60 * 1000;
// The upper bound applyValue allows for --jobs; its message quotes this number.
constexpr int JobsMax = 256;

// The options that take a path, but the outputs' (OutputKinds.h), and where
// each puts it.
using PathField = QString RunOptions::*;
// Pairs an option's spelling with a pointer to the RunOptions member it fills, so applyValue can
// store any path option with one assignment, options.*field = value.
struct PathOption {
    const char* name;
    PathField field;
};

// This table is searched before outputKinds(), so an output kind whose option is also listed here
// would never be reached.
const PathOption PathOptions[] = {
    {"--url", &RunOptions::urlPath},
    {"--headers", &RunOptions::headerPath},
    {"--body", &RunOptions::bodyPath},
    {"--out", &RunOptions::outFolder},
    {"--report-junit", &RunOptions::junitPath},
};

// The options that take something else than a path.
const char* const OtherValueOptions[] = {"--expect-status", "--jobs", "--connect-timeout",
                                         "--max-time",      "--var",  "--var-env"};

// The options read so far are left behind; the caller gets only the action and the message.
Command usageError(const QString& error) {
    Command command;
    command.action = Command::Action::UsageError;
    command.error = error;
    return command;
}

// Where the option puts its path; nullptr when it takes no path.
PathField pathField(const QString& name) {
    // The first match wins, local table first.
    for (const PathOption& option : PathOptions)
        if (name == QLatin1String(option.name))
            return option.field;
    for (const OutputKindInfo& kind : outputKinds())
        if (name == QLatin1String(kind.option))
            return kind.path;
    return nullptr;
}

// An option takes a value when it has a path field or is listed in OtherValueOptions;
// parseCommandLine reports any other name as unknown.
bool takesValue(const QString& name) {
    if (pathField(name))
        return true;
    for (const char* option : OtherValueOptions)
        if (name == QLatin1String(option))
            return true;
    return false;
}

// --out is tested before pathField because it also has a path field. The final "seconds" covers
// --connect-timeout and --max-time, the only value-taking options not named above.
QString whatValue(const QString& name) {
    if (name == QLatin1String("--out"))
        return QStringLiteral("a folder");
    if (pathField(name))
        return QStringLiteral("a file name");
    if (name == QLatin1String("--expect-status"))
        return QStringLiteral("status codes");
    if (name == QLatin1String("--jobs"))
        return QStringLiteral("a number");
    if (name == QLatin1String("--var"))
        return QStringLiteral("NAME=VALUE");
    if (name == QLatin1String("--var-env"))
        return QStringLiteral("a variable's name");
    return QStringLiteral("seconds");
}

// What an empty value of the option lacks.
QString emptyWhat(const QString& name) {
    if (name == QLatin1String("--out"))
        return QStringLiteral("folder");
    return pathField(name) ? QStringLiteral("file name") : QStringLiteral("value");
}

// "200", "200,201": codes from 100 to 599; empty on anything else.
QList<int> statusCodesOf(const QString& text) {
    // Repeats are dropped in first-seen order: "200,201,200" gives [200, 201].
    QList<int> codes;
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool number = false;
        // trimmed allows spaces around commas ("200, 201"). An empty part, as in "200,", fails
        // toInt and empties the whole list.
        const int code = part.trimmed().toInt(&number);
        if (!number || code < 100 || code > 599)
            return {};
        if (!codes.contains(code))
            codes.append(code);
    }
    return codes;
}

// Applies one option with its value; an error's text, or empty.
QString applyValue(RunOptions& options, const QString& name, const QString& value) {
    // The path is stored as given, with no look at the disk. A repeated path option overwrites the
    // earlier one.
    if (const PathField field = pathField(name)) {
        options.*field = value;
        return QString();
    }
    if (name == QLatin1String("--expect-status")) {
        // A repeated --expect-status replaces the earlier codes rather than adding to them.
        options.expectStatus = statusCodesOf(value);
        if (options.expectStatus.isEmpty())
            return QStringLiteral("option --expect-status takes status codes from 100 to 599, "
                                  "such as 200 or 200,201: ") +
                   value;
        return QString();
    }
    if (name == QLatin1String("--var") || name == QLatin1String("--var-env")) {
        const bool fromEnvironment = name == QLatin1String("--var-env");
        // For --var-env the whole value is the name. For --var the split is at the first '=', so
        // "A=b=c" gives name A and value "b=c". Without any '=', indexOf gives -1, which the check
        // below rejects.
        const qsizetype equals = fromEnvironment ? value.size() : value.indexOf(QLatin1Char('='));
        const QString valueName = value.left(equals);
        if (equals < 0 || !runner::isValueName(valueName.toUtf8()))
            return QStringLiteral("option %1 takes %2, NAME a letter or _ followed by letters, "
                                  "digits and _: ")
                       .arg(name, whatValue(name)) +
                   value;
        if (fromEnvironment)
            options.varEnv.append(valueName);
        else
            options.vars.append({valueName, value.mid(equals + 1)});
        return QString();
    }
    if (name == QLatin1String("--jobs")) {
        bool number = false;
        // jobs is assigned before the range check, but on an error the whole Command is discarded,
        // so the bad number never reaches a run.
        options.jobs = value.toInt(&number);
        if (!number || options.jobs < 1 || options.jobs > JobsMax)
            return QStringLiteral("option --jobs takes a whole number from 1 to %1: ")
                       .arg(JobsMax) +
                   value;
        return QString();
    }
    // Only --connect-timeout and --max-time get this far, because takesValue admitted nothing
    // else. A value that is not positive decimal seconds gives -1.
    const int ms = millisecondsOf(value);
    if (name == QLatin1String("--connect-timeout")) {
        // The terminal may wait less than the window, never longer.
        if (ms < 0 || ms > runner::ConnectTimeoutMs)
            return QStringLiteral("option --connect-timeout takes seconds above 0, at most %1 "
                                  "(the window's wait): ")
                       .arg(runner::ConnectTimeoutMs / 1000) +
                   value;
        options.connectTimeoutMs = ms;
        return QString();
    }
    // By elimination this is --max-time. "86400" passes as exactly a day; "86400.001" rounds up
    // past MaxTimeLimitMs and is refused.
    if (ms < 0 || ms > MaxTimeLimitMs)
        return QStringLiteral("option --max-time takes seconds above 0, at most %1: ")
                   .arg(MaxTimeLimitMs / 1000) +
               value;
    options.maxTimeMs = ms;
    return QString();
}

// What a combination of options cannot mean; empty when it is fine.
QString conflictIn(const RunOptions& options) {
    // Collects every option naming "-", because only one of them can have standard output.
    QStringList onStandardOutput;
    for (const OutputKindInfo& kind : outputKinds())
        if (options.*(kind.path) == StandardOutputName)
            onStandardOutput.append(QLatin1String(kind.option));
    // The report is one file for every request, even with several.
    const bool outputsOnStandardOutput = !onStandardOutput.isEmpty();
    if (options.junitPath == StandardOutputName)
        onStandardOutput.append(QStringLiteral("--report-junit"));
    // Two options on "-" are refused whatever else is set; their names come in the order the
    // output kinds are listed, with --report-junit last.
    if (onStandardOutput.size() > 1)
        return onStandardOutput.join(QLatin1String(" and ")) +
               QStringLiteral(" cannot both go to standard output");
    if (options.outFolder == StandardOutputName)
        return QStringLiteral("option --out takes a folder, not standard output");
    // Reaching here, the list has exactly one entry, and it is an output kind, so first() names
    // it.
    if (options.severalRequests() && outputsOnStandardOutput)
        return QStringLiteral("with several requests, %1 takes a folder, not standard output")
            .arg(onStandardOutput.first());
    return QString();
}

// `text` in lines of at most `width` characters, broken between words.
QString filled(const QString& text, qsizetype width) {
    // lineStart is where the current line begins in lines, so lines.size() - lineStart is that
    // line's length.
    QString lines;
    qsizetype lineStart = 0;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        // The first word of each line goes in with no space before it. A word longer than width is
        // not split and stands alone on its own line.
        if (lines.size() > lineStart) {
            // Example with width 10 and "aaaa bbbb cc": 4+1+4=9 fits, giving "aaaa bbbb"; then
            // 9+1+2=12 does not fit, so "cc" starts a new line.
            if (lines.size() - lineStart + 1 + word.size() > width) {
                lines += QLatin1Char('\n');
                lineStart = lines.size();
            } else {
                lines += QLatin1Char(' ');
            }
        }
        lines += word;
    }
    return lines + QLatin1Char('\n');
}

// "a, b, c and d".
QString listed(const QStringList& items) {
    // No items give an empty string, and one item gives that item alone.
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QLatin1String(", ")) + QStringLiteral(" and ") +
           items.last();
}

// Where the help text starts an option's words, and how wide its lines are.
constexpr qsizetype HelpColumn = 25;
constexpr qsizetype HelpWidth = 79;

// An option's lines in the help text: the option, then its words, each line
// of them from the help column.
QString optionHelp(const QString& option, const QString& words) {
    // The indented option is padded to 24 characters and then a space, so the words start at
    // column 25. leftJustified does not truncate, so a longer option pushes its words further
    // right.
    QString text = (QStringLiteral("  ") + option).leftJustified(HelpColumn - 1) + QLatin1Char(' ');
    // Each line end inside the words is followed by 25 spaces, so continuation lines line up under
    // the first.
    text += QString(words).replace(QLatin1Char('\n'),
                                   QLatin1Char('\n') + QString(HelpColumn, QLatin1Char(' ')));
    return text + QLatin1Char('\n');
}

} // namespace

int millisecondsOf(const QString& seconds) {
    static const QRegularExpression Decimal(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!Decimal.match(seconds).hasMatch())
        return -1;
    // Rounding up keeps tiny values nonzero: "0.0001" gives 0.1, then 1; "1.0005" gives 1000.5,
    // then 1001.
    const double value = std::ceil(seconds.toDouble() * 1000.0);
    // "0" and "0.000" give 0 and are refused. Anything past the largest int is refused rather than
    // overflowing the cast.
    if (!(value >= 1) || value > 2147483647.0)
        return -1;
    return int(value);
}

Command parseCommandLine(const QStringList& args) {
    Command command;
    RunOptions& options = command.options;
    bool optionsEnd = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // After "--" every argument is a folder. A lone "-" is a folder too, not an option.
        if (optionsEnd || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            // An empty argument is refused rather than read as the working folder.
            if (arg.isEmpty())
                return usageError(QStringLiteral("the folder's name is empty"));
            options.folders.append(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnd = true;
            continue;
        }
        // Arguments after --help or --version are never checked, but an error in an earlier
        // argument has already returned.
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
        if (arg == QLatin1String("--recursive")) {
            options.recursive = true;
            continue;
        }
        // "--name VALUE" or "--name=VALUE".
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? arg : arg.left(equals);
        // "--recursive=x" is reported as an unknown option, because the flags handled above are
        // not in takesValue.
        if (!takesValue(name))
            return usageError(QStringLiteral("unknown option ") + name);
        QString value;
        if (equals >= 0) {
            value = arg.mid(equals + 1);
        } else {
            // The next argument is taken as the value even when it starts with '-', so "--out -"
            // stores "-" for conflictIn to refuse.
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("option ") + name + QStringLiteral(" needs ") +
                                  whatValue(name));
            value = args[++i];
        }
        // "--url=" and an empty next argument both stop here, before applyValue.
        if (value.isEmpty())
            return usageError(QStringLiteral("option ") + name + QStringLiteral(" has an empty ") +
                              emptyWhat(name));
        const QString error = applyValue(options, name, value);
        if (!error.isEmpty())
            return usageError(error);
    }
    // The check runs only after every option is read, so the order of the options does not matter.
    const QString conflict = conflictIn(options);
    if (!conflict.isEmpty())
        return usageError(conflict);
    return command;
}

QString usageText() {
    QString outputs;
    QString outExtensions;
    QStringList outputOptions;
    for (const OutputKindInfo& kind : outputKinds()) {
        // Each output kind gives one help line, in outputKinds() order, so a new kind appears here
        // without editing the fixed text.
        outputs += optionHelp(QLatin1String(kind.option) + QStringLiteral(" FILE"),
                              QLatin1String(kind.help));
        // The first extension follows "DIR/NAME" directly, and each later one comes after ", ".
        outExtensions +=
            (outExtensions.isEmpty() ? QStringLiteral("DIR/NAME") : QStringLiteral(", ")) +
            QLatin1String(kind.extension);
        outputOptions.append(QLatin1String(kind.option));
    }
    // The exit statuses listed here match the ExitCode values, plus 128 plus the signal number
    // that RunQueue::exitCode returns for a stop.
    return QStringLiteral(
               "Usage: quorvane-run [options] [FOLDER...]\n"
               "Sends the request kept in each FOLDER (the working folder when none is given)\n"
               "as one press of \"Try to POST\" in the Quorvane window would: set_url.txt,\n"
               "set_headers.txt and set_body.txt, a TRACE first, then the POST. Each run's log\n"
               "goes to standard output whole, as the window's log holds it (lines end in\n"
               "CR LF); standard error says how each request ended.\n"
               "\n"
               "  --url FILE             the URL file instead of FOLDER/set_url.txt\n"
               "  --headers FILE         the HEADER file instead of FOLDER/set_headers.txt\n"
               "  --body FILE            the BODY file instead of FOLDER/set_body.txt\n"
               "  --no-trace             send no TRACE first (F3 in the window)\n") +
           outputs +
           QStringLiteral(
               "                         (FILE - is standard output, which then holds no log)\n") +
           optionHelp(QStringLiteral("--out DIR"),
                      QStringLiteral("with every request: ") + outExtensions) +
           QStringLiteral(
               "  --recursive            search each FOLDER for folders holding set_url.txt\n"
               "                         (links below a FOLDER are not followed)\n"
               "  --jobs N               run up to N requests at once (output stays in order)\n"
               "  --expect-status CODES  pass when the POST is answered with one of these\n"
               "                         codes, such as 404 or 200,201 (for folders without\n"
               "                         a status line in expect.txt)\n"
               "  --connect-timeout S    wait at most S seconds for a connection (at most 30)\n"
               "  --max-time S           stop a request after S seconds in all\n"
               "  --var NAME=VALUE       {{NAME}} in the setting files stands for VALUE\n"
               "  --var-env NAME         {{NAME}} stands for the environment variable NAME,\n"
               "                         a secret: shown as *** wherever it would be shown\n"
               "  --report-junit FILE    write a JUnit XML report, one test case per request\n"
               "  --help                 show this text\n"
               "  --version              show the version\n"
               "\n") +
           filled(QStringLiteral("With several FOLDERs or --recursive, ") + listed(outputOptions) +
                      QStringLiteral(" name a folder, and each request gets its own file there: "
                                     "NAME is the request folder's path below the working folder "
                                     "with \"/\" written \"_\"."),
                  HelpWidth) +
           QStringLiteral(
               "\n"
               "A FOLDER may hold a fourth file, expect.txt: checks on the POST's answer, one\n"
               "a line (status 201, json $.id == 7, capture token json $.token, ...); then it\n"
               "passes when every check holds. See quorvane-run(1).\n"
               "\n"
               "Exit status: 0 when every request passed; 1 when a request failed;\n"
               "2 when refused before sending: a bad command line, or a check (a setting\n"
               "file that cannot be read, an output that cannot be written, two outputs on\n"
               "one file);\n"
               "3 when every request passed but an output could not be written;\n"
               "130 or 143 when SIGINT or SIGTERM stopped the run.\n");
}

} // namespace cli

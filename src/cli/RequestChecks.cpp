/*
 * Builds the values a call defines from the command line, then checks before anything is sent that
 * every {{NAME}} the requests' setting files use is defined. valuesGiven gathers --var pairs and
 * --var-env variables and reports each unset variable. prepareRequests first loads each request's
 * expectations, then walks the requests in run order. It tracks which request last captured each
 * name, so that a later request records where a value comes from. It collects every error instead
 * of stopping at the first.
 */
#include "cli/RequestChecks.h"

#include "cli/Terminal.h"
#include "runner/Verdict.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstdlib>

namespace cli {

runner::Values valuesGiven(const RunOptions& options, QList<ShownText>& errors) {
    runner::Values values;
    for (const auto& [name, value] : options.vars)
        values.define(name.toUtf8(), value.toUtf8());
    for (const QString& name : options.varEnv) {
        // getenv gives null only when the variable is unset; a variable set to an empty string is
        // still defined.
        const char* value = std::getenv(name.toUtf8().constData());
        if (!value) {
            errors.append(ShownText::ours("--var-env ") + shownText(name) +
                          ShownText::ours(": the environment variable is not set"));
            // Going on reports every unset variable in one pass.
            continue;
        }
        values.define(name.toUtf8(), QByteArray(value), true);
    }
    return values;
}

QList<ShownText> prepareRequests(QList<RequestPlan>& requests, const runner::Values& given) {
    QList<ShownText> errors;
    bool capturing = false;
    for (RequestPlan& request : requests) {
        // A bare URL file name gives ".", so the message below then names the expectations file
        // alone rather than "./" before it.
        const QString folder = QFileInfo(request.urlPath).path();
        runner::ExpectationsParse parse = runner::readExpectations(folder);
        if (!parse.ok()) {
            errors.append(runner::expectationsRefusal(
                parse, shownText(folder == QLatin1String(".")
                                     ? QString::fromLatin1(runner::ExpectationsFileName)
                                     : folder + QLatin1Char('/') +
                                           QLatin1String(runner::ExpectationsFileName))));
            // A request whose expectations are refused keeps none, and the rest are still checked.
            continue;
        }
        if (parse.present) {
            // True once any request captures a value; together with given values it decides
            // whether placeholders are checked at all.
            capturing = capturing || !parse.expectations.captures.isEmpty();
            request.expectations = std::move(parse.expectations);
        }
    }
    // A call that defines no value sends every byte as written.
    if (given.isEmpty() && !capturing)
        return errors;

    // Which request last captured each name, so far in the order of the run.
    QHash<QString, qsizetype> capturedBy;
    // A file several requests share (--body, --url) is read once.
    QHash<QString, QList<runner::Placeholder>> placeholdersOf;
    // The order matters: a request's captures are recorded only after its own files are checked,
    // so only requests before it can supply a value.
    for (qsizetype index = 0; index < requests.size(); ++index) {
        RequestPlan& request = requests[index];
        const std::pair<const QString*, runner::SettingKind> files[] = {
            {&request.urlPath, runner::SettingKind::Url},
            {&request.headerPath, runner::SettingKind::Header},
            {&request.bodyPath, runner::SettingKind::Body}};
        for (const auto& [path, kind] : files) {
            auto cached = placeholdersOf.constFind(*path);
            if (cached == placeholdersOf.constEnd()) {
                QList<runner::Placeholder> read;
                QString why;
                // A file that cannot be read is the check before sending's to say.
                if (!runner::placeholdersInFile(*path, kind, read, &why))
                    continue;
                // Only files that were read are cached; a path that failed is tried again for each
                // later request naming it.
                cached = placeholdersOf.insert(*path, std::move(read));
            }
            const QList<runner::Placeholder>& found = *cached;
            for (const runner::Placeholder& placeholder : found) {
                const QString name = QString::fromUtf8(placeholder.name);
                // A name captured earlier becomes a need even when the command line also defines
                // it. Each name is recorded once per request, however often it appears.
                if (capturedBy.contains(name)) {
                    const bool known = std::any_of(
                        request.needs.cbegin(), request.needs.cend(),
                        [&](const RequestPlan::Need& need) { return need.name == name; });
                    if (!known)
                        request.needs.append({name, capturedBy.value(name)});
                } else if (!given.isDefined(placeholder.name)) {
                    // Each unknown occurrence gives its own line, e.g. "b/set_headers.txt:2:
                    // {{token}} is not defined".
                    errors.append(shownText(*path) + ShownText::ours(":") +
                                  ShownText::number(qint64(placeholder.line)) +
                                  ShownText::ours(": {{") + shownText(name) +
                                  ShownText::ours("}} is not defined"));
                }
            }
        }
        // Insert overwrites, so with captures in requests 0 and 2, request 3 needs the value from
        // 2.
        if (request.expectations)
            for (const runner::Capture& capture : request.expectations->captures)
                capturedBy.insert(capture.name, index);
    }
    return errors;
}

} // namespace cli

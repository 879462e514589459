#include "cli/RequestOutputs.h"

#include "cli/Terminal.h"
#include "runner/FileError.h"
#include "runner/HeldResponse.h"
#include "runner/LogText.h"
#include "runner/OutputFiles.h"
#include "runner/ResponseParser.h"
#include "runner/RunResult.h"

#include <new>
#include <utility>

namespace cli {

namespace {

QByteArray logTextOf(const QList<QByteArray>& entries) {
    // Each entry looked through once: one may be a large request body.
    QList<QByteArrayView> kept;
    kept.reserve(entries.size());
    qsizetype size = 0;
    for (const QByteArray& entry : entries) {
        if (!runner::logTakesEntry(entry))
            continue;
        kept.append(runner::logKeptText(entry));
        size += kept.last().size() + runner::LogLineEnd.size();
    }
    QByteArray text;
    text.reserve(size);
    for (const QByteArrayView line : kept) {
        text += line;
        text += runner::LogLineEnd;
    }
    return text;
}

} // namespace

RequestOutputs::RequestOutputs(const RequestPlan& request, QList<QByteArray> logEntries,
                               Terminal& terminal, RequestReport& report,
                               const runner::Values& values)
    : request_(request), logEntries_(std::move(logEntries)), terminal_(terminal), report_(report),
      values_(values) {}

void RequestOutputs::write(runner::RunResult& result, runner::HeldResponse& held) {
    const runner::RunOutcome& outcome = result.outcome;
    const bool passed = report_.verdict == RequestReport::Verdict::Passed;
    // The failing answer (--error-dump): the one the run failed on, passed
    // or not; else a taken answer the verdict did not pass.
    QByteArray failedAnswer;
    // Made only to be written: the body in it may be large.
    const bool dumpsFailedAnswer = !request_.output(OutputKind::FailedAnswer).path.isEmpty();
    if (!result.failedHead.isEmpty()) {
        if (dumpsFailedAnswer)
            failedAnswer = runner::maskSecrets(result.failedHead + result.failedBody, values_);
    } else if (!passed && outcome.taken) {
        if (dumpsFailedAnswer)
            failedAnswer = runner::maskSecrets(
                outcome.statusLine + "\r\n" + held.header() + "\r\n" + held.body(), values_);
    }
    // An expected answer the run failed on (a 404 asked for with
    // --expect-status) passed: its header and body are held as a taken
    // answer's would be, for --header-dump and --dump. A body cut short is
    // not held.
    runner::ResponseHead head;
    if (passed && !outcome.taken &&
        runner::parseHead(result.failedHead, head).status == runner::ParseStatus::Done) {
        held.replaceHeader(head.rawText());
        held.replaceBody(result.failedBodyCut ? QByteArray()
                                              : std::exchange(result.failedBody, QByteArray()));
    }
    for (const OutputKindInfo& kind : outputKinds()) {
        const OutputPlan& output = request_.output(kind.kind);
        if (output.path.isEmpty())
            continue;
        switch (kind.kind) {
        case OutputKind::Body:
            writeOutput(kind, held.body(), passed);
            break;
        case OutputKind::Header:
            writeOutput(kind, runner::maskSecrets(held.header(), values_), passed);
            break;
        case OutputKind::Log:
            // On standard output the log went out as it came.
            if (output.path != StandardOutputName)
                writeOutput(kind, logTextOf(std::exchange(logEntries_, {})), passed);
            break;
        case OutputKind::FailedAnswer:
            writeOutput(kind, failedAnswer, passed);
            break;
        }
    }
}

void RequestOutputs::writeOutput(const OutputKindInfo& kind, QByteArrayView bytes, bool passed) {
    const OutputPlan& output = request_.output(kind.kind);
    if (bytes.isEmpty() && !kind.writtenEmpty) {
        // As "Dump Response" and F6: nothing held, nothing written. --out
        // asks for whatever a request leaves; of a failed one, its failure
        // line already says there is no answer, so a note would only repeat
        // it.
        if (kind.missing != nullptr && (passed || output.option != QLatin1String("--out")))
            note(ShownText::ours(kind.missing) + ShownText::ours("; ") + shownText(output.path) +
                 ShownText::ours(" not written"));
        return;
    }
    if (output.path == StandardOutputName) {
        if (!terminal_.writeOut(bytes))
            report_.outputFailed = true;
        return;
    }
    try {
        kind.write(output.path, bytes, terminal_.outputWait());
        return;
    } catch (const runner::FileError& error) {
        note(ShownText::ours("cannot write ") + shownText(output.path) + ShownText::ours(": ") +
             fileErrorText(error));
    } catch (const std::bad_alloc&) {
        note(ShownText::ours("cannot write ") + shownText(output.path) +
             ShownText::ours(": Out of memory"));
    }
    report_.outputFailed = true;
}

} // namespace cli

/*
 * Maps where a run stopped and what stopped it to three results: the log line and the run's end
 * (runEndAt), and the reason its outcome gives (stopReason). Both switch on the stage first.
 * Within the loading stages and CheckUrl they then switch on the stop. For Trace, Post and Hold,
 * stopReason hands over to exchangeReason, which reads the client's failure kind and refines it by
 * its transport error, URL error and flags. Nothing here keeps state: the same inputs and client
 * facts always give the same result.
 */
#include "runner/RunEnds.h"

#include "runner/HttpClient.h"

namespace runner {

namespace {

// True for the three stages that read a setting file; stopReason uses it to treat them as one
// group.
bool isLoading(RunStage stage) {
    return stage == RunStage::LoadUrl || stage == RunStage::LoadHeader ||
           stage == RunStage::LoadBody;
}

} // namespace

// Past CheckUrl the stop is not looked at: (Trace, OutOfMemory) still gives the TRACE line and
// End::TraceFailed.
RunEnd runEndAt(RunStage stage, RunStop stop) {
    using End = RunResult::End;
    constexpr const char* TraceFailed = "[CLIENT] ERROR : Failed to tracing server !";
    constexpr const char* PostFailed = "[CLIENT] ERROR : Exception on HTTP post !!";
    constexpr const char* DumpFailed = "[CLIENT] Warnning : dump failed to memory.";
    switch (stage) {
    case RunStage::LoadUrl:
    case RunStage::LoadHeader:
    case RunStage::LoadBody: {
        // A load that fails by more than a closed file shows the error box
        // or the memory box instead of a line. A value refused ends it like
        // a file that cannot be opened.
        if (stop == RunStop::FileError)
            return {nullptr, End::FileUnreadable};
        if (stop == RunStop::OutOfMemory)
            return {nullptr, End::OutOfMemory};
        if (stop == RunStop::Thrown)
            return {nullptr, End::LoadFailed};
        // Failed and ValueRefused both reach here, and the stage picks which file the line names:
        // LoadHeader gives the HEADER line with End::LoadFailed.
        const char* line = stage == RunStage::LoadUrl ? "[CLIENT] ERROR : failed to load URL file."
                           : stage == RunStage::LoadHeader
                               ? "[CLIENT] ERROR : failed to load HEADER file."
                               : "[CLIENT] ERROR : failed to load BODY file.";
        return {line, End::LoadFailed};
    }
    case RunStage::CheckUrl:
        if (stop == RunStop::Failed)
            return {"[CLIENT] ERROR : URL is null.", End::UrlNull};
        // Only Failed gets a log line at CheckUrl; FileError, ValueRefused and Thrown all end as
        // LoadFailed, with no line.
        return {nullptr, stop == RunStop::OutOfMemory ? End::OutOfMemory : End::LoadFailed};
    case RunStage::Trace:
        return {TraceFailed, End::TraceFailed};
    case RunStage::Post:
        return {PostFailed, End::PostFailed};
    case RunStage::Hold:
        // The answer is already taken, so the run still ends Taken and the log only warns that the
        // dump failed.
        return {DumpFailed, End::Taken};
    }
    // Reached only for a stage value outside the listed members.
    return {nullptr, End::LoadFailed};
}

// For the loading stages, Failed and FileError both read as the setting file unreadable, and
// running out of memory reads as the file being too large.
RunOutcome::Reason stopReason(RunStage stage, RunStop stop, const HttpClient* client) {
    using Reason = RunOutcome::Reason;
    if (isLoading(stage)) {
        switch (stop) {
        case RunStop::Failed:
        case RunStop::FileError:
            return Reason::SettingFileUnreadable;
        case RunStop::ValueRefused:
            return Reason::ValueRefused;
        case RunStop::OutOfMemory:
            return Reason::SettingFileTooLarge;
        case RunStop::Thrown:
            return Reason::Internal;
        }
    }
    // At CheckUrl a plain failure means the URL was null.
    if (stage == RunStage::CheckUrl) {
        return stop == RunStop::Failed        ? Reason::UrlNull
               : stop == RunStop::OutOfMemory ? Reason::OutOfMemory
                                              : Reason::Internal;
    }
    // The answer was taken: what became of its body is the outcome's
    // bodyDropped, and the exchange's own reason stays.
    if (stage == RunStage::Hold)
        return client ? exchangeReason(*client, RunOutcome::Exchange::Post) : Reason::None;
    // Trace and Post from here on: out of memory wins over the client's facts, and the client is
    // consulted only for a plain Failed; any other stop, or a null client, is Internal.
    if (stop == RunStop::OutOfMemory)
        return Reason::OutOfMemory;
    if (stop != RunStop::Failed || !client)
        return Reason::Internal;
    return exchangeReason(*client, stage == RunStage::Trace ? RunOutcome::Exchange::Trace
                                                            : RunOutcome::Exchange::Post);
}

// With no failure, a reached redirect limit is checked before refused credentials, and only when
// neither applies is the reason None.
RunOutcome::Reason exchangeReason(const HttpClient& client, RunOutcome::Exchange exchange) {
    using Reason = RunOutcome::Reason;
    using Failure = HttpClient::Failure;
    // Read once, because the Connect, Send and Receive branches all test it.
    const TransportError transport = client.transportError();
    switch (client.failure()) {
    case Failure::None:
        if (client.redirectLimit())
            return Reason::TooManyRedirects;
        return client.credentialsRefused() ? Reason::CredentialsRefused : Reason::None;
    case Failure::BadUrl:
        return client.urlError() == UrlError::NoTls ? Reason::HttpsUrl : Reason::BadUrl;
    case Failure::Connect:
        // A Connect failure with TransportError::Refused gives ConnectionRefused; any transport
        // error not named here becomes Unreachable.
        return transport == TransportError::NameLookup       ? Reason::NameLookupFailed
               : transport == TransportError::Refused        ? Reason::ConnectionRefused
               : transport == TransportError::ConnectTimeout ? Reason::ConnectTimedOut
                                                             : Reason::Unreachable;
    case Failure::Send:
    case Failure::Receive:
        // Only a timeout is told apart; any other transport error while sending or receiving reads
        // as the connection closing early.
        return transport == TransportError::TimedOut ? Reason::NoAnswer : Reason::ClosedEarly;
    case Failure::Malformed:
        return Reason::BrokenAnswer;
    case Failure::Status:
        return Reason::None; // the answer says it
    case Failure::Redirect:
        // The TRACE follows no redirect: any Location in its answer ends the run.
        if (exchange == RunOutcome::Exchange::Trace)
            return Reason::TraceRedirected;
        return client.urlError() == UrlError::NoTls ? Reason::HttpsUrl : Reason::BadRedirect;
    case Failure::Cancelled:
        // A cancel with timedOut() set becomes OutOfTime; any other cancel stays Cancelled.
        return client.timedOut() ? Reason::OutOfTime : Reason::Cancelled;
    case Failure::Internal:
        return client.outOfMemory() ? Reason::OutOfMemory : Reason::Internal;
    }
    // Reached only for a failure value outside the listed cases.
    return Reason::Internal;
}

} // namespace runner

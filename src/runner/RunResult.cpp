#include "runner/RunResult.h"

#include "runner/HeldResponse.h"

#include <utility>

namespace runner {

void holdRunAnswer(HeldResponse& held, RunResult& result) {
    if (result.end == RunResult::End::Taken)
        held.replaceHeader(std::exchange(result.header, QByteArray()));
    // The run hands back the body to hold: the new one, none, or the one
    // held before (after a failure, or beside a new header with an empty body).
    held.replaceBody(std::exchange(result.body, QByteArray()));
}

} // namespace runner

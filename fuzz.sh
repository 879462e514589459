#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, and runs each for SECONDS
# (default 60) on a working copy of its seed corpus under build-fuzz/work/,
# which keeps what earlier runs found.
# With --seeds, each target starts from its seeds alone, in a folder made
# afresh under build-fuzz/seeds/: ./test.sh runs every target so for a few
# seconds.
# Exits non-zero when any target crashes, leaks, hangs or runs out of memory.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
    echo "usage: $0 [--seeds] [SECONDS]" >&2
    exit 2
}

from_seeds=""
if [ "${1:-}" = --seeds ]; then
    from_seeds=yes
    shift
fi
seconds=${1:-60}
[ $# -le 1 ] || usage
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || usage

. scripts/common.sh
ensure_packages clang-14 libclang-rt-14-dev

cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz -j2

# The limits every run is held to:
# - No input is longer than 4096 bytes, libFuzzer's own length when no seed
#   is longer, named here so the sizes below hold whatever seeds come.
# - No one allocation reaches 8 MiB. The targets read answers with the body
#   limit lowered to 4 MiB (FuzzBodyMax in fuzz/FuzzCheck.h), so the largest
#   legitimate block is a body's: 4 MiB, the byte that tells a body is over
#   the limit and the array's header. Every other block is far smaller: a
#   head is held to 1 MiB and cannot come near it from 4096 bytes, the
#   client's read buffers are 64 KiB, and split lines, URLs and dates are a
#   few times the input. A block of 8 MiB or more is a runaway and counts as
#   a finding. The real limit, 2 GiB - 1, has its own tests.
# - AddressSanitizer's record of allocation stacks grows by a few hundred
#   bytes an execution (a plain build stays flat), past libFuzzer's default
#   2 GiB within the hour: 4 GiB in all.
fuzz_options=(-timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=8 -max_len=4096
    -print_final_stats=1)

failed=()
runs=()
while read -r target; do
    [ -n "$target" ] || continue
    if [ -n "$from_seeds" ]; then
        work=build-fuzz/seeds/$target
        rm -rf "$work"
    else
        work=build-fuzz/work/$target
    fi
    mkdir -p "$work/corpus" "$work/artifacts"
    # Seeds join what earlier runs found; the repository's corpus stays as it is.
    for seed in "fuzz/corpus/$target"/*; do
        [ -e "$work/corpus/${seed##*/}" ] || cp "$seed" "$work/corpus/"
    done
    args=("${fuzz_options[@]}" -max_total_time="$seconds" -artifact_prefix="$work/artifacts/")
    if [ "$target" = fuzz_response_parser ]; then
        args+=(-dict=fuzz/http.dict)
    fi
    echo "== $target: ${seconds} s"
    if build-fuzz/"$target" "${args[@]}" "$work/corpus" >"$work/log" 2>&1; then
        count=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
        runs+=("$target ${count:-?} runs")
    else
        failed+=("$target")
        tail -n 40 "$work/log"
        echo "!! $target failed; log: $work/log; inputs: $work/artifacts/"
    fi
done <build-fuzz/targets.txt

if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzzing found problems in: ${failed[*]}"
    exit 1
fi
summary=$(printf '%s, ' "${runs[@]}")
echo "Fuzzing found nothing: ${summary%, }."

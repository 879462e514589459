#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, and runs each for SECONDS
# (default 60) on a working copy of its seed corpus under build-fuzz/work/.
# Exits non-zero when any target crashes, hangs or runs out of memory.
# Not part of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")"

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS]" >&2
    exit 2
fi

. scripts/common.sh
ensure_packages clang-14 libclang-rt-14-dev

cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz -j2

failed=()
while read -r target; do
    [ -n "$target" ] || continue
    work=build-fuzz/work/$target
    mkdir -p "$work/corpus" "$work/artifacts"
    # Seeds join what earlier runs found; the repository's corpus stays as it is.
    for seed in "fuzz/corpus/$target"/*; do
        [ -e "$work/corpus/${seed##*/}" ] || cp "$seed" "$work/corpus/"
    done
    # AddressSanitizer's record of allocation stacks grows by a few hundred
    # bytes an execution (a plain build stays flat), past libFuzzer's default
    # 2 GiB within the hour: allow 4 GiB in all, while any one allocation
    # over 1 GiB from inputs of at most 4 KiB still counts as a finding.
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=1024
        -print_final_stats=1 -artifact_prefix="$work/artifacts/")
    if [ "$target" = fuzz_response_parser ]; then
        args+=(-dict=fuzz/http.dict)
    fi
    echo "== $target: ${seconds} s"
    if build-fuzz/"$target" "${args[@]}" "$work/corpus" >"$work/log" 2>&1; then
        grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -1 || true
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
echo "Fuzzing found nothing."

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; non-zero exit on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh
# nginx serves the end-to-end HTTP test and desktop-file-validate checks the
# installed desktop entry; the program itself needs neither.
ensure_packages nginx desktop-file-utils
build_release
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$(nproc)"
# Again under AddressSanitizer and UndefinedBehaviorSanitizer: a report, a
# leak included, ends its test with a failure.
build_sanitized
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; non-zero exit on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh
# nginx serves the end-to-end HTTP test, desktop-file-validate checks the
# installed desktop entry, dpkg-dev makes the Debian package (dpkg-shlibdeps
# works out its Depends) and appstream checks its metainfo, lintian checks the
# package against Debian's policy, Xvfb with python3-xlib gives the window
# tests a display and real input, and xmllint (libxml2-utils) checks quorvane-run's
# JUnit reports against a strict schema and python3-junitparser reads them as a
# CI consumer would; the program itself needs none of them.
ensure_packages nginx desktop-file-utils dpkg-dev appstream lintian xvfb python3-xlib \
    libxml2-utils python3-junitparser
build_release
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$(nproc)"
# Again under AddressSanitizer and UndefinedBehaviorSanitizer: a report, a
# leak included, ends its test with a failure.
build_sanitized
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
# The runner's tests once more under ThreadSanitizer; a data race fails its test.
build_thread_sanitized
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)"
# Every fuzz target for a few seconds from its seeds alone, built and run as
# ./fuzz.sh does (it installs clang-14 and its sanitizer runtimes): a crash,
# leak, hang or running out of memory fails the run.
./fuzz.sh --seeds 6

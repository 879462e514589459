#!/usr/bin/env bash
# Installs what is missing, builds a Release build into build/ and starts Quorvane.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh
ensure_packages
build_release
exec build/quorvane

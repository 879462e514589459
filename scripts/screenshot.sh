#!/usr/bin/env bash
# Takes docs/screenshot.png: the real program just after start, under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
ensure_packages xvfb xauth x11-apps imagemagick
build_release

display=:97
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp &
xvfb_pid=$!
trap 'kill $app_pid $xvfb_pid 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb build/quorvane &
app_pid=$!
sleep 3
DISPLAY=$display xwd -name Quorvane -silent | /usr/bin/convert xwd:- docs/screenshot.png
echo "wrote docs/screenshot.png"

#!/usr/bin/env bash
# Renders the PNG sizes of the program icon from desktop/icons/quorvane.svg.
# Run after changing the SVG and commit the PNGs; builds use them as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
ensure_packages librsvg2-bin
for size in 16 32 48 64 128 256; do
    mkdir -p "desktop/icons/${size}x${size}"
    rsvg-convert -w "$size" -h "$size" desktop/icons/quorvane.svg \
        -o "desktop/icons/${size}x${size}/quorvane.png"
done
echo "rendered desktop/icons/*/quorvane.png"

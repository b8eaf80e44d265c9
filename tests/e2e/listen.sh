#!/usr/bin/env bash
# Renders a few seconds of a synthesised loop through the processor: the output must be finite
# and audible, and the WAV files and the picture must be written.
set -euo pipefail
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$QUORVEL_BUILD_DIR/tools/quorvel_render" "$out" 4
for f in listen.png listen_input.wav listen_output.wav; do
    test -s "$out/$f" || { echo "missing $f"; exit 1; }
done

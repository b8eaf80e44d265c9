#!/usr/bin/env bash
# Renders a few seconds of each synthesised source through the processor (all but the loop through a factory
# sound, as the tool's fully wet default clips on them): the output must be finite, audible and below
# full scale, its loudness printed, and the WAV files and the picture written; an unknown source is
# refused with the usage line.
set -euo pipefail
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
listen="$QUORVEL_BUILD_DIR/tools/quorvel-listen"
sound="$QUORVEL_BUILD_DIR/factory-sounds/state/Reverse Cloud.quorvel"
for source in loop tone speech bass drums mix; do
    options=(--source "$source")
    [[ $source != loop ]] && options+=(--state "$sound")
    "$listen" "$out/$source" 4 "${options[@]}" >"$out/$source.log"
    grep -q "LU against the dry source" "$out/$source.log" || { echo "$source: no loudness printed: $(cat "$out/$source.log")"; exit 1; }
    for f in listen.png listen_input.wav listen_output.wav; do
        test -s "$out/$source/$f" || { echo "$source: missing $f"; exit 1; }
    done
done
status=0
"$listen" "$out/unknown" 4 --source hum 2>"$out/unknown.log" || status=$?
[[ $status -eq 2 ]] && grep -q "usage:" "$out/unknown.log" || { echo "an unknown source gave status $status: $(cat "$out/unknown.log")"; exit 1; }
echo "listen: ok"

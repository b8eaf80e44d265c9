#!/usr/bin/env bash
# The factory sounds as a release installs them: cmake --install puts one state file per sound in
# <prefix>/share/quorvel/factory-sounds, one VST3 preset per sound in
# <prefix>/share/vst3/presets/QUORVEL/QUORVEL and the LV2 presets inside the bundle; quorvel-render
# reads every installed state file with --state and, given no other control, saves it back unchanged
# with --save-state. Runs without a display.
source "$(dirname "$0")/lib.sh"
qv_no_display
sounds="/usr/bin/python3 $(dirname "$0")/factory_sounds.py"
data="$QV_SOURCE_DIR/resources/factory-sounds.json"

prefix="$qv_tmp/prefix"
for component in application plugins; do
    cmake --install "$QV_BUILD_DIR" --component "$component" --prefix "$prefix" >"$qv_tmp/install.log" 2>&1 \
        || qv_fail "cmake --install --component $component failed: $(cat "$qv_tmp/install.log")"
done

# The files in folder $1 with extension $2 are exactly one per sound, named after it.
check_folder() {
    [[ -d "$1" ]] || qv_fail "the install made no $1"
    find "$1" -mindepth 1 -printf '%f\n' | sed "s/\\$2\$//" | $sounds same-names "$data" \
        || qv_fail "$1 does not hold one $2 file per factory sound"
}

state_dir="$prefix/share/quorvel/factory-sounds"
check_folder "$state_dir" .quorvel
if [[ -d "$QV_BUILD_DIR/QUORVEL_artefacts/Release/VST3" ]]; then
    check_folder "$prefix/share/vst3/presets/QUORVEL/QUORVEL" .vstpreset
    [[ -f "$prefix/lib/lv2/QUORVEL.lv2/factory-sounds.ttl" ]] || qv_fail "the installed LV2 bundle has no presets"
fi

# Half a second of a stereo tone to render.
/usr/bin/python3 - "$qv_tmp/in.wav" <<'EOF'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<hh", int(8000 * math.sin(i / 9.0)), int(8000 * math.sin(i / 13.0))) for i in range(24000)))
EOF

count=0
for file in "$state_dir"/*.quorvel; do
    name=$(basename "$file")
    rm -f "$qv_tmp/out.wav" "$qv_tmp/back.quorvel"
    "$QV_BUILD_DIR/quorvel-render" "$qv_tmp/in.wav" "$qv_tmp/out.wav" --state "$file" --save-state "$qv_tmp/back.quorvel" \
        >"$qv_tmp/render.log" 2>&1 || qv_fail "quorvel-render --state '$name' failed: $(cat "$qv_tmp/render.log")"
    [[ -s "$qv_tmp/out.wav" ]] || qv_fail "quorvel-render --state '$name' wrote no output"
    cmp -s "$file" "$qv_tmp/back.quorvel" || qv_fail "quorvel-render did not read '$name' as it is: it saved other settings"
    count=$((count + 1))
done
echo "factory sounds: $count installed state files render and save back unchanged; ok"

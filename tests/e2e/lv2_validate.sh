#!/usr/bin/env bash
# The installed LV2 bundle's description files (the factory sounds' presets among them) pass
# lv2_validate (Debian's lv2-dev), which checks them against the LV2 vocabularies, and name the plug-in
# by its fixed URI; our own checker (lv2_description.c) reads them with lilv as a host does; lv2info
# lists exactly the factory sounds as the plug-in's presets.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/plugins.bash"
qv_install_plugins

bundle="$QV_LV2_DIR/QUORVEL.lv2"
status=0
lv2_validate "$bundle"/*.ttl >"$qv_tmp/validate.log" 2>&1 || status=$?
cp "$qv_tmp/validate.log" "$QV_ARTEFACTS/lv2_validate.log"
[[ $status -eq 0 ]] || qv_fail "lv2_validate exited with $status: $(grep -v '^Skipping' "$qv_tmp/validate.log")"
grep -q '^Found 0 errors' "$qv_tmp/validate.log" || qv_fail "lv2_validate reported: $(cat "$qv_tmp/validate.log")"
grep -qF "<$QV_LV2URI>" "$bundle/manifest.ttl" || qv_fail "the manifest does not name $QV_LV2URI"
[[ -f "$bundle/factory-sounds.ttl" ]] || qv_fail "the bundle has no factory-sounds.ttl"

# Read as hosts read it (lilv): the parameters' types, ranges, defaults and units, the plug-in's
# description, licence and maintainer, and every preset restored into a new instance.
checker="$QV_BUILD_DIR/tests/lv2_description"
[[ -x "$checker" ]] || qv_fail "no $checker: install liblilv-dev (scripts/deps --test) and build lv2_description"
LV2_PATH="$QV_LV2_DIR" "$checker" "$QV_LV2URI" mix=Float clock=Float speed=Int:semitone12TET volume=Float \
    repeats=Int sync=Bool bypass=Bool >"$qv_tmp/description.log" 2>&1 \
    || qv_fail "the LV2 description is wrong: $(cat "$qv_tmp/description.log")"
cat "$qv_tmp/description.log"

LV2_PATH="$QV_LV2_DIR" lv2info "$QV_LV2URI" >"$qv_tmp/lv2info.log" 2>&1 || qv_fail "lv2info failed: $(cat "$qv_tmp/lv2info.log")"
# lv2info prints the presets' labels, indented, from a "Presets:" line to the next empty line.
sed -n '/^\tPresets:/,/^$/p' "$qv_tmp/lv2info.log" | sed -e 's/^\tPresets://' -e 's/^[[:space:]]*//' \
    | /usr/bin/python3 "$(dirname "$0")/factory_sounds.py" same-names "$QV_SOURCE_DIR/resources/factory-sounds.json" \
    || qv_fail "lv2info does not list the factory sounds as presets"
echo "lv2_validate: ok"

#!/usr/bin/env bash
# The installed LV2 bundle's description files pass lv2_validate (Debian's lv2-dev), which checks them
# against the LV2 vocabularies, and name the plug-in by its fixed URI.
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
echo "lv2_validate: ok"

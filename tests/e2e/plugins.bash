# Shared by the plug-in tests: installs the built bundles into a private prefix with the project's own
# install rules. Source it after lib.sh; it sets QV_LV2_DIR and QV_VST3_DIR, or exits with 77 (skipped)
# when this build tree has no plug-ins.

QV_LV2URI="urn:quorvel:plugins:quorvel"

qv_install_plugins() {
    [[ -d "$QV_BUILD_DIR/QUORVEL_artefacts/Release/LV2/QUORVEL.lv2" ]] || {
        echo "no plug-ins in this build (QUORVEL_BUILD_PLUGINS=OFF): skipped"
        exit 77
    }
    local prefix="$qv_tmp/prefix"
    cmake --install "$QV_BUILD_DIR" --component plugins --prefix "$prefix" >"$qv_tmp/install.log" \
        || qv_fail "cmake --install failed: $(cat "$qv_tmp/install.log")"
    QV_LV2_DIR="$prefix/lib/lv2"
    QV_VST3_DIR="$prefix/lib/vst3"
    [[ -f "$QV_LV2_DIR/QUORVEL.lv2/manifest.ttl" ]] || qv_fail "the install put no LV2 bundle in $QV_LV2_DIR"
    [[ -f "$QV_VST3_DIR/QUORVEL.vst3/Contents/x86_64-linux/QUORVEL.so" ]] \
        || qv_fail "the install put no VST3 bundle in $QV_VST3_DIR"
}

#!/usr/bin/env bash
# The release artefacts can be made again to the byte, without a second build: packing this build
# once more, with another umask, time zone and locale, gives the same Debian packages (and the same
# Windows zip and installer, when there are some); no packaged file names the folders it was built in;
# and the LV2 bundle's description files and the factory sounds come out the same when the build's
# own programs write them again. (scripts/check-reproducible builds twice, in other folders.)
# Skipped (77) when scripts/package has not made the packages, except in CI, where they must be there.
source "$(dirname "$0")/lib.sh"
source "$QV_E2E_DIR/plugins.bash"
source "$QV_SOURCE_DIR/scripts/packaging/linux/libraries.bash"
qv_need_artefact "$QV_DIST_DIR/quorvel_${QV_VERSION}_amd64.deb"

failures=()

# Shows how two files differ, in the test's artefacts, when diffoscope is there.
explain_difference() {
    local report="$QV_ARTEFACTS/$(basename "$1").diffoscope.txt"
    if command -v diffoscope >/dev/null; then
        diffoscope --text "$report" "$1" "$2" >/dev/null 2>&1 || true
        echo " (diffoscope's report: $report)"
    fi
}

again="$qv_tmp/dist"
(umask 002 && TZ=Pacific/Kiritimati LC_ALL=C QUORVEL_BUILD_DIR="$QV_BUILD_DIR" QUORVEL_DIST_DIR="$again" \
    "$QV_SOURCE_DIR/scripts/package" >"$qv_tmp/package.log" 2>&1) || qv_fail "packing again failed: $(cat "$qv_tmp/package.log")"
compared=0
for artefact in "$QV_DIST_DIR/quorvel_${QV_VERSION}_"*.deb "$QV_DIST_DIR/QUORVEL-$QV_VERSION-windows-x64"{.zip,-setup.exe}; do
    [[ -f "$artefact" ]] || continue
    repacked="$again/$(basename "$artefact")"
    compared=$((compared + 1))
    cmp -s "$artefact" "$repacked" \
        || failures+=("$(basename "$artefact") differs when packed again (packed before the last build?)$(explain_difference "$artefact" "$repacked")")
done

# No packaged file, binaries included, holds the source or build folder's path.
for deb in "$again/quorvel_${QV_VERSION}_"*.deb; do
    contents="$qv_tmp/contents-$(basename "$deb" .deb)"
    dpkg-deb -x "$deb" "$contents"
    for folder in "$QV_SOURCE_DIR" "$(cd "$QV_BUILD_DIR" && pwd -P)"; do
        grep -rlaF "$folder" "$contents" >"$qv_tmp/named.txt" \
            && failures+=("$(basename "$deb"): these files name $folder: $(sed "s|$contents/||" "$qv_tmp/named.txt" | tr '\n' ' ')")
    done
done

# The LV2 bundle's description files as the build writes them, written again into a copy: JUCE's
# helper reads the plug-in, the project mends its turtle, the generator adds the factory sounds.
built_bundle="$QV_BUILD_DIR/QUORVEL_artefacts/Release/LV2/QUORVEL.lv2"
bundle="$qv_tmp/QUORVEL.lv2"
cp -r "$built_bundle" "$bundle"
rm "$bundle"/*.ttl
sounds="$qv_tmp/factory-sounds"
{
    "$QV_BUILD_DIR/juce_lv2_helper" "$bundle/libQUORVEL.so" \
        && cmake "-DBUNDLE=$bundle" -P "$QV_SOURCE_DIR/cmake/tidy_lv2_turtle.cmake" \
        && "$QV_BUILD_DIR/quorvel-factory-sounds" "$QV_SOURCE_DIR/resources/factory-sounds.json" "$sounds" \
               --lv2-bundle "$bundle" --lv2-uri "$QV_LV2URI"
} >"$qv_tmp/write.log" 2>&1 || qv_fail "writing the LV2 bundle's files again failed: $(cat "$qv_tmp/write.log")"
for pair in "$bundle=$built_bundle" "$sounds/state=$QV_BUILD_DIR/factory-sounds/state" "$sounds/vst3=$QV_BUILD_DIR/factory-sounds/vst3"; do
    diff -r "${pair%%=*}" "${pair#*=}" >"$qv_tmp/written.diff" 2>&1 \
        || failures+=("${pair#*=} comes out otherwise when written again: $(head -c 2000 "$qv_tmp/written.diff")")
done

if [[ ${#failures[@]} -gt 0 ]]; then
    printf 'FAIL: %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "package_reproducible: ok ($compared artefacts packed again to the byte; no build folder named; LV2 files and factory sounds written again alike)"

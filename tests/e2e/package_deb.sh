#!/usr/bin/env bash
# The Debian package from the outside, without installing it: its fields; that it holds this build's
# programs, plug-ins and factory sounds and what a desktop needs (entry, icons, metainfo, manual pages,
# copyright, changelog); that its dependencies cover every library the binaries load; that the desktop entry,
# the metainfo and the renderer's manual page agree with what they describe and pass their
# validators; and that lintian finds neither errors nor warnings.
# Skipped (77) when scripts/package has not made it, except in CI, where it must be there.
source "$(dirname "$0")/lib.sh"
deb="$QV_DIST_DIR/quorvel_${QV_VERSION}_amd64.deb"
qv_need_artefact "$deb"

failures=()

for pair in Package=quorvel "Version=$QV_VERSION" Architecture=amd64 Section=sound; do
    value=$(dpkg-deb -f "$deb" "${pair%%=*}")
    [[ "$value" == "${pair#*=}" ]] || failures+=("control field ${pair%%=*} is '$value', wanted '${pair#*=}'")
done

root="$qv_tmp/root"
dpkg-deb -x "$deb" "$root"
bundle_lv2=usr/lib/lv2/QUORVEL.lv2
bundle_vst3=usr/lib/vst3/QUORVEL.vst3

# Each packaged binary is this build's, stripped as scripts/package strips it.
for pair in "usr/bin/quorvel=QUORVEL_artefacts/Release/Standalone/QUORVEL" \
            "usr/bin/quorvel-render=quorvel-render" \
            "$bundle_lv2/libQUORVEL.so=QUORVEL_artefacts/Release/LV2/QUORVEL.lv2/libQUORVEL.so" \
            "$bundle_vst3/Contents/x86_64-linux/QUORVEL.so=QUORVEL_artefacts/Release/VST3/QUORVEL.vst3/Contents/x86_64-linux/QUORVEL.so"; do
    packaged="$root/${pair%%=*}" built="$qv_tmp/stripped"
    cp "$QV_BUILD_DIR/${pair#*=}" "$built"
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$built"
    cmp -s "$packaged" "$built" || failures+=("${pair%%=*} is not this build's ${pair#*=} (package made before the last build?)")
done

expected=(
    "$bundle_lv2/manifest.ttl" "$bundle_lv2/dsp.ttl" "$bundle_lv2/ui.ttl"
    usr/share/applications/quorvel.desktop
    usr/share/metainfo/urn.quorvel.quorvel.metainfo.xml
    usr/share/man/man1/quorvel.1.gz usr/share/man/man1/quorvel-render.1.gz
    usr/share/doc/quorvel/copyright usr/share/doc/quorvel/changelog.gz
)
for size in 16 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png")
done
for file in "${expected[@]}"; do
    [[ -f "$root/$file" ]] || failures+=("no $file in the package")
done

# The factory sounds are this build's: one state file and one VST3 preset per sound in the shared-data
# folders, and the LV2 presets in the bundle.
for pair in usr/share/quorvel/factory-sounds=state usr/share/vst3/presets/QUORVEL/QUORVEL=vst3; do
    diff -r "$root/${pair%%=*}" "$QV_BUILD_DIR/factory-sounds/${pair#*=}" >"$qv_tmp/sounds.diff" 2>&1 \
        || failures+=("${pair%%=*} does not hold this build's factory-sounds/${pair#*=}: $(cat "$qv_tmp/sounds.diff")")
done
cmp -s "$root/$bundle_lv2/factory-sounds.ttl" "$QV_BUILD_DIR/QUORVEL_artefacts/Release/LV2/QUORVEL.lv2/factory-sounds.ttl" \
    || failures+=("$bundle_lv2/factory-sounds.ttl is not this build's")

# Every library a binary links or opens by name (the framework opens the X11 libraries so) comes from
# a package that Depends names.
source "$QV_SOURCE_DIR/scripts/packaging/linux/libraries.bash"
depends=" $(dpkg-deb -f "$deb" Depends | sed -E 's/\([^)]*\)//g; s/[,|]/ /g') "
while IFS= read -r -d '' file; do
    [[ $(head -c 4 "$file" | od -An -c | tr -d ' \n') == '177ELF' ]] || continue
    qv_linked_sonames "$file"
    qv_opened_sonames "$file"
done < <(find "$root/usr" -type f -print0) | sort -u >"$qv_tmp/sonames"
[[ -s "$qv_tmp/sonames" ]] || failures+=("no binary in the package loads any library")
while read -r soname owner; do
    [[ "$owner" != - && "$depends" == *" $owner "* ]] \
        || failures+=("the binaries load $soname (package: $owner), which Depends does not name")
done < <(mapfile -t sonames <"$qv_tmp/sonames"; qv_library_packages "${sonames[@]}")

# The desktop entry starts the packaged application and shows the packaged icon.
desktop="$root/usr/share/applications/quorvel.desktop"
desktop-file-validate "$desktop" >"$qv_tmp/desktop.log" 2>&1 || failures+=("desktop-file-validate: $(cat "$qv_tmp/desktop.log")")
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[[ -x "$root/usr/bin/$exec_program" ]] || failures+=("the desktop entry starts '$exec_program', which is not in /usr/bin")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[[ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ]] || failures+=("the desktop entry shows icon '$icon', which is not packaged")

metainfo="$root/usr/share/metainfo/urn.quorvel.quorvel.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$qv_tmp/appstream.log" 2>&1 \
    || failures+=("appstreamcli validate: $(cat "$qv_tmp/appstream.log")")
grep -q "<release version=\"$QV_VERSION\" date=\"[0-9-]*\"/>" "$metainfo" \
    || failures+=("the metainfo's release is not $QV_VERSION")
grep -qF "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" \
    || failures+=("the metainfo does not launch $(basename "$desktop")")

# The renderer's manual page documents every option its --help lists.
manual=$(zcat "$root/usr/share/man/man1/quorvel-render.1.gz" | sed 's/\\-/-/g')
for option in $("$QV_BUILD_DIR/quorvel-render" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$manual" || failures+=("the manual page of quorvel-render lacks $option")
done

status=0
lintian --fail-on error,warning --display-info "$deb" >"$qv_tmp/lintian.log" 2>&1 || status=$?
cp "$qv_tmp/lintian.log" "$QV_ARTEFACTS/lintian.log"
echo "lintian (exit $status):"
sed 's/^/  /' "$qv_tmp/lintian.log"
[[ $status -eq 0 ]] || failures+=("lintian reports errors or warnings (above)")

if [[ ${#failures[@]} -gt 0 ]]; then
    printf 'FAIL: %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "package_deb: ok ($(du -h "$deb" | cut -f1) $deb)"

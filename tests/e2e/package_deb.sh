#!/usr/bin/env bash
# The Debian package from the outside, without installing it: its fields; that it holds this build's
# programs, plug-ins and factory sounds and what a desktop needs (entry, icons, metainfo, manual pages,
# copyright, changelog); that every binary in it is hardened (hardening-check, and no hardening tag from
# lintian); that its dependencies cover every library the binaries load; that the desktop entry,
# the metainfo and the renderer's manual page agree with what they describe and pass their
# validators; and that lintian finds neither errors nor warnings. The arm64 package, when
# scripts/build-arm64 and scripts/package made it (always with QUORVEL_ARM64=1), gets the same checks
# against the arm64 build, and must hold the same files as the amd64 one.
# Skipped (77) when scripts/package has not made it, except in CI, where it must be there.
source "$(dirname "$0")/lib.sh"
qv_need_artefact "$QV_DIST_DIR/quorvel_${QV_VERSION}_amd64.deb"
source "$QV_SOURCE_DIR/scripts/packaging/linux/libraries.bash"

failures=()

# Checks the package of architecture $1 against the build tree $2.
check_deb() {
    local architecture=$1 tree=$2 deb="$QV_DIST_DIR/quorvel_${QV_VERSION}_$1.deb" root="$qv_tmp/root-$1" strip=strip vst3_folder=x86_64-linux
    if [[ $architecture == arm64 ]]; then
        strip=aarch64-linux-gnu-strip vst3_folder=aarch64-linux
        QV_LIBRARY_SYSROOT=$("$QV_SOURCE_DIR/scripts/build-arm64" --sysroot) QV_LIBRARY_TRIPLE=aarch64-linux-gnu
    else
        QV_LIBRARY_SYSROOT="" QV_LIBRARY_TRIPLE=x86_64-linux-gnu
    fi

    for pair in Package=quorvel "Version=$QV_VERSION" "Architecture=$architecture" Section=sound; do
        value=$(dpkg-deb -f "$deb" "${pair%%=*}")
        [[ "$value" == "${pair#*=}" ]] || failures+=("$architecture: control field ${pair%%=*} is '$value', wanted '${pair#*=}'")
    done

    dpkg-deb -x "$deb" "$root"
    bundle_lv2=usr/lib/lv2/QUORVEL.lv2
    bundle_vst3=usr/lib/vst3/QUORVEL.vst3

    # Each packaged binary is this build's, stripped as scripts/package strips it.
    for pair in "usr/bin/quorvel=QUORVEL_artefacts/Release/Standalone/QUORVEL" \
                "usr/bin/quorvel-render=quorvel-render" "usr/bin/quorvel-sound=quorvel-sound" \
                "$bundle_lv2/libQUORVEL.so=QUORVEL_artefacts/Release/LV2/QUORVEL.lv2/libQUORVEL.so" \
                "$bundle_vst3/Contents/$vst3_folder/QUORVEL.so=QUORVEL_artefacts/Release/VST3/QUORVEL.vst3/Contents/$vst3_folder/QUORVEL.so"; do
        packaged="$root/${pair%%=*}" built="$qv_tmp/stripped"
        cp "$tree/${pair#*=}" "$built"
        "$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$built"
        cmp -s "$packaged" "$built" || failures+=("$architecture: ${pair%%=*} is not this build's ${pair#*=} (package made before the last build?)")
    done

    # Every packaged binary is hardened as Debian's own are (fortified libc calls, stack protector,
    # full RELRO with immediate binding, PIE for the programs). Control-flow protection is not among
    # Debian 12's build flags, and its C library's start files lack the marking a binary would need.
    while IFS= read -r -d '' file; do
        qv_is_elf "$file" || continue
        hardening-check --nocfprotection "$file" >"$qv_tmp/hardening.log" 2>&1 \
            || failures+=("$architecture: hardening-check ${file#"$root"/}: $(grep -v ': yes' "$qv_tmp/hardening.log" | tr '\n' ' ')")
    done < <(find "$root/usr" -type f -print0 | sort -z)

    expected=(
        "$bundle_lv2/manifest.ttl" "$bundle_lv2/dsp.ttl" "$bundle_lv2/ui.ttl"
        usr/share/applications/quorvel.desktop
        usr/share/metainfo/urn.quorvel.quorvel.metainfo.xml
        usr/share/man/man1/quorvel.1.gz usr/share/man/man1/quorvel-render.1.gz usr/share/man/man1/quorvel-sound.1.gz
        usr/share/doc/quorvel/copyright usr/share/doc/quorvel/changelog.gz usr/share/doc/quorvel/examples/quorvel.service
    )
    for size in 16 24 32 48 64 128 256; do
        expected+=("usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png")
    done
    for file in "${expected[@]}"; do
        [[ -f "$root/$file" ]] || failures+=("$architecture: no $file in the package")
    done

    # The factory sounds are this build's: one state file and one VST3 preset per sound in the shared-data
    # folders, and the LV2 presets in the bundle.
    for pair in usr/share/quorvel/factory-sounds=state usr/share/vst3/presets/QUORVEL/QUORVEL=vst3; do
        diff -r "$root/${pair%%=*}" "$tree/factory-sounds/${pair#*=}" >"$qv_tmp/sounds.diff" 2>&1 \
            || failures+=("$architecture: ${pair%%=*} does not hold this build's factory-sounds/${pair#*=}: $(cat "$qv_tmp/sounds.diff")")
    done
    cmp -s "$root/$bundle_lv2/factory-sounds.ttl" "$tree/QUORVEL_artefacts/Release/LV2/QUORVEL.lv2/factory-sounds.ttl" \
        || failures+=("$architecture: $bundle_lv2/factory-sounds.ttl is not this build's")

    # Every library a binary links or opens by name (the framework opens the X11 libraries so) comes from
    # a package that Depends names.
    depends=" $(dpkg-deb -f "$deb" Depends | sed -E 's/\([^)]*\)//g; s/[,|]/ /g') "
    while IFS= read -r -d '' file; do
        qv_is_elf "$file" || continue
        qv_linked_sonames "$file"
        qv_opened_sonames "$file"
    done < <(find "$root/usr" -type f -print0) | sort -u >"$qv_tmp/sonames"
    [[ -s "$qv_tmp/sonames" ]] || failures+=("$architecture: no binary in the package loads any library")
    while read -r soname owner; do
        [[ "$owner" != - && "$depends" == *" $owner "* ]] \
            || failures+=("$architecture: the binaries load $soname (package: $owner), which Depends does not name")
    done < <(mapfile -t sonames <"$qv_tmp/sonames"; qv_library_packages "${sonames[@]}")

    # The desktop entry starts the packaged application and shows the packaged icon.
    desktop="$root/usr/share/applications/quorvel.desktop"
    desktop-file-validate "$desktop" >"$qv_tmp/desktop.log" 2>&1 || failures+=("$architecture: desktop-file-validate: $(cat "$qv_tmp/desktop.log")")
    exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [[ -x "$root/usr/bin/$exec_program" ]] || failures+=("$architecture: the desktop entry starts '$exec_program', which is not in /usr/bin")
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [[ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ]] || failures+=("$architecture: the desktop entry shows icon '$icon', which is not packaged")

    metainfo="$root/usr/share/metainfo/urn.quorvel.quorvel.metainfo.xml"
    appstreamcli validate --no-net "$metainfo" >"$qv_tmp/appstream.log" 2>&1 \
        || failures+=("$architecture: appstreamcli validate: $(cat "$qv_tmp/appstream.log")")
    grep -q "<release version=\"$QV_VERSION\" date=\"[0-9-]*\"/>" "$metainfo" \
        || failures+=("$architecture: the metainfo's release is not $QV_VERSION")
    grep -qF "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" \
        || failures+=("$architecture: the metainfo does not launch $(basename "$desktop")")

    # The renderer's manual page documents every option its --help lists.
    manual=$(zcat "$root/usr/share/man/man1/quorvel-render.1.gz" | sed 's/\\-/-/g')
    for option in $("$QV_BUILD_DIR/quorvel-render" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
        grep -qF -- "$option" <<<"$manual" || failures+=("$architecture: the manual page of quorvel-render lacks $option")
    done

    status=0
    lintian --fail-on error,warning --display-info "$deb" >"$qv_tmp/lintian.log" 2>&1 || status=$?
    cp "$qv_tmp/lintian.log" "$QV_ARTEFACTS/lintian-$architecture.log"
    echo "lintian on the $architecture package (exit $status):"
    sed 's/^/  /' "$qv_tmp/lintian.log"
    [[ $status -eq 0 ]] || failures+=("$architecture: lintian reports errors or warnings (above)")
    # Hardening tags are only informational to lintian; any of them is a failure here.
    ! grep -q ' hardening-' "$qv_tmp/lintian.log" || failures+=("$architecture: lintian finds binaries not hardened (above)")
}

check_deb amd64 "$QV_BUILD_DIR"
arm64_deb="$QV_DIST_DIR/quorvel_${QV_VERSION}_arm64.deb"
if [[ -f "$arm64_deb" ]]; then
    check_deb arm64 "$QV_BUILD_DIR/arm64"
    # The same files, the VST3 plug-in in its architecture's folder.
    diff <(dpkg-deb -c "$QV_DIST_DIR/quorvel_${QV_VERSION}_amd64.deb" | awk '{ print $1, $6 }' | sed 's|/x86_64-linux/|/ARCH/|') \
         <(dpkg-deb -c "$arm64_deb" | awk '{ print $1, $6 }' | sed 's|/aarch64-linux/|/ARCH/|') >"$qv_tmp/contents.diff" \
        || failures+=("the arm64 package does not hold the amd64 one's files: $(cat "$qv_tmp/contents.diff")")
elif [[ "${QUORVEL_ARM64:-}" == 1 ]]; then
    failures+=("$arm64_deb is missing: scripts/package did not make it")
fi

if [[ ${#failures[@]} -gt 0 ]]; then
    printf 'FAIL: %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "package_deb: ok ($(du -h "$QV_DIST_DIR"/quorvel_"${QV_VERSION}"_*.deb | tr '\t\n' ' '))"

#!/usr/bin/env bash
# The Windows x64 program (built by scripts/build-windows): inspected from the outside (headers,
# imports, resources), then started under Wine on a private display: its "QUORVEL" window must
# appear with the editor in it, and it must quit cleanly, saving its state, when its close button is
# clicked. Wine shows a window's first paint only, so the checks keep to that paint and the process.
# Skipped (77) when the program was not built, except in CI, where it must be.
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
source_dir="${QUORVEL_SOURCE_DIR:-$(cd "$here/../.." && pwd)}"
windows_build="$QV_BUILD_DIR/windows"
exe="$windows_build/QUORVEL_artefacts/Release/Standalone/QUORVEL.exe"
window_tool="/usr/bin/python3 $here/windows_window.py"

if [[ ! -f "$exe" ]]; then
    [[ "${CI:-}" == true ]] && qv_fail "$exe is missing: scripts/build-windows did not build it"
    echo "windows: skipped, $exe is not built (scripts/build-windows --test builds it)"
    exit 77
fi

/usr/bin/python3 "$here/windows_pe.py" "$exe" "$source_dir/VERSION"

qv_start_display

# A private Wine prefix beside the build, made once; Mono and Gecko are never needed. Each run starts
# without a settings file. Wine's server for this prefix is stopped on exit.
export WINEPREFIX="$windows_build/wine-prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'qv_cleanup; timeout 30 wineserver -k 2>/dev/null || true' EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    rm -rf "$WINEPREFIX"
    timeout 180 wineboot --init >/dev/null 2>&1 || qv_fail "wineboot could not prepare $WINEPREFIX"
    timeout 60 wineserver -w || qv_fail "Wine did not settle after preparing $WINEPREFIX"
fi
settings_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/QUORVEL"
rm -rf "$settings_dir"

wine "$exe" >"$qv_tmp/app.log" 2>&1 &
QV_PID=$!
qv_pids+=("$QV_PID")
win=$(qv_wait_window QUORVEL 90)

# The picture is judged once the window has painted; Wine never paints it again after that.
shot="$QV_ARTEFACTS/windows-first-start.png"
for _ in $(seq 1 40); do
    sleep 0.5
    import -silent -window "$win" "$shot" 2>/dev/null && $window_tool painted "$shot" "$QV_BORDER" "$QV_TITLE_BAR" && break
done
$window_tool painted "$shot" "$QV_BORDER" "$QV_TITLE_BAR" || qv_fail "the window was never painted: $shot"
$window_tool editor "$shot" "$QV_BORDER" "$QV_TITLE_BAR" || qv_fail "no editor in the window: $shot"

qv_click_close "$win"
qv_wait_exit 30
grep -q 'name="filterState"' "$settings_dir/QUORVEL.settings" 2>/dev/null \
    || qv_fail "quitting stored no state in $settings_dir/QUORVEL.settings"
echo "windows: ok (picture: $shot)"

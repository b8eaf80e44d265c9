#!/usr/bin/env bash
# The Windows x64 program (built by scripts/build-windows): inspected from the outside (headers,
# imports, resources), then started under Wine on a private display: its "QUORVEL" window must
# appear with the editor in it, and it must quit cleanly, saving its state, when its close button is
# clicked. Wine shows a window's first paint only, so the checks keep to that paint and the process.
# Skipped (77) when the program was not built, except in CI, where it must be.
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
exe="$QV_WINDOWS_BUILD/QUORVEL_artefacts/Release/Standalone/QUORVEL.exe"
window_tool="/usr/bin/python3 $here/windows_window.py"

qv_check_windows_file program "$exe"

qv_start_display

# Each run starts without a settings file.
qv_use_wine_prefix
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

#!/usr/bin/env bash
# The Windows x64 program (built by scripts/build-windows): inspected from the outside (headers,
# imports, resources), then started under Wine on a private display: its "QUORVEL" window must
# appear with the editor in it, and it must quit cleanly, saving its state, when its close button is
# clicked. Wine shows a window's first paint only, so the checks keep to that paint and the process.
# Skipped (77) when the program was not built, except in CI, where it must be.
source "$(dirname "$0")/lib.sh"
exe="$QV_WINDOWS_BUILD/QUORVEL_artefacts/Release/Standalone/QUORVEL.exe"

qv_check_windows_file program "$exe"

qv_start_display

# Each run starts without a settings file.
qv_use_wine_prefix
settings_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/QUORVEL"
rm -rf "$settings_dir"

qv_check_wine_window "$exe" windows-first-start
grep -q 'name="filterState"' "$settings_dir/QUORVEL.settings" 2>/dev/null \
    || qv_fail "quitting stored no state in $settings_dir/QUORVEL.settings"
echo "windows: ok (picture: $QV_ARTEFACTS/windows-first-start.png)"

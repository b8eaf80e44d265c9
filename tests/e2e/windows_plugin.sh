#!/usr/bin/env bash
# The Windows VST3 plug-in (built by scripts/build-windows --test): its bundle layout and PE facts,
# then installed into the common VST3 folder of a private Wine prefix, as a musician installs it, and
# loaded there by the Windows build of the plug-in test host (tests/host) under Wine on a private
# display, which also loads every factory sound's VST3 preset as the Linux build wrote them (the
# Windows release carries those files). The host's GoogleTest summary closes the output.
# Skipped (77) when they were not built, except in CI, where they must be.
source "$(dirname "$0")/lib.sh"
bundle="$QV_WINDOWS_BUILD/QUORVEL_artefacts/Release/VST3/QUORVEL.vst3"
host="$QV_WINDOWS_BUILD/tests/host/quorvel_plugin_host.exe"

qv_check_windows_file plugin "$bundle"
qv_need_windows_build "$host"

qv_start_display
qv_use_wine_prefix
common_vst3="$WINEPREFIX/drive_c/Program Files/Common Files/VST3"
mkdir -p "$common_vst3"
rm -rf "$common_vst3/QUORVEL.vst3"
cp -r "$bundle" "$common_vst3/"

# The factory sounds' data file and the Linux build's files, by the names Windows gives them.
QUORVEL_FACTORY_SOUNDS_DATA=$(winepath -w "$QV_SOURCE_DIR/resources/factory-sounds.json")
QUORVEL_VST3_PRESETS_DIR=$(winepath -w "$QV_BUILD_DIR/factory-sounds/vst3")
export QUORVEL_FACTORY_SOUNDS_DATA QUORVEL_VST3_PRESETS_DIR

timeout 240 wine "$host" --gtest_color=no

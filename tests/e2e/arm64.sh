#!/usr/bin/env bash
# The arm64 build (scripts/build-arm64 --test, in the build tree's arm64/) under qemu's user-mode
# emulation: that every program is an arm64 one; its unit tests; its renderer through the renderer's
# checks and against this build's renderer, which it must match to the bit; its factory sounds and LV2
# files, the same bytes as this build's; its application started without a display on a stored sound
# with ALSA's null device, stopped by SIGTERM, the sound and device kept.
# Skipped (77) when it was not built, except when QUORVEL_ARM64=1 asks for it.
source "$(dirname "$0")/lib.sh"
arm64="$QV_BUILD_DIR/arm64"
state_tool="/usr/bin/python3 $(dirname "$0")/juce_state.py"

if [[ ! -x "$arm64/tests/quorvel_tests" ]]; then
    [[ "${QUORVEL_ARM64:-}" == 1 ]] && qv_fail "$arm64/tests/quorvel_tests is missing: scripts/build-arm64 --test did not build it"
    echo "arm64: skipped, $arm64 holds no arm64 build (scripts/build-arm64 --test makes it)"
    exit 77
fi
emulator=(qemu-aarch64 -L "$("$QV_SOURCE_DIR/scripts/build-arm64" --sysroot)")
artefacts="$arm64/QUORVEL_artefacts/Release"

for program in "$arm64/tests/quorvel_tests" "$arm64/quorvel-render" "$artefacts/Standalone/QUORVEL" \
               "$artefacts/LV2/QUORVEL.lv2/libQUORVEL.so" "$artefacts/VST3/QUORVEL.vst3/Contents/aarch64-linux/QUORVEL.so"; do
    [[ -f "$program" ]] || qv_fail "no $program"
    readelf -h "$program" | grep -qE 'Machine:[[:space:]]+AArch64' || qv_fail "$program is not an arm64 program"
done

# aarch64 compilers fuse a multiply and an add into one instruction unless told not to, which would
# round differently from x86-64 and change the sound: the programs must hold no fused multiply-add.
for program in "$arm64/quorvel-render" "$artefacts/Standalone/QUORVEL" "$artefacts/LV2/QUORVEL.lv2/libQUORVEL.so"; do
    fused=$(aarch64-linux-gnu-objdump -d --no-show-raw-insn "$program" | grep -cE $'\t''(fn?m(add|sub)|fml[as])\b' || true)
    [[ $fused -eq 0 ]] || qv_fail "$program holds $fused fused multiply-add instructions (built without -ffp-contract=off?)"
done

# The factory sounds' loudness is a property of their data, and the renders below hold the arm64
# effect to this build's bit for bit: its long renders are left out here.
echo "Unit tests under qemu-aarch64:"
"${emulator[@]}" "$arm64/tests/quorvel_tests" --gtest_brief=1 \
    --gtest_filter='-FactorySoundFiles.EverySoundPlaysAtTheDryLoudnessWithHeadroom:FactorySoundFiles.EverySoundIsLevelMatchedOnEverySource' || qv_fail "the arm64 unit tests failed"

QUORVEL_RENDERER="$arm64/quorvel-render" QUORVEL_RENDERER_LAUNCHER="${emulator[*]}" bash "$(dirname "$0")/render.sh" \
    || qv_fail "the arm64 renderer failed the renderer's checks"
(cd "$qv_tmp" && qv_compare_renderers arm64 identical "${emulator[@]}" "$arm64/quorvel-render")

# Written by programs run under the emulator: the factory sounds by the generator, the LV2 files by
# the plug-in itself.
diff -r "$QV_BUILD_DIR/factory-sounds" "$arm64/factory-sounds" --exclude=written.stamp \
    || qv_fail "the arm64 build's factory sounds are not this build's"
for file in "$QV_BUILD_DIR/QUORVEL_artefacts/Release/LV2/QUORVEL.lv2/"*.ttl; do
    cmp "$file" "$artefacts/LV2/QUORVEL.lv2/$(basename "$file")" || qv_fail "the arm64 LV2 bundle's $(basename "$file") differs"
done

# Headless, as on a board in a rack: ALSA's "default" device discards the output and gives silence.
qv_no_display
export JACK_NO_START_SERVER=1
QV_APP="$artefacts/Standalone/QUORVEL"
QV_APP_LAUNCHER=("${emulator[@]}")
home="$qv_tmp/home"
mkdir -p "$home"
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$home/.asoundrc"
sound='<PARAMS ui_scale="2"><PARAM id="repeats" value="7"/><PARAM id="speed" value="-5"/><PARAM id="mix" value="0.25"/></PARAMS>'
qv_write_settings "$home" \
    '<VALUE name="audioSetup"><DEVICESETUP deviceType="ALSA" audioOutputDeviceName="default" audioInputDeviceName="default" audioDeviceRate="48000.0" audioDeviceBufferSize="256" audioDeviceInChans="11" audioDeviceOutChans="11"/></VALUE>' \
    '<VALUE name="shouldMuteInput" val="0"/>' \
    "<VALUE name=\"filterState\" val=\"$($state_tool encode "$sound")\"/>"
qv_run_headless "$home"
grep -qi "error\|cannot\|failed" "$qv_tmp/app.log" && qv_fail "the headless application reported a problem: $(cat "$qv_tmp/app.log")"
settings="$home/.config/QUORVEL.settings"
stored=$($state_tool decode "$(qv_settings_value "$settings" filterState)")
for expected in 'ui_scale="2"' 'id="repeats" value="7' 'id="speed" value="-5' 'id="mix" value="0.25'; do
    grep -qF "$expected" <<<"$stored" || qv_fail "the state stored on SIGTERM lacks $expected: $stored"
done
grep -q 'deviceType="ALSA" audioOutputDeviceName="default" audioInputDeviceName="default"' "$settings" \
    || qv_fail "the device setup was not kept: $(cat "$settings")"
echo "arm64: ok"

#!/usr/bin/env bash
# quorvel-sound on a private HOME, as over ssh on a computer without a screen: it lists the factory
# sounds, sets the stored sound from one by name with a control changed, shows it, keeps every other
# setting, and refuses to write while the application runs (which then starts on that sound, says
# which device it opened, and says on SIGTERM that it stored the sound). quorvel-render takes the same
# names. The sound played bit for bit is checked by live_audio's companion case.
source "$(dirname "$0")/lib.sh"
sound_command="$QV_BUILD_DIR/quorvel-sound"
renderer="$QV_BUILD_DIR/quorvel-render"
[[ -x "$sound_command" ]] || qv_fail "no quorvel-sound at $sound_command"
qv_no_display
export JACK_NO_START_SERVER=1

home="$qv_tmp/home"
settings="$home/.config/QUORVEL.settings"
# ALSA's null device as the default: it opens anywhere, without a sound card.
mkdir -p "$home"
printf 'pcm.!default { type null }\n' >"$home/.asoundrc"
qv_write_settings "$home" '<VALUE name="windowX" val="123"/>' '<VALUE name="shouldMuteInput" val="0"/>'
sound() { HOME="$home" "$sound_command" "$@"; }

sound list >"$qv_tmp/list.txt" || qv_fail "list failed"
[[ $(wc -l <"$qv_tmp/list.txt") -ge 12 ]] && grep -qx "Reverse Cloud" "$qv_tmp/list.txt" \
    || qv_fail "list does not name the factory sounds: $(cat "$qv_tmp/list.txt")"

# By name, letter case aside, with one control changed; every other key stays.
sound set "reverse cloud" mix=0.3 2>"$qv_tmp/set.log" || qv_fail "set failed: $(cat "$qv_tmp/set.log")"
sound show >"$qv_tmp/show.txt" 2>"$qv_tmp/show.log" || qv_fail "show failed: $(cat "$qv_tmp/show.log")"
expected=$'mix=0.3\nclock=0.9\nspeed=0\nvolume=0.806\nrepeats=10\nsync=0\nbypass=0'
[[ $(cat "$qv_tmp/show.txt") == "$expected" ]] || qv_fail "show after set: $(cat "$qv_tmp/show.txt")"
[[ $(qv_settings_value "$settings" windowX) == 123 && $(qv_settings_value "$settings" shouldMuteInput) == 0 ]] \
    || qv_fail "set lost another setting: $(cat "$settings")"

# An unknown sound or control changes nothing and says what there is.
cp "$settings" "$qv_tmp/before"
status=0
sound set "Reverse Clod" 2>"$qv_tmp/bad.log" || status=$?
[[ $status -eq 2 ]] && grep -q "Reverse Cloud, Sixteenth Glitch" "$qv_tmp/bad.log" \
    || qv_fail "an unknown sound: status $status, $(cat "$qv_tmp/bad.log")"
status=0
sound set repeats=11 2>"$qv_tmp/bad.log" || status=$?
[[ $status -eq 2 ]] && grep -q "repeats: 11 is out of range (1 to 10)" "$qv_tmp/bad.log" \
    || qv_fail "a value out of range: status $status, $(cat "$qv_tmp/bad.log")"
cmp -s "$settings" "$qv_tmp/before" || qv_fail "a refused set changed the settings"

# The application starts on that sound and says what it opened; while it runs, nothing is written.
qv_start_app "$home"
for i in $(seq 1 600); do
    grep -q "no display available" "$qv_tmp/app.log" && break
    sleep 0.1
done
grep -qF 'running without a window; audio: ALSA "default" at 44100 Hz, 512 samples per block; stop with Ctrl-C or kill '"$QV_PID" \
    "$qv_tmp/app.log" || qv_fail "the headless start does not say which device it opened: $(cat "$qv_tmp/app.log")"
grep -q "Cannot connect\|ALSA lib" "$qv_tmp/app.log" && qv_fail "the audio system's probing reached standard error: $(cat "$qv_tmp/app.log")"
status=0
sound set "Fifth Above" 2>"$qv_tmp/running.log" || status=$?
[[ $status -eq 1 ]] && grep -q "QUORVEL is running" "$qv_tmp/running.log" \
    || qv_fail "set while the application runs: status $status, $(cat "$qv_tmp/running.log")"
cmp -s "$settings" "$qv_tmp/before" || qv_fail "set changed the settings while the application runs"
kill -TERM "$QV_PID"
qv_wait_exit 30
grep -qF "QUORVEL: stopped by SIGTERM; the sound was stored in $settings" "$qv_tmp/app.log" \
    || qv_fail "no word of the stored sound on SIGTERM: $(cat "$qv_tmp/app.log")"
[[ $(sound show 2>/dev/null) == "$expected" ]] || qv_fail "the application did not keep the sound set: $(sound show)"

# Once it has quit, the sound can be changed again; a factory sound shows as itself; reset forgets it.
sound set "Fifth Above" 2>/dev/null || qv_fail "set after the application quit failed"
sound show 2>&1 >/dev/null | grep -q 'the factory sound "Fifth Above"' || qv_fail "show does not name the factory sound"
sound reset 2>/dev/null || qv_fail "reset failed"
[[ -z $(qv_settings_value "$settings" filterState) && $(qv_settings_value "$settings" windowX) == 123 ]] \
    || qv_fail "reset: $(cat "$settings")"

# No device opens: the line says so and what to try.
home_without_card="$qv_tmp/no-card"
mkdir -p "$home_without_card"
printf 'pcm.!default { type hw card 99 }\n' >"$home_without_card/.asoundrc"
qv_run_headless "$home_without_card"
grep -q "no audio device could be opened (ALSA: .*). Try: " "$qv_tmp/app.log" \
    || qv_fail "no word of the device that did not open: $(cat "$qv_tmp/app.log")"

# The renderer takes the names too, and lists them for an unknown one.
/usr/bin/python3 -c "
import struct, sys
n = 4800
data = b''.join(struct.pack('<h', (i * 37) % 20000 - 10000) for i in range(n))
sys.stdout.buffer.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 1, 48000, 96000, 2, 16) + b'data' + struct.pack('<I', len(data)) + data)
" >"$qv_tmp/in.wav"
"$renderer" "$qv_tmp/in.wav" "$qv_tmp/by-name.wav" --quiet --state "Octave-Down Wash" || qv_fail "render by name failed"
"$renderer" "$qv_tmp/in.wav" "$qv_tmp/by-file.wav" --quiet --state "$QV_BUILD_DIR/factory-sounds/state/Octave-Down Wash.quorvel"
cmp -s "$qv_tmp/by-name.wav" "$qv_tmp/by-file.wav" || qv_fail "a sound by name renders otherwise than its file"
status=0
"$renderer" "$qv_tmp/in.wav" "$qv_tmp/out.wav" --quiet --state "Octave Down" 2>"$qv_tmp/render.log" || status=$?
[[ $status -eq 1 ]] && grep -q "Octave Down: no such file.*the factory sounds (in .*) are: Backwards Halo, " "$qv_tmp/render.log" \
    || qv_fail "render with an unknown name: status $status, $(cat "$qv_tmp/render.log")"
echo "stored_sound: ok"

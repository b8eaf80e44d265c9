#!/usr/bin/env bash
# Real audio through the running application, held to the processor bit for bit. The sound card is
# ALSA's jack plug-in as the "default" device of a private HOME, on a private JACK server with the
# dummy driver (which runs in real time); a small JACK client plays a signal into the application's
# capture side and records its playback side, and the recording must equal what the renderer computes
# with the same processor. Three cases:
#   headless  no display, a saved sound in the settings, stopped by SIGTERM;
#   window    default settings under Xvfb, quit by the close button;
#   knob      MIX dragged on the panel while audio runs, quit by SIGINT as Ctrl-C in a terminal does.
source "$(dirname "$0")/lib.sh"
here=$(dirname "$0")
python=/usr/bin/python3
state_tool="$python $here/juce_state.py"
renderer="$QV_BUILD_DIR/quorvel-render"

# The device's block: long enough that the application never falls behind on a busy 2-core machine.
block=1024

missing=""
command -v jackd >/dev/null || missing+=" jackd2"
[[ -e /usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_jack.so ]] || missing+=" libasound2-plugins"
[[ -x "$QV_BUILD_DIR/tests/jack_loop" ]] || missing+=" libjack-jackd2-dev (the test client)"
$python -c 'import numpy' 2>/dev/null || missing+=" python3-numpy"
if [[ -n "$missing" ]]; then
    [[ "${CI:-}" == true ]] && qv_fail "missing packages:$missing"
    echo "live_audio: skipped, missing packages:$missing"
    exit 77
fi
[[ -x "$renderer" ]] || qv_fail "no renderer at $renderer"

export JACK_DEFAULT_SERVER="quorvel-live-$$"
export JACK_NO_AUDIO_RESERVATION=1
tester=qvtest

# Starts "$@" in the background, logged to $qv_tmp/$1.log; sets STARTED_PID.
start() {
    "$@" >"$qv_tmp/$(basename "$1").log" 2>&1 &
    STARTED_PID=$!
    qv_pids+=("$STARTED_PID")
}

start jackd -R -d dummy -r 48000 -p 256 -C 2 -P 2
jackd_pid=$STARTED_PID
timeout 20 jack_wait --wait --timeout 15 >/dev/null || qv_fail "jackd did not start: $(cat "$qv_tmp/jackd.log")"

signal="$qv_tmp/signal.f32"
failed_cases=""
$python "$here/live_check.py" signal "$signal"

# A private HOME whose ALSA "default" device is the JACK server, wired to the test client's ports, and
# whose settings choose that device at 48 kHz with the block above, input unmuted; $2... are more
# <VALUE .../> lines. Sets HOME_DIR.
prepare_home() {
    HOME_DIR="$qv_tmp/home-$1"
    shift
    mkdir -p "$HOME_DIR"
    cat >"$HOME_DIR/.asoundrc" <<EOF
pcm.!default {
    type jack
    playback_ports { 0 $tester:rec_1 1 $tester:rec_2 }
    capture_ports { 0 $tester:play_1 1 $tester:play_2 }
}
EOF
    qv_write_settings "$HOME_DIR" \
        "<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"default\" audioInputDeviceName=\"default\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"$block\" audioDeviceInChans=\"11\" audioDeviceOutChans=\"11\"/></VALUE>" \
        '<VALUE name="shouldMuteInput" val="0"/>' "$@"
}

# Starts the test client: lead of 1.5 s before the signal, 3 s recorded after it. Sets TESTER_PID.
start_tester() {
    rm -f "$qv_tmp/recording.f32"
    "$QV_BUILD_DIR/tests/jack_loop" "$tester" "$signal" 1.5 3 "$qv_tmp/recording.f32" \
        >"$qv_tmp/tester.json" 2>"$qv_tmp/tester.log" &
    TESTER_PID=$!
    qv_pids+=("$TESTER_PID")
    # The application's device connects to these ports as it opens, so they must exist first.
    local i
    for i in $(seq 1 200); do
        [[ $(jack_lsp 2>/dev/null | grep -c "^$tester:") -eq 4 ]] && return 0
        kill -0 "$TESTER_PID" 2>/dev/null || break
        sleep 0.1
    done
    qv_fail "the test client did not register its ports: $(cat "$qv_tmp/tester.log")"
}

# Waits for the test client to finish its recording; prints its figures.
wait_tester() {
    qv_wait_process_exit "$TESTER_PID" 45 "the test client" "$qv_tmp/tester.log"
    cat "$qv_tmp/tester.json"
}

# Checks the recording against the renderer; $1 names the case, the rest go to the checker.
check_recording() {
    local name="$1"
    shift
    cp "$qv_tmp/recording.f32" "$QV_ARTEFACTS/live-$name.f32"
    cp "$qv_tmp/jackd.log" "$QV_ARTEFACTS/live-jackd.log"
    echo "$name: $(cat "$qv_tmp/tester.json")"
    # Every case runs and reports its figures; the test fails at the end if any did not match.
    if ! $python "$here/live_check.py" check "$qv_tmp/recording.f32" "$signal" "$renderer" "$block" "$@"; then
        failed_cases+=" $name"
    fi
    kill -0 "$jackd_pid" 2>/dev/null || qv_fail "the JACK server died: $(cat "$qv_tmp/jackd.log")"
}

stored_state() {
    $state_tool decode "$(qv_settings_value "$HOME_DIR/.config/QUORVEL.settings" filterState)"
}

# Takes the display away. With DISPLAY unset the framework tries display :0, so if a server runs
# there (a developer's desktop) DISPLAY names a display that does not exist instead.
no_display() {
    unset DISPLAY
    if [[ -e /tmp/.X11-unix/X0 ]]; then
        export DISPLAY=":$((1000 + $$ % 1000))"
    fi
}

# 1. No display: a saved sound (ten repeats, sync, speed -7, mix 0.9) from the settings, stopped by
# SIGTERM. The state is written in a form of our own; on quit the processor stores its own form of it.
sound='<PARAMS ui_scale="2"><PARAM id="repeats" value="10"/><PARAM id="sync" value="1"/><PARAM id="speed" value="-7"/><PARAM id="mix" value="0.9"/></PARAMS>'
prepare_home headless "<VALUE name=\"filterState\" val=\"$($state_tool encode "$sound")\"/>"
printf '%s' "$sound" >"$qv_tmp/sound.xml"
$python - "$qv_tmp/sound.xml" "$qv_tmp/sound.state" <<'PY'
import struct, sys
body = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(struct.pack("<ii", 0x21324356, len(body)) + body + b"\0")
PY
start_tester
(no_display; HOME="$HOME_DIR" exec "$QV_APP") >"$qv_tmp/app.log" 2>&1 &
QV_PID=$!
qv_pids+=("$QV_PID")
wait_tester >/dev/null
grep -q "running without a window" "$qv_tmp/app.log" || qv_fail "no word on standard error of running without a window: $(cat "$qv_tmp/app.log")"
kill -TERM "$QV_PID"
qv_wait_exit 10
check_recording headless --state "$qv_tmp/sound.state"
stored=$(stored_state)
for expected in 'ui_scale="2"' 'id="repeats" value="10' 'id="sync" value="1' 'id="speed" value="-7' 'id="mix" value="0.9'; do
    grep -qF "$expected" <<<"$stored" || qv_fail "headless: the state stored on SIGTERM lacks $expected: $stored"
done
grep -q 'audioDeviceBufferSize="'"$block"'"' "$HOME_DIR/.config/QUORVEL.settings" \
    || qv_fail "headless: the device setup was not kept: $(cat "$HOME_DIR/.config/QUORVEL.settings")"

qv_start_display

# 2. Default settings in a window, quit by the close button.
prepare_home window
start_tester
qv_start_app "$HOME_DIR"
win=$(qv_wait_window QUORVEL 30)
wait_tester >/dev/null
qv_click_close "$win"
qv_wait_exit 10
check_recording window

# 3. MIX dragged from 0.5 to the top in one move while the signal plays; quit by SIGINT.
prepare_home knob
start_tester
qv_start_app "$HOME_DIR"
win=$(qv_wait_window QUORVEL 30)
sleep 3.5
# The MIX knob is centred on panel pixel (155, 151); the panel lies below the title bar and border.
xdotool mousemove --window "$win" $((QV_BORDER + 155)) $((QV_BORDER + QV_TITLE_BAR + 151)) mousedown 1 \
    mousemove --window "$win" $((QV_BORDER + 155)) $((QV_BORDER + QV_TITLE_BAR + 106)) mouseup 1
wait_tester >/dev/null
kill -INT "$QV_PID"
qv_wait_exit 10
mix=$(stored_state | sed -n 's/.*id="mix" value="\([^"]*\)".*/\1/p')
[[ -n "$mix" && "$mix" != "0.5" ]] || qv_fail "knob: the dragged MIX was not stored on SIGINT: $(stored_state)"
check_recording knob --moved mix "$mix"
[[ -z "$failed_cases" ]] || qv_fail "the recording does not equal the processor's output in:$failed_cases"
echo "live_audio: ok"

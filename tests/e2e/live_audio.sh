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

# The application's device block, and the period of the JACK server behind ALSA's jack plug-in. The
# plug-in hands JACK one server period at a time, so however large the application's block, it must
# refill the playback buffer within one server period of the capture completing: at 256 frames that
# is 5.3 ms, which a second busy core on these machines often takes away. A server period equal to
# the block gives the application the margin a sound card with that period would.
block=1024
jack_period=$block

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

start jackd -R -d dummy -r 48000 -p "$jack_period" -C 2 -P 2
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

# Waits until the test client has started playing the signal.
wait_signal_playing() {
    local i
    for i in $(seq 1 300); do
        grep -q "^playing" "$qv_tmp/tester.log" && return 0
        kill -0 "$TESTER_PID" 2>/dev/null || break
        sleep 0.1
    done
    qv_fail "the test client never started the signal: $(cat "$qv_tmp/tester.log")"
}

# Waits for the test client to finish its recording; prints its figures.
wait_tester() {
    qv_wait_process_exit "$TESTER_PID" 45 "the test client" "$qv_tmp/tester.log"
    cat "$qv_tmp/tester.json"
}

# Checks the recording against the renderer; $1 names the case, the rest go to the checker. Returns
# the checker's status: 0 equal, 3 different after dropouts (the application fell behind), 1 otherwise.
check_recording() {
    local name="$1" status=0
    shift
    cp "$qv_tmp/recording.f32" "$QV_ARTEFACTS/live-$name.f32"
    cp "$qv_tmp/jackd.log" "$QV_ARTEFACTS/live-jackd.log"
    echo "$name: $(cat "$qv_tmp/tester.json")"
    $python "$here/live_check.py" check "$qv_tmp/recording.f32" "$signal" "$renderer" "$block" "$jack_period" "$@" || status=$?
    kill -0 "$jackd_pid" 2>/dev/null || qv_fail "the JACK server died: $(cat "$qv_tmp/jackd.log")"
    return $status
}

# Runs case_$1 again, up to three times in all, while dropouts spoil its recording: a machine loaded
# by something else can delay the application past its deadline, which the retry tells apart from a
# wrong sound. Any other difference, or dropouts every time, fails the test at the end; every case
# runs and reports its figures.
run_case() {
    local attempt status
    for attempt in 1 2 3; do
        status=0
        "case_$1" || status=$?
        [[ $status -eq 0 ]] && return 0
        [[ $status -eq 3 && $attempt -lt 3 ]] || break
        echo "$1: dropouts in the recording, running the case again"
    done
    failed_cases+=" $1"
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

# No display: a saved sound (ten repeats, sync, speed -7, mix 0.9) from the settings, stopped by
# SIGTERM. The state is written in a form of our own; on quit the processor stores its own form of it.
sound='<PARAMS ui_scale="2"><PARAM id="repeats" value="10"/><PARAM id="sync" value="1"/><PARAM id="speed" value="-7"/><PARAM id="mix" value="0.9"/></PARAMS>'
$state_tool file "$sound" "$qv_tmp/sound.state"
case_headless() {
    prepare_home headless "<VALUE name=\"filterState\" val=\"$($state_tool encode "$sound")\"/>"
    start_tester
    (no_display; HOME="$HOME_DIR" exec "$QV_APP") >"$qv_tmp/app.log" 2>&1 &
    QV_PID=$!
    qv_pids+=("$QV_PID")
    wait_tester >/dev/null
    grep -q "running without a window" "$qv_tmp/app.log" || qv_fail "no word on standard error of running without a window: $(cat "$qv_tmp/app.log")"
    kill -TERM "$QV_PID"
    qv_wait_exit 10
    local status=0
    check_recording headless --state "$qv_tmp/sound.state" || status=$?
    stored=$(stored_state)
    for expected in 'ui_scale="2"' 'id="repeats" value="10' 'id="sync" value="1' 'id="speed" value="-7' 'id="mix" value="0.9'; do
        grep -qF "$expected" <<<"$stored" || qv_fail "headless: the state stored on SIGTERM lacks $expected: $stored"
    done
    grep -q 'audioDeviceBufferSize="'"$block"'"' "$HOME_DIR/.config/QUORVEL.settings" \
        || qv_fail "headless: the device setup was not kept: $(cat "$HOME_DIR/.config/QUORVEL.settings")"
    return $status
}

# Default settings in a window, quit by the close button.
case_window() {
    prepare_home window
    start_tester
    qv_start_app "$HOME_DIR"
    win=$(qv_wait_window QUORVEL 30)
    wait_tester >/dev/null
    qv_click_close "$win"
    qv_wait_exit 10
    check_recording window
}

# MIX dragged from 0.5 to the top in one move while the signal plays; quit by SIGINT.
case_knob() {
    prepare_home knob
    start_tester
    qv_start_app "$HOME_DIR"
    win=$(qv_wait_window QUORVEL 30)
    wait_signal_playing
    sleep 1
    # The MIX knob is centred on panel pixel (155, 151); the panel lies below the title bar and border.
    xdotool mousemove --window "$win" $((QV_BORDER + 155)) $((QV_BORDER + QV_TITLE_BAR + 151)) mousedown 1
    sleep 0.2
    xdotool mousemove --window "$win" $((QV_BORDER + 155)) $((QV_BORDER + QV_TITLE_BAR + 106))
    sleep 0.2
    xdotool mouseup 1
    wait_tester >/dev/null
    kill -INT "$QV_PID"
    qv_wait_exit 10
    mix=$(stored_state | sed -n 's/.*id="mix" value="\([^"]*\)".*/\1/p')
    [[ -n "$mix" && "$mix" != "0.5" ]] || qv_fail "knob: the dragged MIX was not stored on SIGINT: $(stored_state)"
    check_recording knob --moved mix "$mix"
}

run_case headless
qv_start_display
run_case window
run_case knob
[[ -z "$failed_cases" ]] || qv_fail "the recording does not equal the processor's output in:$failed_cases"
echo "live_audio: ok"

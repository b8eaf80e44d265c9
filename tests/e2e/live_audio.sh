#!/usr/bin/env bash
# Real audio through the running application, held to the processor bit for bit. The sound card is
# ALSA's jack plug-in as the "default" device of a private HOME, on a private JACK server with the
# dummy driver (which runs in real time); a small JACK client plays a signal into the application's
# capture side and records its playback side, and the recording must equal what the renderer computes
# with the same processor. Four cases:
#   headless  no display, a saved sound in the settings, stopped by SIGTERM;
#   companion no display, a factory sound set by its name with quorvel-sound;
#   window    default settings under Xvfb, quit by the close button;
#   knob      MIX dragged on the panel while audio runs, quit by SIGINT as Ctrl-C in a terminal does.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/live_rig.bash"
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

qv_live_require
[[ -x "$renderer" ]] || qv_fail "no renderer at $renderer"
qv_start_jack "$block"

# A private HOME for case $1 with the device block above (see qv_prepare_live_home); $2... are more
# <VALUE .../> lines. Sets HOME_DIR.
prepare_home() {
    HOME_DIR="$qv_tmp/home-$1"
    shift
    qv_prepare_live_home "$HOME_DIR" "$block" "$@"
}

start_tester() { qv_start_tester; }
wait_tester() { qv_wait_tester 45; }
check_recording() {
    local name="$1"
    shift
    qv_check_recording "$name" "$renderer" "$block" "$@"
}

stored_state() {
    $state_tool decode "$(qv_settings_value "$HOME_DIR/.config/QUORVEL.settings" filterState)"
}

# No display: a saved sound (ten repeats, sync, speed -7, mix 0.9) from the settings, stopped by
# SIGTERM. The state is written in a form of our own; on quit the processor stores its own form of it.
sound='<PARAMS ui_scale="2"><PARAM id="repeats" value="10"/><PARAM id="sync" value="1"/><PARAM id="speed" value="-7"/><PARAM id="mix" value="0.9"/></PARAMS>'
$state_tool file "$sound" "$qv_tmp/sound.state"
case_headless() {
    prepare_home headless "<VALUE name=\"filterState\" val=\"$($state_tool encode "$sound")\"/>"
    start_tester
    (qv_no_display; HOME="$HOME_DIR" exec "$QV_APP") >"$qv_tmp/app.log" 2>&1 &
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

# No display, the sound set as over ssh: a factory sound by its name, which the renderer takes too.
case_companion() {
    prepare_home companion
    HOME="$HOME_DIR" "$QV_BUILD_DIR/quorvel-sound" set "Fifth Above" 2>"$qv_tmp/sound.log" \
        || qv_fail "companion: quorvel-sound set failed: $(cat "$qv_tmp/sound.log")"
    start_tester
    (qv_no_display; HOME="$HOME_DIR" exec "$QV_APP") >"$qv_tmp/app.log" 2>&1 &
    QV_PID=$!
    qv_pids+=("$QV_PID")
    wait_tester >/dev/null
    kill -TERM "$QV_PID"
    qv_wait_exit 10
    check_recording companion --state "Fifth Above"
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
    qv_wait_signal_playing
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

qv_run_case headless
qv_run_case companion
qv_start_display
qv_run_case window
qv_run_case knob
[[ -z "$qv_live_failed" ]] || qv_fail "the recording does not equal the processor's output in:$qv_live_failed"
echo "live_audio: ok"

#!/usr/bin/env bash
# The window's Options menu in the real application, used as a user does: the audio settings
# dialog, saving the state to a file, resetting to the default state, loading the file again, and
# loading a factory sound the build wrote.
source "$(dirname "$0")/lib.sh"

qv_start_display
# The application runs under strace, which records how the state file is put in place.
can_trace=false
if qv_can_trace; then
    can_trace=true
    QV_APP_LAUNCHER=("${QV_FLUSH_TRACE[@]}" -o "$qv_tmp/app.trace")
fi
qv_start_unmuted
if $can_trace; then
    # The application is strace's child: it is stopped first, should the test end early.
    tracer=$QV_PID
    # Once the application has quit, strace has no child left to stop.
    trap 'kill $(pgrep -P "$tracer") 2>/dev/null || true; qv_cleanup' EXIT
fi
home=$QV_HOME
win=$QV_WIN
editor_x=$QV_BORDER
editor_y=$((QV_BORDER + QV_TITLE_BAR))

choose() {
    qv_choose_option "$win" "$1"
}

# Clicks at ($2, $3) inside the window titled $1.
click_in() {
    local id
    id=$(qv_wait_window "$1" 10)
    xdotool mousemove --window "$id" "$2" "$3" click 1
}

# Answers a file chooser titled $1 with the path $2, pressing its button at column $3.
answer_chooser() {
    click_in "$1" 310 437
    xdotool key ctrl+a
    xdotool type --delay 20 "$2"
    xdotool key Return
    sleep 0.5
    if xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; then
        click_in "$1" "$3" 476
    fi
    sleep 0.7
}

lit_repeats() {
    qv_lit_repeats "$win" "$editor_x" "$editor_y" "options-$1"
}

# The audio settings dialog opens with the feedback guard; Escape closes it.
choose audio
click_in "Audio/MIDI Settings" 250 200
qv_screenshot "$(qv_wait_window "Audio/MIDI Settings" 10)" options-audio-settings
xdotool key Escape
sleep 0.5
xdotool search --onlyvisible --name "^Audio/MIDI Settings\$" >/dev/null 2>&1 && qv_fail "the audio settings dialog did not close"

# Three repeats with the plus button, then saved to a file.
xdotool mousemove --window "$win" $((editor_x + 335)) $((editor_y + 260)) click 1
sleep 0.2
xdotool mousemove --window "$win" $((editor_x + 335)) $((editor_y + 260)) click 1
[[ $(lit_repeats three) -eq 3 ]] || qv_fail "the plus button did not reach three repeats"
state_file="$home/sound.state"
choose save
answer_chooser "Save current state" "$state_file" 545
[[ -f "$state_file" ]] || qv_fail "Save current state wrote no file"
[[ "$(head -c 4 "$state_file")" == "VC2!" ]] || qv_fail "the saved file is not a state container"
grep -aq 'id="repeats" value="3' "$state_file" || qv_fail "the saved file does not hold three repeats"
if $can_trace; then
    qv_check_flush_order "$qv_tmp/app.trace" "$state_file" || qv_fail "the state file was not flushed to disk in order"
else
    echo "options menu: strace cannot trace here; the order of flushes is not checked"
fi
settings="$home/.config/QUORVEL.settings"
stored_repeats() { /usr/bin/python3 "$QV_E2E_DIR/juce_state.py" decode "$(qv_settings_value "$settings" filterState)" 2>/dev/null | grep -o 'id="repeats" value="[0-9.]*"'; }

# Reset gives the defaults back; loading the file brings the three repeats back.
choose reset
sleep 0.5
win=$(qv_wait_window QUORVEL 10)
[[ $(lit_repeats after-reset) -eq 1 ]] || qv_fail "Reset to default state kept the repeats"
# The reset itself stores nothing until the next quit, though the settings are saved meanwhile.
sleep 5
grep -q 'name="filterState"' "$settings" && qv_fail "the state was stored after the reset: $(cat "$settings")"
choose load
answer_chooser "Load a saved state" "$state_file" 543
[[ $(lit_repeats after-load) -eq 3 ]] || qv_fail "Load a saved state did not restore three repeats"
# A change after the reset is stored a few seconds later, as any other.
for i in $(seq 1 100); do [[ $(stored_repeats) == 'id="repeats" value="3.0"' ]] && break; sleep 0.1; done
[[ $(stored_repeats) == 'id="repeats" value="3.0"' ]] || qv_fail "the loaded state was not stored within 10 s: $(stored_repeats)"

# A factory sound opens the same way: Octave-Down Wash has ten repeats.
factory_sound="$QV_BUILD_DIR/factory-sounds/state/Octave-Down Wash.quorvel"
choose load
answer_chooser "Load a saved state" "$factory_sound" 543
[[ $(lit_repeats factory-sound) -eq 10 ]] || qv_fail "Load a saved state did not open the factory sound's ten repeats"

qv_click_close "$win"
qv_wait_exit 10
[[ "$(qv_settings_value "$settings" lastStateFile)" == "$factory_sound" ]] || qv_fail "lastStateFile does not name the file loaded last"
echo "options menu: ok"

#!/usr/bin/env bash
# The real application on a private display, without a sound card: first start, quit by the close
# button, then a restart that brings back the stored state and zoom, and a change made with the mouse
# that is stored on its own, before a kill.
source "$(dirname "$0")/lib.sh"
state_tool="/usr/bin/python3 $(dirname "$0")/juce_state.py"

qv_start_display

# First start: no settings file. The window is titled QUORVEL, holds the 528 x 288 editor and, with the
# input muted, the feedback notice above it.
home="$qv_tmp/home"
mkdir -p "$home"
qv_start_app "$home"
win=$(qv_wait_app_window)
qv_window_geometry "$win"
qv_screenshot "$win" standalone-first-start
[[ $QV_W -eq $((528 + 2 * QV_BORDER)) ]] || qv_fail "window width $QV_W, expected the 528-px editor"
[[ $QV_H -eq $((288 + 2 * QV_BORDER + QV_TITLE_BAR + QV_NOTICE)) ]] \
    || qv_fail "window height $QV_H, expected the 288-px editor below the muted-input notice"

qv_click_close "$win"
qv_wait_exit 10
settings="$home/.config/QUORVEL.settings"
[[ -f "$settings" ]] || qv_fail "no settings file at $settings"
first_state=$(qv_settings_value "$settings" filterState)
[[ -n "$first_state" ]] || qv_fail "the settings file holds no filterState"
$state_tool decode "$first_state" | grep -q '<PARAMS ui_scale="1"' \
    || qv_fail "the stored state is not the processor's: $($state_tool decode "$first_state" 2>&1)"
[[ "$(qv_settings_value "$settings" shouldMuteInput)" == "1" ]] || qv_fail "the input was not muted on first start"

# Restart with a stored state at zoom 2 and the input unmuted: no notice, the editor at 1056 x 576, and
# the state stored again on quit with the same values.
state_xml='<?xml version="1.0" encoding="UTF-8"?> <PARAMS ui_scale="2"><PARAM id="mix" value="0.25"/><PARAM id="repeats" value="4.0"/></PARAMS>'
qv_write_settings "$home" \
    "<VALUE name=\"filterState\" val=\"$($state_tool encode "$state_xml")\"/>" \
    '<VALUE name="shouldMuteInput" val="0"/>'
qv_start_app "$home"
win=$(qv_wait_app_window)
qv_window_geometry "$win"
qv_screenshot "$win" standalone-restored-zoom2
[[ $QV_W -eq $((1056 + 2 * QV_BORDER)) && $QV_H -eq $((576 + 2 * QV_BORDER + QV_TITLE_BAR)) ]] \
    || qv_fail "restored window is ${QV_W}x${QV_H}, expected the 1056 x 576 editor without notice"
qv_click_close "$win"
qv_wait_exit 10
restored=$($state_tool decode "$(qv_settings_value "$settings" filterState)")
for expected in 'ui_scale="2"' 'id="mix" value="0.25"' 'id="repeats" value="4.0"'; do
    grep -qF "$expected" <<<"$restored" || qv_fail "the state stored after the restart lacks $expected: $restored"
done

# A change made with the mouse is stored a few seconds later, without a quit: a kill after that
# loses nothing. The plus button of the repeats, at zoom 2.
qv_start_app "$home"
win=$(qv_wait_app_window)
xdotool mousemove --window "$win" $((QV_BORDER + 2 * 335)) $((QV_BORDER + QV_TITLE_BAR + 2 * 260)) click 1
for i in $(seq 1 100); do
    $state_tool decode "$(qv_settings_value "$settings" filterState)" | grep -qF 'id="repeats" value="5.0"' && break
    sleep 0.1
done
kill -KILL "$QV_PID"
wait "$QV_PID" 2>/dev/null || true
$state_tool decode "$(qv_settings_value "$settings" filterState)" | grep -qF 'id="repeats" value="5.0"' \
    || qv_fail "the change made with the mouse was not stored within 10 s: $($state_tool decode "$(qv_settings_value "$settings" filterState)")"
echo "standalone: ok"

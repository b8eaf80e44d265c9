#!/usr/bin/env bash
# The panel of the real application, operated as a user does: clicks, drags, a double-click and the
# right-click zoom menu, each checked on a screenshot of what the window shows.
source "$(dirname "$0")/lib.sh"
check="/usr/bin/python3 $(dirname "$0")/panel_check.py"

qv_start_display

qv_start_unmuted
home=$QV_HOME
win=$QV_WIN

zoom=1
editor_x=$QV_BORDER
editor_y=$((QV_BORDER + QV_TITLE_BAR))
shot_count=0
shot=""

# Screenshots the window after the panel's next refresh; sets $shot.
take() {
    sleep 0.6
    shot_count=$((shot_count + 1))
    local name
    name=$(printf "panel-%02d-%s" "$shot_count" "$1")
    qv_screenshot "$win" "$name"
    shot="$QV_ARTEFACTS/$name.png"
}

# Window coordinates of panel pixel ($1, $2) at the present zoom.
at() { echo "$((editor_x + $1 * zoom)) $((editor_y + $2 * zoom))"; }

click() { xdotool mousemove --window "$win" $(at "$1" "$2") click 1; }

# Presses at panel pixel ($1, $2), moves the mouse $3 window pixels vertically in small steps, releases.
drag() {
    local x y step moved=0 target=$3 sign=1
    read -r x y <<<"$(at "$1" "$2")"
    xdotool mousemove --window "$win" "$x" "$y" mousedown 1
    sleep 0.1
    [[ $target -lt 0 ]] && sign=-1
    while [[ $moved -ne $target ]]; do
        step=$((sign * 5))
        (( sign * (target - moved) < 5 )) && step=$((target - moved))
        moved=$((moved + step))
        xdotool mousemove --window "$win" "$x" $((y + moved))
        sleep 0.02
    done
    sleep 0.1
    xdotool mouseup 1
}

expect_pixel() { # panel x, y, colour RRGGBB, what
    local got
    got=$($check pixel "$shot" "$editor_x" "$editor_y" "$zoom" "$1" "$2") || qv_fail "$4: $got"
    [[ "$got" == "$3" ]] || qv_fail "$4: panel pixel ($1, $2) is $got, expected $3 (see $shot)"
}

expect_ink() { # knob, first column, last column, what
    local got
    got=$($check ink "$shot" "$editor_x" "$editor_y" "$zoom" "$1") || qv_fail "$4: $got"
    [[ "$got" == "$2 $3" ]] || qv_fail "$4: readout $1 spans columns '$got', expected '$2 $3' (see $shot)"
}

expect_bar() { # lit segments
    local s colour
    for s in $(seq 0 9); do
        colour=646464
        [[ $s -lt $1 ]] && colour=FFCC99
        expect_pixel $((212 + 11 * s)) 260 "$colour" "repeats bar at $1 repeats, segment $s"
    done
}

# Default state: 50%, 5.6K, 0 and 0; one lit segment; SYNC dimmed (off), BYPASS full (effect running).
take defaults
$check blocks "$shot" "$editor_x" "$editor_y" 1 || qv_fail "the 1x panel is not drawn pixel for pixel"
expect_ink 0 147 164 "mix 50%"
expect_ink 1 245 265 "clock 5.6K"
expect_ink 2 353 357 "speed 0"
expect_ink 3 453 457 "volume 0"
expect_pixel 156 117 FF9900 "mix dot at the top"
expect_bar 1
expect_pixel 370 250 442222 "SYNC dimmed while off"
expect_pixel 450 250 FF9900 "BYPASS full while the effect runs"

# BYPASS on dims its button; SYNC on brightens its own and turns the clock readout into a division.
click 470 260
click 400 260
take switches
expect_pixel 450 250 553300 "BYPASS dimmed while bypassed"
expect_pixel 370 250 CC6666 "SYNC full while on"
expect_ink 1 249 261 "clock 1/8 with sync on and no tempo"
click 470 260
take bypass-off
expect_pixel 450 250 FF9900 "BYPASS full again"

# Repeats: plus three times, a cell of the bar, then minus once.
for _ in 1 2 3; do click 335 260; done
take plus-three
expect_bar 4
click 262 260
take bar-cell
expect_bar 5
click 180 260
take minus
expect_bar 4
click 318 260
take dead-column
expect_bar 4

# Knob drags: mix 45 px up reaches 100%, speed 2 px up is +1 semitone.
drag 155 140 -45
take mix-drag
expect_ink 0 145 166 "mix 100% after a 45-px drag"
expect_pixel 172 183 FF9900 "mix dot at the end of its path"
drag 355 140 -2
take speed-drag
expect_ink 2 351 360 "speed +1 after a 2-px drag"

# A double-click resets the mix knob to 50%.
xdotool mousemove --window "$win" $(at 155 151) click --repeat 2 --delay 80 1
take double-click
expect_ink 0 147 164 "mix back to 50% after a double-click"
reference="$shot"
reference_x=$editor_x
reference_y=$editor_y

# The right-click menu: choose "2x size", the middle of its three items.
xdotool mousemove --window "$win" $(at 20 20) click 3
menu=""
for _ in $(seq 1 50); do
    menu=$(xdotool search --onlyvisible --name '^menu$' 2>/dev/null | head -n1 || true)
    [[ -n "$menu" ]] && break
    sleep 0.1
done
[[ -n "$menu" ]] || qv_fail "no menu after a right-click"
sleep 0.3
import -window root "$QV_ARTEFACTS/panel-zoom-menu.png"
eval "$(xdotool getwindowgeometry --shell "$menu")"
xdotool mousemove --window "$menu" $((WIDTH / 2)) $((HEIGHT / 2))
sleep 0.2
xdotool click 1
sleep 1

qv_window_geometry "$win"
[[ $QV_W -eq $((1056 + 2 * QV_BORDER)) && $QV_H -eq $((576 + 2 * QV_BORDER + QV_TITLE_BAR)) ]] \
    || qv_fail "after choosing 2x size the window is ${QV_W}x${QV_H}, expected the 1056 x 576 editor"
zoom=2
take zoom2
$check same "$shot" "$editor_x" "$editor_y" 2 "$reference" "$reference_x" "$reference_y" \
    || qv_fail "the 2x panel is not the 1x panel with every pixel doubled"

# At 2x, 45 window pixels of drag move a knob a quarter of its range: mix 75%, its dot at (189, 143).
drag 155 140 -45
take zoom2-mix-drag
expect_pixel 189 143 FF9900 "mix dot fill at 75%"
expect_pixel 188 138 000000 "mix dot outline at 75%"
expect_ink 0 147 164 "mix 75%"

# On quit, what the mouse set travels in the stored state, the zoom factor with it. The mix value is
# stored as snapped to its 0.001 steps in single precision, 0.7500000596...
qv_click_close "$win"
qv_wait_exit 10
stored_state=$(qv_settings_value "$home/.config/QUORVEL.settings" filterState)
stored=$(/usr/bin/python3 "$(dirname "$0")/juce_state.py" decode "$stored_state") || qv_fail "no stored state"
for expected in 'ui_scale="2"' 'id="mix" value="0.75' 'id="speed" value="1.0"' 'id="repeats" value="4.0"' \
                'id="sync" value="1.0"' 'id="bypass" value="0.0"'; do
    grep -qF "$expected" <<<"$stored" || qv_fail "the stored state lacks $expected: $stored"
done
echo "panel: ok"

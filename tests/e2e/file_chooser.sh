#!/usr/bin/env bash
# The Options menu's built-in file choosers, used as a user does: a path typed into the "file:" box
# is what Open loads, whatever entry the list highlights; the factory sounds' folder is one of the
# places; and "Save current state..." starts in the documents folder after a factory sound was
# loaded (or one from a folder the user cannot write), but where the last file was otherwise.
source "$(dirname "$0")/lib.sh"
state_tool="/usr/bin/python3 $(dirname "$0")/juce_state.py"

home="$qv_tmp/home"
sounds="$home/sounds"
factory="$qv_tmp/factory sounds"
mkdir -p "$sounds/other" "$factory" "$home/Documents"
# Writes a state file with $2 repeats to $1: the repeats bar tells which file was loaded.
state_file() {
    $state_tool file "<PARAMS ui_scale=\"1\"><PARAM id=\"repeats\" value=\"$2\"/></PARAMS>" "$1"
}
state_file "$sounds/a.quorvel" 2
state_file "$sounds/b.quorvel" 7
state_file "$sounds/c.quorvel" 4
state_file "$sounds/other/d.quorvel" 9
state_file "$factory/Wash.quorvel" 5
state_file "$factory/Drift.quorvel" 3
factory_before=$(cat "$factory"/* | md5sum)

qv_start_display
# The chooser first opens on a file that does not exist yet, in a folder the user may write.
qv_write_settings "$home" '<VALUE name="shouldMuteInput" val="0"/>' \
    "<VALUE name=\"lastStateFile\" val=\"$sounds/first.quorvel\"/>"
QUORVEL_FACTORY_SOUNDS="$factory" qv_start_app "$home"
win=$(qv_wait_app_window)
editor_x=$QV_BORDER
editor_y=$((QV_BORDER + QV_TITLE_BAR))

# Opens the chooser of the Options menu's entry $1 (save or load) and prints its window id.
open_chooser() {
    qv_choose_option "$win" "$1"
    if [[ $1 == save ]]; then
        qv_wait_window "Save current state" 10
    else
        qv_wait_window "Load a saved state" 10
    fi
    sleep 0.7
}
# In chooser $1: highlights the list's row $2 (0 first), then types $3 into the "file:" box.
highlight_and_type() {
    xdotool mousemove --window "$1" 200 $((94 + 22 * $2)) click 1
    sleep 0.3
    xdotool mousemove --window "$1" 310 437 click 1
    xdotool key ctrl+a
    xdotool type --delay 20 "$3"
    sleep 0.3
}
# Presses chooser $1's Open or Save button and waits for the chooser to close; fails with $2, or a
# plain message, when it stays open (saving over an existing file asks first). On a busy machine a
# click can come before the button takes it, so a chooser still open, with no question of its own
# shown, is clicked again.
press_button() {
    local i
    xdotool mousemove --window "$1" 543 476 click 1
    for i in $(seq 1 100); do
        xdotool search --onlyvisible --name "^(Load a saved state|Save current state)\$" >/dev/null 2>&1 || return 0
        if ((i % 30 == 0)) && [[ $(xdotool search --onlyvisible --name . 2>/dev/null | wc -l) -le 2 ]]; then
            xdotool mousemove --window "$1" 543 476 click 1
        fi
        sleep 0.1
    done
    qv_screenshot root file-chooser-stayed-open
    qv_fail "${2:-the chooser did not close}"
}
lit_repeats() {
    qv_lit_repeats "$win" "$editor_x" "$editor_y" "file-chooser-$1"
}

# Saving where the last file was: its folder is the user's own.
chooser=$(open_chooser save)
press_button "$chooser"
[[ -f "$sounds/first.quorvel" ]] || qv_fail "Save current state did not start at the last file in a folder the user may write"

# A typed path wins over the highlighted entry a.quorvel (2 repeats), with Open pressed at once or
# Return first, a full path or a name in the folder shown, in that folder or another one.
#   how     typed                   repeats
cases=(
    "open   $sounds/b.quorvel        7"
    "open   c.quorvel                4"
    "return $sounds/b.quorvel        7"
    "return $sounds/other/d.quorvel  9"
)
for row in "${cases[@]}"; do
    read -r how typed repeats <<<"$row"
    # The chooser shows the last file's folder, the sounds, whose first row is a.quorvel.
    chooser=$(open_chooser load)
    highlight_and_type "$chooser" 0 "$typed"
    [[ $how == return ]] && { xdotool key Return; sleep 0.5; }
    press_button "$chooser"
    [[ $(lit_repeats "$repeats") -eq $repeats ]] || qv_fail "typing $typed and pressing $how did not load it ($repeats repeats)"
done

# The factory sounds are among the places: chosen there, with Drift.quorvel highlighted, a bare name
# opens that factory sound.
chooser=$(open_chooser load)
xdotool mousemove --window "$chooser" 510 61 click 1
sleep 0.7
qv_screenshot root file-chooser-places
# The places open below the folder box: "/", "Home folder", "Desktop", a line, "Factory sounds".
xdotool mousemove --window "$chooser" 85 146 click 1
sleep 0.7
highlight_and_type "$chooser" 0 "Wash.quorvel"
press_button "$chooser"
[[ $(lit_repeats factory) -eq 5 ]] || qv_fail "the Factory sounds place did not open the factory sounds' folder"

# After a factory sound, saving offers its name in the documents folder, never the installed file.
chooser=$(open_chooser save)
press_button "$chooser" "Save current state after a factory sound offered to overwrite the installed file"
[[ -f "$home/Documents/Wash.quorvel" ]] || qv_fail "Save current state after a factory sound did not start in the documents folder"
[[ $(cat "$factory"/* | md5sum) == "$factory_before" ]] || qv_fail "saving changed a factory sound"

# The same for a folder the user cannot write (root can write any folder).
if [[ $(id -u) -ne 0 ]]; then
    locked="$qv_tmp/locked"
    mkdir -p "$locked"
    state_file "$locked/mine.quorvel" 6
    chmod a-w "$locked"
    chooser=$(open_chooser load)
    highlight_and_type "$chooser" 0 "$locked/mine.quorvel"
    press_button "$chooser"
    chooser=$(open_chooser save)
    press_button "$chooser"
    chmod u+w "$locked"
    [[ -f "$home/Documents/mine.quorvel" ]] || qv_fail "Save current state after a read-only folder's file did not start in the documents folder"
fi

qv_click_close "$win"
qv_wait_exit 10
[[ "$(qv_settings_value "$home/.config/QUORVEL.settings" lastStateFile)" == "$home/Documents/"* ]] || qv_fail "lastStateFile does not name the file saved last"
echo "file chooser: ok"

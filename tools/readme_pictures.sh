#!/usr/bin/env bash
# Remakes the README's pictures from the real programs in the build tree (QUORVEL_BUILD_DIR, build/
# by default), which must hold the application and quorvel-listen; needs the test tools
# (scripts/deps --test):
#   resources/readme/panel.png   the application's panel, on a private X display, with a factory sound
#   resources/readme/listen.png  the listening picture of a factory sound playing the rising tone
#   tools/readme_pictures.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QUORVEL_BUILD_DIR="${QUORVEL_BUILD_DIR:-$root/build}"
source "$root/tests/e2e/lib.sh"

panel_sound="Fifth Above"
listen_sound="Dark Rewind"
out="$root/resources/readme"
sounds="$QV_BUILD_DIR/factory-sounds/state"
listen="$QV_BUILD_DIR/tools/quorvel-listen"
for needed in "$QV_APP" "$listen" "$sounds/$panel_sound.quorvel" "$sounds/$listen_sound.quorvel"; do
    [[ -e "$needed" ]] || qv_fail "$needed is not built"
done
mkdir -p "$out"

# The panel at 1x, without the window's title bar: the application starts with the sound as its
# stored state and the input unmuted, so that no notice sits above the panel.
qv_start_display
QV_HOME="$qv_tmp/home"
qv_write_settings "$QV_HOME" '<VALUE name="shouldMuteInput" val="0"/>' \
    "<VALUE name=\"filterState\" val=\"$(/usr/bin/python3 "$root/tests/e2e/juce_state.py" encode-file "$sounds/$panel_sound.quorvel")\"/>"
qv_start_app "$QV_HOME"
win=$(qv_wait_window QUORVEL 30)
sleep 1
import -window "$win" -crop "528x288+$QV_BORDER+$((QV_BORDER + QV_TITLE_BAR))" +repage "$qv_tmp/panel.png"
qv_click_close "$win"
qv_wait_exit 10

# The listening picture, its colours reduced to a palette without dithering so that it stays small.
"$listen" "$qv_tmp/listen" 8 --state "$sounds/$listen_sound.quorvel" --source tone >/dev/null
convert "$qv_tmp/listen/listen.png" +dither -colors 64 "$qv_tmp/listen.png"

for picture in panel listen; do
    convert "$qv_tmp/$picture.png" -strip -define png:compression-level=9 "PNG8:$out/$picture.png"
    echo "$out/$picture.png: $(identify -format '%wx%h' "$out/$picture.png"), $(($(stat -c %s "$out/$picture.png") / 1024)) KB"
done

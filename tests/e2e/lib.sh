# Shared helpers for the end-to-end tests: a private X display, the application, its window.
# Source it; every process started here is stopped again on exit, and nothing else is touched.

set -euo pipefail

QV_BUILD_DIR="${QUORVEL_BUILD_DIR:?QUORVEL_BUILD_DIR must name the build tree}"
# This folder, whatever the current one becomes.
QV_E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
QV_APP="$QV_BUILD_DIR/QUORVEL_artefacts/Release/Standalone/QUORVEL"
QV_ARTEFACTS="$QV_BUILD_DIR/e2e-artefacts"
mkdir -p "$QV_ARTEFACTS"

# JUCE's own window decoration: a 1-px border, a 26-px title bar and, while the input is muted,
# a 30-px notice above the editor.
QV_BORDER=1
QV_TITLE_BAR=26
QV_NOTICE=30

qv_pids=()
qv_tmp=$(mktemp -d)

qv_cleanup() {
    local pid
    for pid in "${qv_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${qv_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$qv_tmp"
}
trap qv_cleanup EXIT

qv_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Starts a private Xvfb and points DISPLAY at it.
qv_start_display() {
    local fdfile="$qv_tmp/displayfd"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
    qv_pids+=($!)
    local i
    for i in $(seq 1 100); do
        [[ -s "$fdfile" ]] && break
        sleep 0.1
    done
    [[ -s "$fdfile" ]] || qv_fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$fdfile")"
}

# Writes the settings file $1 with the given <VALUE .../> lines.
qv_write_settings_file() {
    local file="$1"
    shift
    mkdir -p "$(dirname "$file")"
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<PROPERTIES>'
        printf '  %s\n' "$@"
        echo '</PROPERTIES>'
    } >"$file"
}

# Writes the application's settings file under HOME=$1 with the given <VALUE .../> lines.
qv_write_settings() {
    local home="$1"
    shift
    qv_write_settings_file "$home/.config/QUORVEL.settings" "$@"
}

# What the application is started through, if anything (an emulator for another CPU's build).
QV_APP_LAUNCHER=()

# Starts the application with HOME=$1; sets QV_PID.
qv_start_app() {
    HOME="$1" "${QV_APP_LAUNCHER[@]}" "$QV_APP" >"$qv_tmp/app.log" 2>&1 &
    QV_PID=$!
    qv_pids+=("$QV_PID")
}

# Prints the id of the window titled exactly $1, waiting up to $2 seconds.
qv_wait_window() {
    local name="$1" timeout="$2" id="" i
    for i in $(seq 1 $((timeout * 10))); do
        id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -n1 || true)
        [[ -n "$id" ]] && break
        kill -0 "$QV_PID" 2>/dev/null || qv_fail "the application exited before showing a window: $(cat "$qv_tmp/app.log")"
        sleep 0.1
    done
    [[ -n "$id" ]] || qv_fail "no window titled '$name' within ${timeout}s"
    echo "$id"
}

# Prints the id of the application's window once it shows (up to 30 s), a second later: a click
# straight after the window shows can come before the window takes it.
qv_wait_app_window() {
    qv_wait_window QUORVEL 30
    sleep 1
}

# Sets QV_W and QV_H to the window's outer size and QV_X, QV_Y to its position.
qv_window_geometry() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    QV_W=$WIDTH QV_H=$HEIGHT QV_X=$X QV_Y=$Y
}

# Saves a screenshot of the window to the artefacts folder as $2.png.
qv_screenshot() {
    import -window "$1" "$QV_ARTEFACTS/$2.png"
}

# Closes the window as a user does: a click on its close button at the right of the title bar.
qv_click_close() {
    qv_window_geometry "$1"
    xdotool mousemove --window "$1" $((QV_W - 18)) 13 click 1
}

# Waits up to $2 seconds for process $1 to end and checks that it ended with status 0;
# $3 names it and $4 is its log, for the failure message.
qv_wait_process_exit() {
    local pid="$1" timeout="$2" i status
    for i in $(seq 1 $((timeout * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && qv_fail "$3 did not exit within ${timeout}s"
    status=0
    wait "$pid" || status=$?
    [[ $status -eq 0 ]] || qv_fail "$3 exited with status $status: $(cat "$4")"
}

# Waits up to $1 seconds for the application to quit and checks that it quit cleanly.
qv_wait_exit() {
    qv_wait_process_exit "$QV_PID" "$1" "the application" "$qv_tmp/app.log"
}

# Starts the application on HOME=$1 without a display (see qv_no_display), waits for it to run, stops
# it with SIGTERM and checks that it quit cleanly. Without a sound card, looking through the audio
# devices can take many seconds on a busy machine.
qv_run_headless() {
    qv_start_app "$1"
    local i
    for i in $(seq 1 900); do
        grep -q "no display available" "$qv_tmp/app.log" && break
        if ! kill -0 "$QV_PID" 2>/dev/null; then
            local status=0
            wait "$QV_PID" || status=$?
            qv_fail "the application exited at start with status $status: $(cat "$qv_tmp/app.log")"
        fi
        sleep 0.1
    done
    grep -q "no display available" "$qv_tmp/app.log" || qv_fail "the application did not start within 90 s: $(cat "$qv_tmp/app.log")"
    kill -TERM "$QV_PID"
    qv_wait_exit 30
}

# Prints the value stored under key $2 in the settings file $1.
qv_settings_value() {
    sed -n "s/.*name=\"$2\" val=\"\([^\"]*\)\".*/\1/p" "$1"
}

# Window positions of the Options menu's entries, which open below the Options button.
declare -A QV_OPTIONS_ENTRY_Y=([audio]=25 [save]=57 [load]=79 [reset]=110)

# Chooses entry $2 (audio, save, load or reset) of the Options menu of window $1. The entry is
# clicked once the menu's own window shows: on a busy machine that takes more than a second.
qv_choose_option() {
    xdotool mousemove --window "$1" 40 13 click 1
    qv_wait_window menu 10 >/dev/null
    sleep 0.3
    xdotool mousemove --window "$1" 125 "${QV_OPTIONS_ENTRY_Y[$2]}" click 1
}

# Number of lit cells in the repeats bar of window $1, whose editor's top-left corner is at ($2, $3)
# at 1x size, read from a screenshot saved as $4.png.
qv_lit_repeats() {
    local shot="$QV_ARTEFACTS/$4.png" s n=0
    sleep 0.6
    qv_screenshot "$1" "$4"
    for s in $(seq 0 9); do
        [[ "$(/usr/bin/python3 "$QV_E2E_DIR/panel_check.py" pixel "$shot" "$2" "$3" 1 $((212 + 11 * s)) 260)" == FFCC99 ]] \
            && n=$((n + 1))
    done
    echo "$n"
}

# Starts the application on a fresh home whose settings unmute the input, so that no notice sits
# above the editor; sets QV_HOME and QV_WIN.
qv_start_unmuted() {
    QV_HOME="$qv_tmp/home"
    qv_write_settings "$QV_HOME" '<VALUE name="shouldMuteInput" val="0"/>'
    qv_start_app "$QV_HOME"
    QV_WIN=$(qv_wait_app_window)
}

# The Windows build's folder, from scripts/build-windows.
QV_WINDOWS_BUILD="$QV_BUILD_DIR/windows"

# Skips the test (77) when the Windows file $1 was not built, except in CI, where it must be.
qv_need_windows_build() {
    [[ -e "$1" ]] && return 0
    [[ "${CI:-}" == true ]] && qv_fail "$1 is missing: scripts/build-windows did not build it"
    echo "$(basename "$0" .sh): skipped, $1 is not built (scripts/build-windows --test builds it)"
    exit 77
}

# Needs the Windows file $2 built (see qv_need_windows_build) and inspects it from the outside as a
# file of kind $1 (program, plugin or renderer; see windows_pe.py).
qv_check_windows_file() {
    local here source_dir
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    source_dir="${QUORVEL_SOURCE_DIR:-$(cd "$here/../.." && pwd)}"
    qv_need_windows_build "$2"
    /usr/bin/python3 "$here/windows_pe.py" "$1" "$2" "$source_dir/VERSION" || qv_fail "$2 is not what it should be"
}

# Points Wine at a private prefix, the folder $1 or else one beside the Windows build, made once (Mono
# and Gecko are never needed), and stops Wine's server for it on exit, before the display it may be
# using.
qv_use_wine_prefix() {
    export WINEPREFIX="${1:-$QV_WINDOWS_BUILD/wine-prefix}" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    trap 'timeout 30 wineserver -k 2>/dev/null || true; qv_cleanup' EXIT
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
        rm -rf "$WINEPREFIX"
        timeout 180 wineboot --init >/dev/null 2>&1 || qv_fail "wineboot could not prepare $WINEPREFIX"
        timeout 60 wineserver -w || qv_fail "Wine did not settle after preparing $WINEPREFIX"
    fi
}

# Starts the Windows program $1 under Wine (on the display and prefix set up before) and checks its
# window: titled QUORVEL, painted, holding the editor; then clicks its close button and checks that it
# quits cleanly. Wine shows a window's first paint only, so the checks keep to that paint and the
# process. The screenshot lands in the artefacts folder as $2.png.
qv_check_wine_window() {
    local exe="$1" shot="$QV_ARTEFACTS/$2.png" win
    local window_tool="/usr/bin/python3 $(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/windows_window.py"
    wine "$exe" >"$qv_tmp/app.log" 2>&1 &
    QV_PID=$!
    qv_pids+=("$QV_PID")
    win=$(qv_wait_window QUORVEL 90)
    # The picture is judged once the window has painted; Wine never paints it again after that.
    for _ in $(seq 1 40); do
        sleep 0.5
        import -silent -window "$win" "$shot" 2>/dev/null && $window_tool painted "$shot" "$QV_BORDER" "$QV_TITLE_BAR" && break
    done
    $window_tool painted "$shot" "$QV_BORDER" "$QV_TITLE_BAR" || qv_fail "the window was never painted: $shot"
    $window_tool editor "$shot" "$QV_BORDER" "$QV_TITLE_BAR" || qv_fail "no editor in the window: $shot"
    qv_click_close "$win"
    qv_wait_exit 30
}

# The release artefacts, made by scripts/package.
QV_SOURCE_DIR="${QUORVEL_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
QV_DIST_DIR="${QUORVEL_DIST_DIR:-$QV_SOURCE_DIR/dist}"
QV_VERSION=$(head -n1 "$QV_SOURCE_DIR/VERSION")

# Skips the test (77) when the artefact $1 was not made, except in CI, where scripts/test makes it.
qv_need_artefact() {
    [[ -e "$1" ]] && return 0
    [[ "${CI:-}" == true ]] && qv_fail "$1 is missing: scripts/package did not make it"
    echo "$(basename "$0" .sh): skipped, $1 is not made (scripts/package makes it)"
    exit 77
}

# Takes the display away. With DISPLAY unset the framework tries display :0, where a server may run
# or start at any moment (a developer's desktop, the private Xvfb of a test running alongside), so
# DISPLAY names a display that does not exist.
qv_no_display() {
    export DISPLAY=":$((1000 + $$ % 1000))"
}

# For tests where permissions matter: sets QV_OTHER_USER to a user other than root and
# QV_AS_OTHER_USER to the command prefix that runs a command as that user (the test's own user when
# it is not root; as root, the user nobody through setpriv). Returns 1 when no such user can be used.
qv_other_user() {
    if [[ $(id -u) -ne 0 ]]; then
        QV_OTHER_USER=$(id -un)
        QV_AS_OTHER_USER=(env)
        return 0
    fi
    command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 || return 1
    QV_OTHER_USER=nobody
    QV_AS_OTHER_USER=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups --)
}

# Renders the same files with the same settings by this build's quorvel-render and by another
# renderer, the command "$3"... (input, output and options are appended), called $1, and prints how far
# each of the other's outputs departs from this build's. $2 is "report" to report only, or "identical"
# to fail unless every output is the same to the bit. Works in the current folder.
qv_compare_renderers() {
    local label=$1 mode=$2 here="$QV_E2E_DIR"
    shift 2
    # The live test's signal as a stereo float WAV and, with only its left channel, a mono 24-bit one.
    /usr/bin/python3 - "$here" <<'PY'
import struct, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
import live_check
live_check.make_signal("signal.f32")
frames = live_check.read_frames("signal.f32")
live_check.write_wav("stereo.wav", frames)
left = np.round(np.clip(frames[:, 0], -1, 1) * 8388607).astype("<i4")
data = b"".join(int(v).to_bytes(3, "little", signed=True) for v in left)
fmt = struct.pack("<HHIIHH", 1, 1, 48000, 48000 * 3, 3, 24)
with open("mono24.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
PY
    printf '%s\n' "0.5 mix 0.9" "1.2 speed -5" "2.0 repeats 9" "2.5 clock 0.8" "3.1 sync 1" >moves.txt

    local cases=(
        "defaults stereo.wav"
        "moved stereo.wav --mix 0.7 --clock 0.3 --speed -12 --repeats 4 --tail"
        "synced stereo.wav --sync --bpm 96 --speed 7 --repeats 10 --block 333"
        "automated stereo.wav --events moves.txt --block 256"
        "mono mono24.wav --mix 1 --volume 0.9 --speed 12 --repeats 6"
    )
    local entry name input options differing=0
    for entry in "${cases[@]}"; do
        read -r name input options <<<"$entry"
        # shellcheck disable=SC2086 # the options are words
        "$QV_BUILD_DIR/quorvel-render" "$input" "linux-$name.wav" --quiet $options || qv_fail "$name: this build's renderer failed"
        # shellcheck disable=SC2086
        "$@" "$input" "other-$name.wav" --quiet $options || qv_fail "$name: the $label renderer failed"
        /usr/bin/python3 - "$here" "$name" "$label" "linux-$name.wav" "other-$name.wav" <<'PY' || differing=$((differing + 1))
import math, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
from live_check import read_wav

name, label = sys.argv[2:4]
linux, other = (read_wav(path, 1).ravel() for path in sys.argv[4:6])
if len(linux) != len(other):
    print(f"{name}: {len(linux)} samples from this build, {len(other)} from {label}")
    sys.exit(1)
differing = int(np.count_nonzero(linux.view("<u4") != other.view("<u4")))
largest = float(np.max(np.abs(linux.astype(np.float64) - other.astype(np.float64)))) if differing else 0.0
level = f"{20 * math.log10(largest):.1f} dBFS" if largest > 0 else "-inf dBFS"
print(f"{name}: {'identical' if differing == 0 else 'differs'}: {differing} of {len(linux)} samples differ, "
      f"largest difference {largest:.3g} ({level})")
sys.exit(1 if differing else 0)
PY
    done
    if [[ $mode == identical && $differing -gt 0 ]]; then
        qv_fail "$differing of ${#cases[@]} outputs of the $label renderer are not this build's to the bit"
    fi
    echo "$label renderer against this build's: $((${#cases[@]} - differing)) of ${#cases[@]} outputs identical"
}

# strace recording what puts a file in place: flushes, renames and links, with the paths of the fds.
QV_FLUSH_TRACE=(strace -f -y -qq -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat)

# True when strace can trace here (a container may forbid it).
qv_can_trace() {
    command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null
}

# Checks, in the strace log $1 (from QV_FLUSH_TRACE), that the file $2 was put in place safely: its
# new data flushed before it took the name, and its folder flushed after. Says what went wrong.
qv_check_flush_order() {
    /usr/bin/python3 - "$@" <<'EOF'
import os, re, sys
log, target = sys.argv[1], os.path.realpath(sys.argv[2])
folder = os.path.dirname(target)
lines = [re.sub(r'^\d+ +', '', l) for l in open(log)]
placed = [i for i, l in enumerate(lines)
          if re.match(r'(rename|renameat2?|link|linkat)\(', l) and '"%s"' % target in l.split(',', 2)[-1]]
if not placed:
    sys.exit('%s: never renamed or linked into place' % target)
i = placed[-1]
data = [l for l in lines[:i] if re.match(r'f(data)?sync\(\d+<(?!%s>)' % re.escape(folder), l)]
after = [l for l in lines[i + 1:] if re.match(r'fsync\(\d+<%s>\)' % re.escape(folder), l)]
if not data:
    sys.exit('%s: no file data flushed before %s' % (target, lines[i].strip()))
if not after:
    sys.exit('%s: its folder was not flushed after %s' % (target, lines[i].strip()))
EOF
}

# Writes the silent 16-bit PCM WAV file $1 with $2 channels, $3 frames and sample rate $4.
qv_silent_wav() {
    /usr/bin/python3 - "$@" <<'EOF'
import struct, sys
name, channels, frames, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = bytes(channels * 2 * frames)
fmt = struct.pack('<HHIIHH', 1, channels, rate, rate * channels * 2, channels * 2, 16)
body = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data
open(name, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
EOF
}

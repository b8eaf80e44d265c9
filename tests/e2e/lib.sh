# Shared helpers for the end-to-end tests: a private X display, the application, its window.
# Source it; every process started here is stopped again on exit, and nothing else is touched.

set -euo pipefail

QV_BUILD_DIR="${QUORVEL_BUILD_DIR:?QUORVEL_BUILD_DIR must name the build tree}"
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

# Starts the application with HOME=$1; sets QV_PID.
qv_start_app() {
    HOME="$1" "$QV_APP" >"$qv_tmp/app.log" 2>&1 &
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

# Prints the value stored under key $2 in the settings file $1.
qv_settings_value() {
    sed -n "s/.*name=\"$2\" val=\"\([^\"]*\)\".*/\1/p" "$1"
}

# Starts the application on a fresh home whose settings unmute the input, so that no notice sits
# above the editor; sets QV_HOME and QV_WIN.
qv_start_unmuted() {
    QV_HOME="$qv_tmp/home"
    qv_write_settings "$QV_HOME" '<VALUE name="shouldMuteInput" val="0"/>'
    qv_start_app "$QV_HOME"
    QV_WIN=$(qv_wait_window QUORVEL 30)
    sleep 1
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

# Takes the display away. With DISPLAY unset the framework tries display :0, so if a server runs
# there (a developer's desktop, another test's Xvfb) DISPLAY names a display that does not exist.
qv_no_display() {
    unset DISPLAY
    if [[ -e /tmp/.X11-unix/X0 ]]; then
        export DISPLAY=":$((1000 + $$ % 1000))"
    fi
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

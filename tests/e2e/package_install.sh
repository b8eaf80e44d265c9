#!/usr/bin/env bash
# The Debian package installed as a musician installs it, by apt-get on this machine: the installed
# application, started as the desktop entry starts it (from the PATH), shows its window, of the class
# the entry names, and quits cleanly; the installed renderer renders what the build's renderer
# renders, and starts from an installed factory sound; lilv's lv2ls and lv2info find the LV2 plug-in by
# its URI in /usr/lib/lv2; the plug-in test host loads the installed VST3 and LV2 bundles from /usr/lib
# and holds them to the processor, and loads every installed VST3 and LV2 preset of the sounds; the
# manual pages are found; and then apt-get remove --purge leaves none of the package's files behind.
# It changes the system, so outside CI it runs only when asked (QUORVEL_TEST_INSTALL=1) and not over a
# copy of QUORVEL installed already. Skipped (77) otherwise, and when the package is missing (except
# in CI, where it must be there).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/plugins.bash"
deb="$QV_DIST_DIR/quorvel_${QV_VERSION}_amd64.deb"

if [[ "${CI:-}" != true && "${QUORVEL_TEST_INSTALL:-}" != 1 ]]; then
    echo "package_install: skipped, it installs and removes a package system-wide (QUORVEL_TEST_INSTALL=1 runs it)"
    exit 77
fi
qv_need_artefact "$deb"

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
apt_get() {
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -y -q "$@" >"$qv_tmp/apt.log" 2>&1 \
        || qv_fail "apt-get $*: $(cat "$qv_tmp/apt.log")"
}
known_to_dpkg() { dpkg-query -W quorvel >/dev/null 2>&1; }

if known_to_dpkg; then
    # In CI this can only be what an earlier run on this machine left; elsewhere it is the user's own.
    [[ "${CI:-}" == true ]] || { echo "package_install: skipped, quorvel is installed here already"; exit 77; }
    apt_get remove --purge quorvel
fi

# The folders the package puts files in; dpkg's triggers refresh the icon and desktop caches there.
watched=(/usr/bin /usr/lib/lv2 /usr/lib/vst3 /usr/share/applications /usr/share/metainfo
         /usr/share/icons/hicolor /usr/share/man/man1 /usr/share/doc /usr/share/quorvel /usr/share/vst3)
snapshot() {
    { find "${watched[@]}" 2>/dev/null || true; } | grep -vE '/(icon-theme|mimeinfo)\.cache$' | sort
}
snapshot >"$qv_tmp/before"

# Whatever happens below, the package does not stay installed.
remove_on_exit() {
    qv_cleanup
    if known_to_dpkg; then
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -y -q remove --purge quorvel >/dev/null 2>&1 || true
    fi
}
trap remove_on_exit EXIT
apt_get install --no-install-recommends "$deb"
dpkg -L quorvel >"$qv_tmp/files"
export HOME="$qv_tmp/home"
mkdir -p "$HOME"
unset LV2_PATH

# The application, as a desktop's menu starts it.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/quorvel.desktop)
QV_APP=$(command -v "${exec_line%% *}") || qv_fail "the desktop entry's '$exec_line' is not on the PATH"
[[ "$QV_APP" == /usr/bin/quorvel ]] || qv_fail "the desktop entry starts $QV_APP, not the installed /usr/bin/quorvel"
qv_start_display
qv_start_app "$HOME"
win=$(qv_wait_app_window)
qv_window_geometry "$win"
qv_screenshot "$win" package-installed-app
# A desktop matches the window to its menu entry (and icon) by the window's class.
wm_class=$(xprop -id "$win" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
startup_class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/quorvel.desktop)
[[ -n "$wm_class" && "$wm_class" == "$startup_class" ]] \
    || qv_fail "the window's class is '$wm_class', the desktop entry expects '$startup_class'"
[[ $QV_W -eq $((528 + 2 * QV_BORDER)) ]] || qv_fail "the installed application's window is $QV_W wide, not the 528-px editor"
qv_click_close "$win"
qv_wait_exit 10
[[ -f "$HOME/.config/QUORVEL.settings" ]] || qv_fail "the installed application stored no settings on quitting"

# The installed renderer renders as the build's renderer does, to the bit.
/usr/bin/python3 - "$qv_tmp/in.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<hh", int(8000 * math.sin(i / 9.0)), int(8000 * math.sin(i / 13.0)))
                           for i in range(48000)))
PY
render_options=(--mix 0.7 --speed -5 --repeats 3 --tail --quiet)
quorvel-render "$qv_tmp/in.wav" "$qv_tmp/installed.wav" "${render_options[@]}" 2>"$qv_tmp/render.log" \
    || qv_fail "the installed quorvel-render failed: $(cat "$qv_tmp/render.log")"
"$QV_BUILD_DIR/quorvel-render" "$qv_tmp/in.wav" "$qv_tmp/built.wav" "${render_options[@]}"
cmp -s "$qv_tmp/installed.wav" "$qv_tmp/built.wav" || qv_fail "the installed quorvel-render renders otherwise than the build's"
# It reads an installed factory sound as it is: saved back with no control changed, it is the same file.
sound="/usr/share/quorvel/factory-sounds/Reverse Cloud.quorvel"
quorvel-render "$qv_tmp/in.wav" "$qv_tmp/sound.wav" --state "$sound" --save-state "$qv_tmp/sound.quorvel" --quiet \
    2>"$qv_tmp/render.log" || qv_fail "the installed quorvel-render cannot start from $sound: $(cat "$qv_tmp/render.log")"
cmp -s "$sound" "$qv_tmp/sound.quorvel" || qv_fail "the installed quorvel-render did not read $sound as it is"

# lilv finds the plug-in on its default path, with no help from the environment.
lv2ls | grep -qxF "$QV_LV2URI" || qv_fail "lv2ls does not list $QV_LV2URI: $(lv2ls)"
lv2info "$QV_LV2URI" >"$qv_tmp/lv2info.log" 2>&1 || qv_fail "lv2info $QV_LV2URI failed: $(cat "$qv_tmp/lv2info.log")"
for expected in "Name: *QUORVEL" "Class: *Delay Plugin" "Bundle: *file:///usr/lib/lv2/QUORVEL.lv2/" \
                "Symbol: *audio_in_2" "Symbol: *audio_out_2"; do
    grep -qE "$expected" "$qv_tmp/lv2info.log" || qv_fail "lv2info does not say '$expected': $(cat "$qv_tmp/lv2info.log")"
done

# lilv warns of every bundle on its default path each time the host's LV2 format loads them again.
lilv_noise_removed() { grep -v '^lilv_world_add_plugin(): warning: Reloading plugin' || true; }

# The JUCE test host with the installed bundles: identity, output, state and panel. Each of its tests
# runs in a process of its own, as CTest runs them on the build's bundles, so that a failure names its
# test and no test inherits what an earlier one left in the host.
host="$QV_BUILD_DIR/tests/host/quorvel_plugin_host"
[[ -x "$host" ]] || qv_fail "no plug-in test host in this build ($host)"
mapfile -t host_tests < <("$host" --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
[[ ${#host_tests[@]} -gt 0 ]] || qv_fail "the test host lists no tests"
for test in "${host_tests[@]}"; do
    QUORVEL_VST3_BUNDLE=/usr/lib/vst3/QUORVEL.vst3 QUORVEL_LV2_BUNDLE=/usr/lib/lv2/QUORVEL.lv2 \
        QUORVEL_VST3_PRESETS_DIR=/usr/share/vst3/presets/QUORVEL/QUORVEL \
        timeout 240 "$host" --gtest_color=no --gtest_brief=1 --gtest_filter="$test" >"$qv_tmp/host.log" 2>&1 \
        || qv_fail "the test host failed $test with the installed plug-ins: $(lilv_noise_removed <"$qv_tmp/host.log" | tail -n 60)"
done

for page in quorvel quorvel-render quorvel-sound; do
    [[ $(man -w "$page" 2>/dev/null) == "/usr/share/man/man1/$page.1.gz" ]] || qv_fail "man does not find $page"
done

# Removed with --purge: none of its files stays behind, and the folders it uses are as they were.
apt_get remove --purge quorvel
known_to_dpkg && qv_fail "dpkg still knows quorvel after remove --purge: $(dpkg -l quorvel | tail -n1)"
leftovers=()
while IFS= read -r path; do
    [[ -d "$path" && ! -L "$path" ]] && continue
    [[ -e "$path" || -L "$path" ]] && leftovers+=("$path")
done <"$qv_tmp/files"
[[ ${#leftovers[@]} -eq 0 ]] || qv_fail "left behind after remove --purge: ${leftovers[*]}"
snapshot >"$qv_tmp/after"
diff "$qv_tmp/before" "$qv_tmp/after" >"$qv_tmp/changed" || qv_fail "install and purge changed: $(cat "$qv_tmp/changed")"
echo "package_install: ok ($(wc -l <"$qv_tmp/files") paths installed and removed)"

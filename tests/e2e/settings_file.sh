#!/usr/bin/env bash
# The application started on settings files that would crash it or be lost: each is moved aside
# beside itself, byte for byte, with one line on stderr; the application starts with the defaults
# (without a display here) and stores fresh settings when stopped. A good file is used as it is. An
# argument that is not UTF-8 stops the application at once with exit status 2.
source "$(dirname "$0")/lib.sh"
state_tool="/usr/bin/python3 $(dirname "$0")/juce_state.py"
qv_no_display
# Looking through the audio devices must not start a JACK server of its own.
export JACK_NO_START_SERVER=1

# The bad files, each named for what it does to an unprotected start.
bad="$qv_tmp/bad"
mkdir -p "$bad"
hang_state=$($state_tool encode '<PARAMS ui_scale="2"><?keep?>text</PARAMS>')
/usr/bin/python3 - "$bad" "$hang_state" <<'EOF'
import os, sys
folder, hang_state = sys.argv[1], sys.argv[2]
def settings(values):
    return '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n' + values + '</PROPERTIES>\n'
files = {
    'random-bytes': os.urandom(3000),
    'nested-50MB': settings('<a>' * (50 * 2**20 // 3)).encode(),
    'state-of-length-minus-one': settings('<VALUE name="filterState" val="-1.AAAA"/>\n').encode(),
    'state-that-hangs-the-parser': settings('<VALUE name="filterState" val="%s"/>\n' % hang_state).encode(),
    'deep-device-setup': settings('<VALUE name="audioSetup" val="%s"/>\n' % ('&lt;a&gt;' * 5000)).encode(),
}
for name, data in files.items():
    open(os.path.join(folder, name), 'wb').write(data)
EOF

for case in random-bytes nested-50MB state-of-length-minus-one state-that-hangs-the-parser deep-device-setup; do
    home="$qv_tmp/home-$case"
    mkdir -p "$home/.config"
    settings="$home/.config/QUORVEL.settings"
    cp "$bad/$case" "$settings"
    qv_run_headless "$home"

    lines=$(grep -c "^QUORVEL: the settings file $settings cannot be used: .*; it was moved to $settings.unreadable-[0-9-]* and the default settings are used$" "$qv_tmp/app.log" || true)
    [[ $lines -eq 1 ]] || qv_fail "$case: expected one line about the settings file, got: $(cat "$qv_tmp/app.log")"
    aside=("$settings".unreadable-*)
    [[ ${#aside[@]} -eq 1 ]] && cmp -s "${aside[0]}" "$bad/$case" || qv_fail "$case: the file was not kept beside itself byte for byte"
    $state_tool decode "$(qv_settings_value "$settings" filterState)" | grep -q '<PARAMS ui_scale="1"' \
        || qv_fail "$case: no fresh settings with the default state were stored at quit"
done

# A good file is read and kept: no message, nothing moved, the sound restored and stored again.
home="$qv_tmp/home-good"
qv_write_settings "$home" "<VALUE name=\"filterState\" val=\"$($state_tool encode '<PARAMS ui_scale="3"><PARAM id="mix" value="0.25"/></PARAMS>')\"/>"
qv_run_headless "$home"
grep -q "settings file" "$qv_tmp/app.log" && qv_fail "a good settings file was reported: $(cat "$qv_tmp/app.log")"
compgen -G "$home/.config/QUORVEL.settings.unreadable-*" >/dev/null && qv_fail "a good settings file was moved aside"
stored=$($state_tool decode "$(qv_settings_value "$home/.config/QUORVEL.settings" filterState)")
for expected in 'ui_scale="3"' 'id="mix" value="0.25"'; do
    grep -qF "$expected" <<<"$stored" || qv_fail "the good file's state was not kept: $stored"
done
# A value holding text before a child element with long attributes once crashed the start-up check
# and the framework's reading at every start: it is read, kept and stored again.
home="$qv_tmp/home-text-before-child"
long="<x>t<y p=\"$(printf 'a%.0s' {1..70})\""
qv_write_settings "$home" "<VALUE name=\"k\">$long q=\"1\"/></x></VALUE>"
qv_run_headless "$home"
grep -q "settings file" "$qv_tmp/app.log" && qv_fail "a value with text before a child was reported: $(cat "$qv_tmp/app.log")"
compgen -G "$home/.config/QUORVEL.settings.unreadable-*" >/dev/null && qv_fail "a value with text before a child was moved aside"
grep -qF "$long" "$home/.config/QUORVEL.settings" \
    || qv_fail "the value with text before a child was not stored again: $(cat "$home/.config/QUORVEL.settings")"

# An argument that is not UTF-8 stops the application before the framework reads its arguments.
home="$qv_tmp/home-bad-argument"
mkdir -p "$home"
status=0
HOME="$home" timeout 60 "${QV_APP_LAUNCHER[@]}" "$QV_APP" $'-\xc6' >"$qv_tmp/app.log" 2>&1 || status=$?
[[ $status -eq 2 ]] || qv_fail "an argument cut off in a character: exit status $status, expected 2: $(cat "$qv_tmp/app.log")"
[[ "$(cat "$qv_tmp/app.log")" == 'QUORVEL: argument 1 ("-\xC6") is not valid UTF-8 (byte 1)' ]] \
    || qv_fail "an argument cut off in a character: unexpected message: $(cat "$qv_tmp/app.log")"
[[ ! -e "$home/.config/QUORVEL.settings" ]] || qv_fail "the application stopped by a bad argument wrote settings"
echo "settings file: ok"

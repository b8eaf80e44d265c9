#!/usr/bin/env bash
# The application's settings path as something other than a plain file: a link to a device, a FIFO,
# a directory, a link into a folder of dotfiles, a folder it may not write. Each case starts the
# application without a display on a private HOME, within a time and memory bound, stops it with
# SIGTERM and checks what it said and what the path is afterwards. The unwritable folder needs a user
# other than root (nobody, through setpriv, when the test runs as root); it is skipped, and said so,
# when none can be used.
source "$(dirname "$0")/lib.sh"
state_tool="/usr/bin/python3 $(dirname "$0")/juce_state.py"
qv_no_display
export JACK_NO_START_SERVER=1
chmod 755 "$qv_tmp"
failures=0
fail() { echo "FAIL: $case: $*"; failures=$((failures + 1)); }

# Starts the application as "$@" (a user switch, or nothing) with HOME=$1, waits until it runs without
# a display, stops it with SIGTERM and waits for its end. Bounded: 3 GB, 60 s to start. Fails (1)
# when it does not come up or does not end cleanly.
run_and_stop() {
    local home=$1 i
    shift
    (ulimit -v 3000000; exec "$@" env HOME="$home" "$QV_APP") >"$qv_tmp/app.log" 2>&1 &
    QV_PID=$!
    qv_pids+=("$QV_PID")
    for i in $(seq 1 600); do
        grep -q "no display available" "$qv_tmp/app.log" && break
        kill -0 "$QV_PID" 2>/dev/null || { fail "the application ended at start: $(head -c 500 "$qv_tmp/app.log")"; return 1; }
        sleep 0.1
    done
    if ! grep -q "no display available" "$qv_tmp/app.log"; then
        kill -KILL "$QV_PID"
        fail "the application did not come up within 60 s: $(head -c 500 "$qv_tmp/app.log")"
        return 1
    fi
    kill -TERM "$QV_PID"
    local status=0
    for i in $(seq 1 300); do kill -0 "$QV_PID" 2>/dev/null || break; sleep 0.1; done
    wait "$QV_PID" || status=$?
    [[ $status -eq 0 ]] || { fail "the application ended with status $status: $(cat "$qv_tmp/app.log")"; return 1; }
}

# Lines on stderr about the settings, as a count of those matching $1 and of all such lines.
expect_one_line() {
    local matching all
    matching=$(grep -cE "$1" "$qv_tmp/app.log" || true)
    all=$(grep -c "settings" "$qv_tmp/app.log" || true)
    [[ $matching -eq 1 && $all -eq 1 ]] || fail "expected one line matching '$1', got: $(cat "$qv_tmp/app.log")"
}

# Paths that are not plain files: one line, defaults, and the path is neither read nor replaced.
# CASE  MAKE  CHECK-AFTER  KIND-IN-MESSAGE
not_plain=(
    "link-to-device|ln -s /dev/zero S|[[ -L S && \$(readlink S) == /dev/zero ]]|a device \\(through its link to /dev/zero\\)"
    "fifo|mkfifo S|[[ -p S ]]|a FIFO"
    "directory|mkdir S && touch S/inside|[[ -d S && -e S/inside ]]|a directory"
)
for row in "${not_plain[@]}"; do
    IFS='|' read -r case make check kind <<<"$row"
    home="$qv_tmp/home-$case"
    mkdir -p "$home/.config"
    settings="$home/.config/QUORVEL.settings"
    (cd "$home/.config" && eval "${make//S/QUORVEL.settings}")
    run_and_stop "$home" || continue
    expect_one_line "^QUORVEL: the settings file $settings is $kind, not a plain file; it is neither read nor replaced, and the default settings are used$"
    (cd "$home/.config" && eval "${check//S/QUORVEL.settings}") || fail "the settings path was changed: $(ls -la "$home/.config")"
    [[ $(ls "$home/.config" | grep QUORVEL) == QUORVEL.settings ]] || fail "files were left beside it: $(ls "$home/.config")"
done

# A settings file kept as a link into a folder of dotfiles is read and written through the link.
case=link-to-dotfile
home="$qv_tmp/home-$case"
qv_write_settings_file "$home/dotfiles/quorvel.xml" \
    "<VALUE name=\"filterState\" val=\"$($state_tool encode '<PARAMS ui_scale="3"><PARAM id="mix" value="0.25"/></PARAMS>')\"/>"
chmod 640 "$home/dotfiles/quorvel.xml"
mkdir -p "$home/.config" && ln -s ../dotfiles/quorvel.xml "$home/.config/QUORVEL.settings"
if run_and_stop "$home"; then
    grep -q "settings" "$qv_tmp/app.log" && fail "something was said about the settings: $(cat "$qv_tmp/app.log")"
    [[ -L "$home/.config/QUORVEL.settings" ]] || fail "the link was replaced by a plain file"
    grep -q 'name="shouldMuteInput"' "$home/dotfiles/quorvel.xml" || fail "the dotfile was not saved through the link: $(cat "$home/dotfiles/quorvel.xml")"
    $state_tool decode "$(qv_settings_value "$home/dotfiles/quorvel.xml" filterState)" | grep -q 'ui_scale="3"' \
        || fail "the state read through the link was not kept"
    [[ $(stat -c %a "$home/dotfiles/quorvel.xml") == 640 ]] || fail "mode 640 became $(stat -c %a "$home/dotfiles/quorvel.xml")"
fi

# A save that fails says why, and the previous file stays as it was.
if ! qv_other_user; then
    echo "settings_paths: the unwritable folder skipped: running as root without setpriv or the user nobody"
else
    case=folder-not-writable
    home="$qv_tmp/home-$case"
    qv_write_settings "$home" '<VALUE name="shouldMuteInput" val="1"/>'
    chown -R "$QV_OTHER_USER" "$home"
    chmod 555 "$home/.config"
    before=$(md5sum <"$home/.config/QUORVEL.settings")
    if run_and_stop "$home" "${QV_AS_OTHER_USER[@]}"; then
        expect_one_line "^QUORVEL: the settings could not be saved: $home/.config/QUORVEL.settings: cannot be written: .*[Pp]ermission denied.*; the previous file is kept$"
        [[ $(md5sum <"$home/.config/QUORVEL.settings") == "$before" ]] || fail "the previous file was changed"
    fi
    chmod 755 "$home/.config"
fi
[[ $failures -eq 0 ]] || qv_fail "$failures failed"
echo "settings paths: ok"

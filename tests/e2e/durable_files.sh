#!/usr/bin/env bash
# What a kill, a closed terminal or a power cut leaves of the files quorvel-render and the
# application write. The renderer is SIGKILLed at random moments: every time OUT.wav and the
# --save-state file are the complete old or the complete new file and nothing lies beside them or
# in the temporary folder. SIGHUP and SIGQUIT stop both programs as SIGINT and SIGTERM do, also
# during the application's start. The order of flushes and renames is recorded with strace: the new
# data reaches the disk before the rename and the folder after it. Where root may mount loop
# devices, a power cut is simulated: the file system image is copied right after the program
# exits, and the copy must hold the complete old or new files (skipped, and said so, where not).
# QUORVEL_TRIALS_SCALE multiplies the trials for a long run by hand; the default takes about a
# few minutes on a busy machine.
source "$(dirname "$0")/lib.sh"
set +e

renderer="$QV_BUILD_DIR/quorvel-render"
[[ -x "$renderer" ]] || qv_fail "missing $renderer"
scale=${QUORVEL_TRIALS_SCALE:-1}
qv_no_display
export JACK_NO_START_SERVER=1
[[ -n ${qv_tmp:-} && -d $qv_tmp ]] || exit 1
work="$qv_tmp/work"
mkdir -p "$work" "$qv_tmp/tmp"
export TMPDIR="$qv_tmp/tmp"
cd "$work" || exit 1
failures=0
# Whatever is still mounted here is unmounted before the temporary folder goes.
trap 'for m in "$qv_tmp"/mnt-*; do mountpoint -q "$m" && umount "$m"; done; qv_cleanup' EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

qv_silent_wav in.wav 2 96000 48000
qv_silent_wav long.wav 1 $((8000 * 3600)) 8000
"$renderer" --quiet in.wav new.wav --mix 0.4 --save-state new.state || qv_fail "a plain render failed"
"$renderer" --quiet in.wav old.wav --mix 0.9 --save-state old.state || qv_fail "a plain render failed"

# Lists what the folder $1 holds besides the names given, hidden files included.
extra_files() {
    local folder=$1
    shift
    ls -A "$folder" | grep -vxF -f <(printf '%s\n' "$@")
}
inputs=(in.wav long.wav new.wav new.state old.wav old.state)

#==================================================================================================
# The kill loop.
trials=$((100 * scale))
start=$(date +%s%N)
"$renderer" --quiet in.wav out.wav --mix 0.4 --save-state out.state
render_ms=$((($(date +%s%N) - start) / 1000000))
declare -A seen=()
swept=0
for ((trial = 0; trial < trials; trial++)); do
    cp old.wav out.wav && cp old.state out.state
    "$renderer" --quiet in.wav out.wav --mix 0.4 --save-state out.state 2>/dev/null &
    pid=$!
    sleep "$(awk -v r=$RANDOM -v ms="$render_ms" 'BEGIN { printf "%.3f", r / 32768 * ms * 1.2 / 1000 }')"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    outcome=""
    for f in wav state; do
        if cmp -s "out.$f" "old.$f"; then outcome+="old-$f "
        elif cmp -s "out.$f" "new.$f"; then outcome+="new-$f "
        else fail "kill $trial: out.$f is neither the old nor the new file ($(stat -c %s "out.$f") bytes)"; fi
    done
    seen[${outcome:-none}]=$((${seen[${outcome:-none}]:-0} + 1))
    left=$(extra_files . "${inputs[@]}" out.wav out.state)
    if [[ -n $left ]]; then
        # A kill in the moment between linking the finished file under its temporary name and renaming
        # it over OUT leaves that name, which the next render over OUT removes, its process being gone.
        [[ $left =~ ^\.out\.(wav|state)\.[0-9]+-[0-9a-f]+\.quorvel-tmp$ ]] || { fail "kill $trial: left beside OUT.wav: $left"; break; }
        "$renderer" --quiet in.wav out.wav --mix 0.4 --save-state out.state || { fail "kill $trial: the next render failed"; break; }
        left=$(extra_files . "${inputs[@]}" out.wav out.state)
        [[ -z $left ]] || { fail "kill $trial: left beside OUT.wav, also after the next render: $left"; break; }
        swept=$((swept + 1))
    fi
    [[ -z $(ls -A "$TMPDIR") ]] || { fail "kill $trial: left in the temporary folder: $(ls -A "$TMPDIR")"; break; }
done
echo "kill loop: $trials SIGKILLs within ${render_ms} ms renders:$(for k in "${!seen[@]}"; do printf ' [%s] %d' "$k" "${seen[$k]}"; done); $swept temporary names left by a kill, each removed by the next render"
"$renderer" --quiet in.wav out.wav --mix 0.4 --save-state out.state || fail "the run after the kills failed"
cmp -s out.wav new.wav && cmp -s out.state new.state || fail "the run after the kills did not write the new files"
[[ -z $(extra_files . "${inputs[@]}" out.wav out.state) ]] || fail "the run after the kills left: $(extra_files . "${inputs[@]}" out.wav out.state)"

#==================================================================================================
# A closed terminal and Ctrl-\ stop the renderer as Ctrl-C does.
for signal in HUP:129 QUIT:131; do
    cp old.wav out.wav
    env --default-signal=QUIT "$renderer" --quiet long.wav out.wav --block 16 2>err.txt &
    pid=$!
    sleep 0.5
    kill -s "${signal%:*}" "$pid"
    wait "$pid"
    status=$?
    [[ $status -eq ${signal#*:} ]] || fail "SIG${signal%:*}: renderer status $status, expected ${signal#*:}: $(cat err.txt)"
    cmp -s out.wav old.wav || fail "SIG${signal%:*}: OUT.wav was changed"
    [[ -z $(extra_files . "${inputs[@]}" out.wav out.state err.txt) ]] || fail "SIG${signal%:*}: left $(extra_files . "${inputs[@]}" out.wav out.state err.txt)"
done

# Under nohup a closed terminal leaves it running, as nohup is asked to.
cp old.wav out.wav
nohup "$renderer" --quiet in.wav out.wav --mix 0.4 >/dev/null 2>err.txt &
pid=$!
for i in $(seq 1 500); do [[ $(readlink "/proc/$pid/exe") == "$(readlink -f "$renderer")" ]] && break; sleep 0.01; done
kill -HUP "$pid"
wait "$pid"
status=$?
[[ $status -eq 0 ]] && cmp -s out.wav new.wav || fail "SIGHUP under nohup: status $status, the render was not finished: $(cat err.txt)"
rm -f err.txt

#==================================================================================================
# The order of flushes and renames, as the system saw it.
trace=("${QV_FLUSH_TRACE[@]}")
if ! qv_can_trace; then
    echo "durable_files: the strace checks are skipped: strace cannot trace here"
else
    cp old.wav out.wav && rm -f fresh.state
    "${trace[@]}" -o render.trace "$renderer" --quiet in.wav out.wav --mix 0.4 --save-state fresh.state || fail "the traced render failed"
    qv_check_flush_order render.trace out.wav || fail "OUT.wav over an old file: flushes out of order: $(cat render.trace)"
    qv_check_flush_order render.trace fresh.state || fail "a new --save-state file: flushes out of order: $(cat render.trace)"
    rm -f render.trace fresh.state

    # The settings file, saved at quit by the application without a display.
    home="$qv_tmp/home-trace"
    qv_write_settings "$home" '<VALUE name="windowX" val="5"/>'
    QV_APP_LAUNCHER=("${trace[@]}" -o "$qv_tmp/app.trace")
    qv_start_app "$home"
    QV_APP_LAUNCHER=()
    for i in $(seq 1 900); do grep -q "no display available" "$qv_tmp/app.log" && break; sleep 0.1; done
    # The signal goes to the application, strace's child; strace ends with its status.
    kill -TERM "$(pgrep -P "$QV_PID" | head -n1)"
    qv_wait_process_exit "$QV_PID" 30 "the traced application" "$qv_tmp/app.log"
    qv_check_flush_order "$qv_tmp/app.trace" "$home/.config/QUORVEL.settings" || fail "the settings file: flushes out of order"
fi

#==================================================================================================
# The application: SIGHUP and SIGQUIT store the state and exit 0 like SIGTERM, also when they come
# during the start, from the moment the program runs, before it has announced itself.
state_tool="/usr/bin/python3 $QV_E2E_DIR/juce_state.py"
# True when process $1 runs the application and catches signal $2.
catches() {
    [[ $(readlink "/proc/$1/exe") == "$(readlink -f "$QV_APP")" ]] || return 1
    local mask number
    mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status") && number=$(kill -l "$2")
    (((0x$mask >> (number - 1)) & 1))
}
trial=0
for signal in HUP QUIT INT TERM; do
    for delay in 0 0.1 run; do
        trial=$((trial + 1))
        home="$qv_tmp/home-signal-$trial"
        qv_write_settings "$home" "<VALUE name=\"filterState\" val=\"$($state_tool encode '<PARAMS ui_scale="2"><PARAM id="mix" value="0.25"/></PARAMS>')\"/>"
        # Started as from a terminal: a background job of a script would ignore SIGINT and SIGQUIT.
        QV_APP_LAUNCHER=(env --default-signal=INT,QUIT)
        qv_start_app "$home"
        QV_APP_LAUNCHER=()
        # From the moment the program catches the signal: before that it is not yet running.
        for i in $(seq 1 1000); do catches "$QV_PID" "$signal" && break; sleep 0.01; done
        if [[ $delay == run ]]; then
            for i in $(seq 1 900); do grep -q "no display available" "$qv_tmp/app.log" && break; sleep 0.1; done
        else
            sleep "$delay"
        fi
        kill -s "$signal" "$QV_PID"
        for i in $(seq 1 600); do kill -0 "$QV_PID" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$QV_PID" 2>/dev/null && { fail "SIG$signal after $delay s: still running a minute later"; kill -KILL "$QV_PID"; }
        wait "$QV_PID"
        status=$?
        [[ $status -eq 0 ]] || { fail "SIG$signal after $delay s: the application exited with status $status: $(cat "$qv_tmp/app.log")"; continue; }
        $state_tool decode "$(qv_settings_value "$home/.config/QUORVEL.settings" filterState)" | grep -qF 'id="mix" value="0.25"' \
            || fail "SIG$signal after $delay s: the state was not stored"
    done
done
echo "application: SIGHUP, SIGQUIT, SIGINT and SIGTERM at 0 and 100 ms after it catches them and once running: $trial runs"

#==================================================================================================
# Two copies started together on a damaged settings file both keep it.
for ((trial = 0; trial < 3 * scale; trial++)); do
    home="$qv_tmp/home-two-$trial"
    mkdir -p "$home/.config"
    head -c 3000 /dev/urandom >"$qv_tmp/damaged"
    cp "$qv_tmp/damaged" "$home/.config/QUORVEL.settings"
    HOME="$home" "$QV_APP" >"$qv_tmp/first.log" 2>&1 &
    first=$!
    HOME="$home" "$QV_APP" >"$qv_tmp/second.log" 2>&1 &
    second=$!
    qv_pids+=("$first" "$second")
    for i in $(seq 1 900); do
        grep -q "no display available" "$qv_tmp/first.log" && grep -q "no display available" "$qv_tmp/second.log" && break
        sleep 0.1
    done
    kill -TERM "$first" "$second"
    qv_wait_process_exit "$first" 30 "the first copy" "$qv_tmp/first.log"
    qv_wait_process_exit "$second" 30 "the second copy" "$qv_tmp/second.log"
    kept=0
    for aside in "$home/.config/QUORVEL.settings".unreadable-*; do cmp -s "$aside" "$qv_tmp/damaged" && kept=$((kept + 1)); done
    [[ $kept -eq 1 ]] || fail "two copies: the damaged file is kept $kept times: $(ls -A "$home/.config")"
done

#==================================================================================================
# The power cut, on loop-mounted ext4 (without the delayed-allocation safety net) and XFS.
power_cut() {
    local fs=$1 image="$qv_tmp/$1.img" mnt="$qv_tmp/mnt-$1" copy="$qv_tmp/mnt-$1-copy" options=$2 copy_options=$3 trial
    mkdir -p "$mnt" "$copy"
    truncate -s 320M "$image"
    "mkfs.$fs" -q "$image" >/dev/null 2>&1 || { echo "durable_files: power cut on $fs skipped: mkfs.$fs failed"; return; }
    mount -o loop,"$options" "$image" "$mnt" 2>/dev/null || { echo "durable_files: power cut on $fs skipped: the image cannot be mounted here"; return; }
    for ((trial = 0; trial < 4 * scale; trial++)); do
        cp old.wav "$mnt/out.wav" && cp old.state "$mnt/out.state" && sync
        "$renderer" --quiet in.wav "$mnt/out.wav" --mix 0.4 --save-state "$mnt/out.state" || fail "$fs: the render failed"
        # The image as the disk holds it now: what a power cut at this moment would leave.
        cp --sparse=always "$image" "$image.cut"
        if mount -o loop,"$copy_options" "$image.cut" "$copy" 2>/dev/null; then
            for f in wav state; do
                cmp -s "$copy/out.$f" "new.$f" || cmp -s "$copy/out.$f" "old.$f" \
                    || fail "$fs power cut $trial: out.$f is neither the old nor the new file ($(stat -c %s "$copy/out.$f" 2>&1) bytes)"
            done
            umount "$copy"
        else
            fail "$fs power cut $trial: the copied image cannot be mounted"
        fi
        rm -f "$image.cut"
    done
    umount "$mnt"
    rm -f "$image"
    echo "power cut: $((4 * scale)) renders on $fs, each image copied at once: complete files"
}
if [[ $(id -u) -ne 0 ]]; then
    echo "durable_files: the power-cut simulation is skipped: it needs root to mount loop devices"
elif ! losetup -f >/dev/null 2>&1; then
    echo "durable_files: the power-cut simulation is skipped: no free loop device"
else
    power_cut ext4 noauto_da_alloc noauto_da_alloc
    command -v mkfs.xfs >/dev/null && power_cut xfs defaults nouuid
fi

if [[ $failures -ne 0 ]]; then
    echo "$failures failed"
    exit 1
fi
echo "durable_files: all checks passed"

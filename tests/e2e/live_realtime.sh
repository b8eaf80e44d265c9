#!/usr/bin/env bash
# The application's audio thread runs with real-time scheduling where the system allows it, so that
# a busy computer does not make it late; where the system refuses, it runs as before and says so once.
# On the live-audio rig (see live_rig.bash), without a display, at a JACK period and block of 1024:
#   loaded   real-time allowed: the audio thread is SCHED_FIFO 70 and nothing else of ours is
#            real-time; with two busy loops running, 60 s of audio play without a dropout (a run in
#            which JACK itself reported xruns is played again);
#   limited  RLIMIT_RTPRIO 40 and no CAP_SYS_NICE: the audio thread gets the 40 that the limit grants;
#   refused  RLIMIT_RTPRIO 0 and no CAP_SYS_NICE: the application plays at normal priority, bit-exact
#            apart from dropouts, and prints one line saying that real-time was refused and how to get it.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/live_rig.bash"
renderer="$QV_BUILD_DIR/quorvel-render"
block=1024

qv_live_require
[[ -x "$renderer" ]] || qv_fail "no renderer at $renderer"
command -v prlimit >/dev/null && command -v setpriv >/dev/null || {
    echo "live_realtime: skipped, prlimit and setpriv (util-linux) are needed"
    exit 77
}
if ! chrt -f 1 true 2>/dev/null; then
    [[ "${CI:-}" == true ]] && qv_fail "this machine refuses real-time scheduling to the tests"
    echo "live_realtime: skipped, this user may not use real-time scheduling (see README, Live use on Linux)"
    exit 77
fi
# The loaded case plays about 60 s.
qv_start_jack "$block" 52

# Starts the application without a display on a fresh home for case $1, through the command prefix
# $2 (may be empty); waits until the signal plays and a second more, so the device has started.
start_app() {
    local name="$1" prefix=()
    read -r -a prefix <<<"${2:-}"
    HOME_DIR="$qv_tmp/home-$name"
    qv_prepare_live_home "$HOME_DIR" "$block"
    qv_start_tester
    (qv_no_display; HOME="$HOME_DIR" exec "${prefix[@]}" "$QV_APP") >"$qv_tmp/app.log" 2>&1 &
    QV_PID=$!
    qv_pids+=("$QV_PID")
    qv_wait_signal_playing
    sleep 1
}

# Lets the run finish and quits the application; returns the checker's status for the recording.
finish() {
    local name="$1"
    qv_wait_tester 120 >/dev/null
    kill -TERM "$QV_PID"
    qv_wait_exit 20
    qv_check_recording "$name" "$renderer" "$block"
}

# The "POLICY PRIORITY" of the framework's ALSA thread; fails when there is not exactly one.
audio_thread() {
    local found
    found=$(qv_thread_policies "$QV_PID" | awk '$4 == "JUCE" && $5 == "ALSA" { print $1, $2 }')
    [[ $(wc -l <<<"$found") -eq 1 && -n "$found" ]] || qv_fail "$1: not one audio thread: $(qv_thread_policies "$QV_PID")"
    echo "$found"
}

refusals() { grep -c "real-time priority for the audio thread was refused" "$qv_tmp/app.log" || true; }

case_loaded() {
    qv_start_load 2
    start_app loaded
    local threads
    threads=$(qv_thread_policies "$QV_PID")
    [[ $(audio_thread loaded) == "1 70" ]] || qv_fail "loaded: the audio thread is not SCHED_FIFO 70: $threads"
    # Only the audio thread is ours to raise: the message thread (whose id is the process's) stays
    # normal, and no other thread runs at our priority. ALSA's jack plug-in runs a JACK client inside
    # the process, whose thread JACK itself makes real-time at the server's lower priority.
    awk -v pid="$QV_PID" '$3 == pid && $1 != 0' <<<"$threads" | grep -q . && qv_fail "loaded: the message thread is real-time: $threads"
    awk '$1 != 0 && $2 >= 70 && !($4 == "JUCE" && $5 == "ALSA")' <<<"$threads" | grep -q . \
        && qv_fail "loaded: a thread other than the audio thread was made real-time: $threads"
    [[ $(refusals) -eq 0 ]] || qv_fail "loaded: a refusal was reported although real-time was granted: $(cat "$qv_tmp/app.log")"
    local status=0
    finish loaded || status=$?
    qv_stop_load
    # JACK's own xruns mean the whole real-time chain stalled (the virtual machine paused, the kernel
    # held every thread): the recording cannot be judged. Dropouts while JACK kept time are ours.
    [[ $status -ne 0 ]] && ! grep -q '"xruns": 0,' "$qv_tmp/tester.json" && return 4
    return $status
}

case_limited() {
    # Raising the hard limit from the usual 0 takes CAP_SYS_RESOURCE, which a container may lack.
    if ! prlimit --rtprio=40 -- true 2>/dev/null; then
        echo "limited: skipped, RLIMIT_RTPRIO cannot be raised to 40 here"
        return 0
    fi
    start_app limited "$(qv_rtprio_limited 40)"
    [[ $(audio_thread limited) == "1 40" ]] || qv_fail "limited: the audio thread is not SCHED_FIFO 40 under RLIMIT_RTPRIO 40: $(qv_thread_policies "$QV_PID")"
    [[ $(refusals) -eq 0 ]] || qv_fail "limited: a refusal was reported although the limit granted 40: $(cat "$qv_tmp/app.log")"
    finish limited
}

# Returns 0 when the recording equals the processor's output apart from dropouts (expected without
# real-time scheduling on a busy machine), 4 when JACK reported xruns and the recording cannot be
# judged, 1 when the sound is wrong.
case_refused() {
    start_app refused "$(qv_rtprio_limited 0)"
    [[ $(audio_thread refused) == "0 0" ]] || qv_fail "refused: the audio thread is not at normal priority: $(qv_thread_policies "$QV_PID")"
    local status=0
    finish refused || status=$?
    [[ $(refusals) -eq 1 ]] || qv_fail "refused: not one line about the refusal on standard error: $(cat "$qv_tmp/app.log")"
    grep -q 'audio" group.*/etc/security/limits.d/audio.conf' "$qv_tmp/app.log" \
        || qv_fail "refused: the line does not say how to get real-time priority: $(cat "$qv_tmp/app.log")"
    [[ $status -eq 3 ]] && return 0
    [[ $status -ne 0 ]] && ! grep -q '"xruns": 0,' "$qv_tmp/tester.json" && return 4
    return $status
}

# Runs case_$1 up to three times while JACK's own xruns leave its recording unjudged (status 4);
# leaves the last status in `status`.
run_until_judged() {
    local attempt
    for attempt in 1 2 3; do
        status=0
        "case_$1" || status=$?
        [[ $status -eq 4 ]] || return 0
        echo "$1: JACK itself reported xruns, the recording cannot be judged (attempt $attempt)"
    done
}

# A dropout under load with real-time scheduling is the fault itself: no second chance, unless JACK
# itself lost time, which says nothing about the application; three such runs in a row fail.
run_until_judged loaded
[[ $status -eq 0 ]] || qv_live_failed+=" loaded"
# The other cases need the device running, not a long signal: the usual four seconds.
/usr/bin/python3 "$qv_live_dir/live_check.py" signal "$QV_LIVE_SIGNAL"
qv_run_case limited
# Refused, the JACK client that ALSA's jack plug-in runs inside the application is not real-time
# either, and on a busy machine JACK's xruns can spoil every recording in other ways than dropouts:
# then the sound is not judged, and the rest of the case still is.
run_until_judged refused
[[ $status -eq 0 || $status -eq 4 ]] || qv_live_failed+=" refused"
[[ -z "$qv_live_failed" ]] || qv_fail "the recording does not equal the processor's output in:$qv_live_failed"
echo "live_realtime: ok"

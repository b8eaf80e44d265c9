# The rig of the live-audio tests (live_audio.sh on Linux, windows_live.sh under Wine): a private JACK
# server with the dummy driver (which runs in real time), ALSA's jack plug-in as the "default" device of
# a private HOME, and a small JACK client (jack_loop) that plays a signal into the application's
# capture side and records its playback side; then the recording is held to what the renderer computes
# with the same processor. Source it after lib.sh.

QV_LIVE_TESTER=qvtest
QV_LIVE_SIGNAL="$qv_tmp/signal.f32"
qv_live_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
qv_live_failed=""

# Skips the test (77) when a package of the rig is missing, except in CI, where all must be there.
qv_live_require() {
    local missing=""
    command -v jackd >/dev/null || missing+=" jackd2"
    [[ -e /usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_jack.so ]] || missing+=" libasound2-plugins"
    [[ -x "$QV_BUILD_DIR/tests/jack_loop" ]] || missing+=" libjack-jackd2-dev (the test client)"
    /usr/bin/python3 -c 'import numpy' 2>/dev/null || missing+=" python3-numpy"
    if [[ -n "$missing" ]]; then
        [[ "${CI:-}" == true ]] && qv_fail "missing packages:$missing"
        echo "$(basename "$0" .sh): skipped, missing packages:$missing"
        exit 77
    fi
}

# Starts the private JACK server at 48 kHz with a period of $1 frames and writes the test signal, four
# seconds or $2 seconds long; sets QV_JACK_PERIOD and QV_JACKD_PID.
qv_start_jack() {
    export JACK_DEFAULT_SERVER="quorvel-live-$$"
    export JACK_NO_AUDIO_RESERVATION=1
    QV_JACK_PERIOD=$1
    jackd -R -d dummy -r 48000 -p "$QV_JACK_PERIOD" -C 2 -P 2 >"$qv_tmp/jackd.log" 2>&1 &
    QV_JACKD_PID=$!
    qv_pids+=("$QV_JACKD_PID")
    timeout 20 jack_wait --wait --timeout 15 >/dev/null || qv_fail "jackd did not start: $(cat "$qv_tmp/jackd.log")"
    /usr/bin/python3 "$qv_live_dir/live_check.py" signal "$QV_LIVE_SIGNAL" ${2:+"$2"}
}

# Writes $1/.asoundrc: ALSA's "default" device is the JACK server, wired to the test client's ports.
qv_write_asoundrc() {
    mkdir -p "$1"
    cat >"$1/.asoundrc" <<ASOUNDRC
pcm.!default {
    type jack
    playback_ports { 0 $QV_LIVE_TESTER:rec_1 1 $QV_LIVE_TESTER:rec_2 }
    capture_ports { 0 $QV_LIVE_TESTER:play_1 1 $QV_LIVE_TESTER:play_2 }
}
ASOUNDRC
}

# A private HOME $1 whose ALSA "default" device is the JACK server, wired to the test client's ports,
# and whose settings choose that device at 48 kHz with a block of $2 frames, input unmuted; $3... are
# more <VALUE .../> lines.
qv_prepare_live_home() {
    local home="$1" block="$2"
    shift 2
    qv_write_asoundrc "$home"
    qv_write_settings "$home" \
        "<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"default\" audioInputDeviceName=\"default\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"$block\" audioDeviceInChans=\"11\" audioDeviceOutChans=\"11\"/></VALUE>" \
        '<VALUE name="shouldMuteInput" val="0"/>' "$@"
}

# Starts $1 busy loops at normal priority, the load of a compile or a browser on a musician's
# computer; sets QV_LOAD_PIDS. They stop with the test, or earlier with qv_stop_load.
qv_start_load() {
    QV_LOAD_PIDS=()
    local i
    for ((i = 0; i < $1; i++)); do
        sh -c 'while :; do :; done' &
        QV_LOAD_PIDS+=($!)
        qv_pids+=($!)
    done
}

qv_stop_load() {
    local pid
    for pid in "${QV_LOAD_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    QV_LOAD_PIDS=()
}

# Prints "POLICY PRIORITY ID NAME" for each thread of process $1: the scheduling policy as the kernel
# numbers it (0 normal, 1 FIFO, 2 round-robin), the real-time priority, the thread's id and name.
qv_thread_policies() {
    local task stat comm fields
    for task in /proc/"$1"/task/*; do
        comm=$(cat "$task/comm" 2>/dev/null) || continue
        stat=$(cat "$task/stat" 2>/dev/null) || continue
        # The name in the stat line may hold spaces; the fields after it do not.
        read -r -a fields <<<"${stat##*) }"
        echo "${fields[38]} ${fields[37]} ${task##*/} $comm"
    done
}

# The prefix that runs a command without the privilege to use real-time scheduling: RLIMIT_RTPRIO $1
# (0 by default), and for root also without CAP_SYS_NICE, which would override the limit.
qv_rtprio_limited() {
    local prefix=(prlimit --rtprio="${1:-0}" --)
    [[ $(id -u) -eq 0 ]] && prefix=(setpriv --bounding-set=-sys_nice -- "${prefix[@]}")
    echo "${prefix[@]}"
}

# Starts the test client: lead of 1.5 s before the signal, 3 s recorded after it, and $1 s (30 by
# default) for the application to connect. Waits for its ports, as the application's device connects
# to them as it opens. Sets QV_TESTER_PID.
qv_start_tester() {
    rm -f "$qv_tmp/recording.f32"
    "$QV_BUILD_DIR/tests/jack_loop" "$QV_LIVE_TESTER" "$QV_LIVE_SIGNAL" 1.5 3 "$qv_tmp/recording.f32" ${1:+"$1"} \
        >"$qv_tmp/tester.json" 2>"$qv_tmp/tester.log" &
    QV_TESTER_PID=$!
    qv_pids+=("$QV_TESTER_PID")
    local i
    for i in $(seq 1 200); do
        [[ $(jack_lsp 2>/dev/null | grep -c "^$QV_LIVE_TESTER:") -eq 4 ]] && return 0
        kill -0 "$QV_TESTER_PID" 2>/dev/null || break
        sleep 0.1
    done
    qv_fail "the test client did not register its ports: $(cat "$qv_tmp/tester.log")"
}

# Waits until the test client has started playing the signal.
qv_wait_signal_playing() {
    local i
    for i in $(seq 1 300); do
        grep -q "^playing" "$qv_tmp/tester.log" && return 0
        kill -0 "$QV_TESTER_PID" 2>/dev/null || break
        sleep 0.1
    done
    qv_fail "the test client never started the signal: $(cat "$qv_tmp/tester.log")"
}

# Waits up to $1 seconds for the test client to finish its recording; prints its figures.
qv_wait_tester() {
    qv_wait_process_exit "$QV_TESTER_PID" "$1" "the test client" "$qv_tmp/tester.log"
    cat "$qv_tmp/tester.json"
}

# Checks the recording against renderer $2 at the device block $3; $1 names the case, the rest go to
# the checker. Returns the checker's status: 0 equal, 3 different after dropouts (the application
# fell behind), 1 otherwise.
qv_check_recording() {
    local name="$1" renderer="$2" block="$3" status=0
    shift 3
    cp "$qv_tmp/recording.f32" "$QV_ARTEFACTS/live-$name.f32"
    cp "$qv_tmp/jackd.log" "$QV_ARTEFACTS/live-jackd.log"
    echo "$name: $(cat "$qv_tmp/tester.json")"
    /usr/bin/python3 "$qv_live_dir/live_check.py" check "$qv_tmp/recording.f32" "$QV_LIVE_SIGNAL" "$renderer" "$block" \
        "$QV_JACK_PERIOD" "$@" || status=$?
    kill -0 "$QV_JACKD_PID" 2>/dev/null || qv_fail "the JACK server died: $(cat "$qv_tmp/jackd.log")"
    return $status
}

# Runs case_$1 again, up to three times in all, while dropouts or JACK's xruns spoil its recording: a
# machine loaded by something else can delay the application past its deadline, which the retry tells
# apart from a wrong sound. Any other difference, or dropouts every time, adds the case to qv_live_failed; every
# case runs and reports its figures. With $2 = "any difference", every spoilt run is repeated, for a
# sound path whose losses do not all show as dropouts; a wrong sound still fails every run.
qv_run_case() {
    local attempt status
    for attempt in 1 2 3; do
        status=0
        "case_$1" || status=$?
        [[ $status -eq 0 ]] && return 0
        # xruns lose periods on the way as a late application does, but not always as runs of zeros.
        if [[ $status -ne 3 && -f "$qv_tmp/tester.json" ]] && ! grep -q '"xruns": 0,' "$qv_tmp/tester.json"; then
            status=3
        fi
        [[ ($status -eq 3 || "${2:-}" == "any difference") && $attempt -lt 3 ]] || break
        echo "$1: the recording was spoilt (checker status $status), running the case again"
    done
    qv_live_failed+=" $1"
}

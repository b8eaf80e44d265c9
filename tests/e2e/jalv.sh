#!/usr/bin/env bash
# The installed LV2 plug-in in jalv (Debian's jalv), headless, on a private JACK server with the dummy
# backend: a click track goes in, three seconds of the plug-in's output are recorded and must carry
# sound, and jalv then exits cleanly on an interrupt with the server still running. Then each factory
# sound, applied by jalv with its preset option (jalv.gtk3 --preset, with jalv's own controls on a
# private display), must have the plug-in report exactly the sound's values for every control. jalv's
# console must name each control by its parameter id.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/plugins.bash"
qv_install_plugins

export JACK_DEFAULT_SERVER="quorvel-e2e-$$"
export JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH="$QV_LV2_DIR"
# A private HOME: no JACK or LV2 settings of the user's come into play.
export HOME="$qv_tmp/home"
mkdir -p "$HOME"

# Starts "$@" in the background, logged to $qv_tmp/$1.log; sets STARTED_PID.
start() {
    "$@" >"$qv_tmp/$(basename "$1").log" 2>&1 &
    STARTED_PID=$!
    qv_pids+=("$STARTED_PID")
}

# Waits up to $1 seconds for the JACK port $2 to exist.
wait_port() {
    local i
    for i in $(seq 1 $(($1 * 10))); do
        jack_lsp 2>/dev/null | grep -qxF "$2" && return 0
        sleep 0.1
    done
    qv_fail "no JACK port $2 within $1 s"
}

start jackd --no-realtime -d dummy -r 48000 -p 256 -C 2 -P 2
jackd_pid=$STARTED_PID
timeout 20 jack_wait --wait --timeout 15 >/dev/null || qv_fail "jackd did not start: $(cat "$qv_tmp/jackd.log")"

start jalv -i -x -n quorvel "$QV_LV2URI"
jalv_pid=$STARTED_PID
wait_port 20 quorvel:audio_out_2

start jack_metro -n click -b 240 -f 660 -A 0.5 -D 40
click_pid=$STARTED_PID
wait_port 10 click:240_bpm
for side in 1 2; do
    jack_connect click:240_bpm "quorvel:audio_in_$side" || qv_fail "cannot connect the click to input $side"
done

recording="$QV_ARTEFACTS/jalv-output.wav"
rm -f "$recording"
timeout 30 jack_rec -f "$recording" -d 3 -b 16 quorvel:audio_out_1 quorvel:audio_out_2 \
    >"$qv_tmp/jack_rec.log" 2>&1 || qv_fail "jack_rec failed: $(cat "$qv_tmp/jack_rec.log")"

kill "$click_pid"
kill -0 "$jalv_pid" 2>/dev/null || qv_fail "jalv died while processing: $(cat "$qv_tmp/jalv.log")"
/usr/bin/python3 - "$recording" <<'PY' || qv_fail "the recorded output is wrong"
import array, sys, wave
with wave.open(sys.argv[1]) as w:
    assert w.getnchannels() == 2 and w.getsampwidth() == 2, "expected 16-bit stereo"
    seconds = w.getnframes() / w.getframerate()
    samples = array.array("h", w.readframes(w.getnframes()))
peaks = [max(abs(s) for s in samples[ch::2]) for ch in (0, 1)]
print(f"recorded {seconds:.2f} s, peaks {peaks}")
assert seconds >= 2.5, "recording too short"
assert min(peaks) > 300, "no sound came out of the plug-in"
PY

kill -INT "$jalv_pid"
qv_wait_process_exit "$jalv_pid" 10 "jalv, after an interrupt," "$qv_tmp/jalv.log"
kill -0 "$jackd_pid" 2>/dev/null || qv_fail "the JACK server died: $(cat "$qv_tmp/jackd.log")"

# jalv's console lists the controls by their symbols, which are the parameter ids. (jalv 1.6.6's
# console shows no property's value and sets only ports: its graphical controls are checked below.)
(sleep 2; echo controls; sleep 1) | timeout 20 jalv -x -n "quorvel-console-$$" "$QV_LV2URI" >"$qv_tmp/console.log" 2>&1 || true
for id in mix clock speed volume repeats sync bypass; do
    grep -Eq "^(> )?$id = " "$qv_tmp/console.log" || qv_fail "jalv's console lists no control $id: $(cat "$qv_tmp/console.log")"
done

sounds="/usr/bin/python3 $(dirname "$0")/factory_sounds.py"
data="$QV_SOURCE_DIR/resources/factory-sounds.json"
# The presets the installed bundle lists, found as a host finds them.
sordi "$QV_LV2_DIR/QUORVEL.lv2/manifest.ttl" >"$qv_tmp/manifest.nt" 2>"$qv_tmp/sordi.log" \
    || qv_fail "sordi cannot read the manifest: $(cat "$qv_tmp/sordi.log")"
$sounds lv2-presets "$qv_tmp/manifest.nt" >"$qv_tmp/presets.tsv"
cut -f2 "$qv_tmp/presets.tsv" | $sounds same-names "$data" || qv_fail "the bundle does not list the factory sounds"
controls=$($sounds control-count "$data")

qv_start_display
# GTK would wait for an accessibility bus that this private session does not have.
export NO_AT_BRIDGE=1
index=0
while IFS=$'\t' read -r uri label; do
    index=$((index + 1))
    log="$qv_tmp/preset-$index.log"
    # -d prints every message between the plug-in and jalv's controls, line by line as it comes; the
    # plug-in answers the controls' first request with one message per control. jalv reads no input
    # here: the list of presets is this loop's.
    stdbuf -oL jalv.gtk3 -g -d -x --jack-name "preset-$index" --preset "$uri" "$QV_LV2URI" </dev/null >"$log" 2>&1 &
    preset_pid=$!
    qv_pids+=("$preset_pid")
    for _ in $(seq 1 200); do
        [[ $(grep -c '^## Plugin => UI' "$log") -ge $controls ]] && break
        kill -0 "$preset_pid" 2>/dev/null || qv_fail "jalv stopped while applying $label: $(cat "$log")"
        sleep 0.1
    done
    kill "$preset_pid"
    wait "$preset_pid" 2>/dev/null || true
    $sounds jalv-values "$data" "$label" "$log" || qv_fail "jalv applied $label with other values"
done <"$qv_tmp/presets.tsv"
[[ $index -eq $(wc -l <"$qv_tmp/presets.tsv") ]] || qv_fail "applied $index of the $(wc -l <"$qv_tmp/presets.tsv") presets"
echo "jalv: ok"

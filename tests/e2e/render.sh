#!/usr/bin/env bash
# quorvel-render as a musician runs it: every kind of bad input gets one message, a non-zero
# status and no output left behind; good input gives a 32-bit float WAV. Runs without a display.
# The Linux renderer by default; tests/e2e/windows_render.sh runs the same checks on the Windows one,
# named in QUORVEL_RENDERER, with QUORVEL_RENDERER_LAUNCHER=wine.
set -uo pipefail

renderer="${QUORVEL_RENDERER:-${QUORVEL_BUILD_DIR:?}/quorvel-render}"
launcher="${QUORVEL_RENDERER_LAUNCHER:-}"
[[ -x "$renderer" ]] || { echo "missing $renderer"; exit 1; }
run_renderer() { $launcher "$renderer" "$@"; }
unset DISPLAY

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Test inputs, written byte by byte so that damaged and unusual headers can be made too.
/usr/bin/python3 - <<'EOF'
import math, struct

def wav(name, channels=2, rate=48000, bits=16, fmt=1, frames=4800, declared=None):
    frame_bytes = channels * bits // 8
    if fmt == 3:
        code = 'f' if bits == 32 else 'd'
        data = b''.join(struct.pack('<' + code, 0.25 * math.sin(i / 10.0)) for i in range(frames * channels))
    else:
        peak = (1 << (bits - 1)) - 1
        samples = [int(0.25 * peak * math.sin(i / 10.0)) for i in range(frames * channels)]
        if bits == 8:
            data = bytes(s + 128 for s in samples)
        else:
            data = b''.join(s.to_bytes(bits // 8, 'little', signed=True) for s in samples)
    length = len(data) if declared is None else declared
    fmt_chunk = struct.pack('<HHIIHH', fmt, channels, rate, rate * frame_bytes, frame_bytes, bits)
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt_chunk)) + fmt_chunk + b'data' + struct.pack('<I', length) + data
    with open(name, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', len(body)) + body)

wav('stereo16.wav')
wav('mono24.wav', channels=1, bits=24)
wav('float32.wav', fmt=3, bits=32)
wav('long.wav', rate=8000, frames=8 * 8000)
wav('pcm8.wav', bits=8)
wav('float64.wav', fmt=3, bits=64)
wav('three.wav', channels=3)
wav('rate4000.wav', rate=4000)
wav('truncated.wav', declared=10**6)
full = open('stereo16.wav', 'rb').read()
open('cut36.wav', 'wb').write(full[:36])
wav('noframes.wav', frames=0)
wav('nan.wav', fmt=3, bits=32)
damaged = bytearray(open('nan.wav', 'rb').read())
damaged[44:52] = struct.pack('<2f', float('nan'), float('inf'))
open('nan.wav', 'wb').write(damaged)
open('text.wav', 'w').write('not audio at all\n')
open('empty.wav', 'wb').close()
open('garbage.state', 'w').write('<PARAMS/>')
open('bad-events.txt', 'w').write('0 mix 0.5\n1.0 mix 1.5\n')
# A zero byte once ended the text there: every later line was dropped without a word.
open('nul-events.txt', 'wb').write(b'0 mix 0.5\n\x001.0 mix 0.7\n2.0 mix 0.9\n')
# An odd-sized chunk without the pad byte many writers leave out, before the audio.
fmt = open('stereo16.wav', 'rb').read()[12:36]
audio = open('stereo16.wav', 'rb').read()[36:]
body = b'WAVE' + fmt + b'smpl' + struct.pack('<I', 3) + b'abc' + audio
open('unpadded.wav', 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
# RF64 whose ds64 chunk declares 1000 of the 4800 frames that follow.
samples = audio[8:]
ds64 = struct.pack('<QQQI', 0, 4000, 1000, 0)
body = b'WAVE' + b'ds64' + struct.pack('<I', len(ds64)) + ds64 + fmt + b'data' + struct.pack('<I', 0xffffffff) + samples
open('short-ds64.wav', 'wb').write(b'RF64' + struct.pack('<I', 0xffffffff) + body)
EOF
mkdir folder.wav

# Reads a WAV header: "FORMAT CHANNELS RATE BITS FRAMES", FORMAT 3 for float.
describe() {
    /usr/bin/python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos, fmt, frames = 12, None, None
while pos + 8 <= len(data):
    kind, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if kind == b'fmt ':
        code, channels, rate, _, align, bits = struct.unpack('<HHIIHH', data[pos + 8:pos + 24])
        if code == 0xFFFE:
            code = struct.unpack('<H', data[pos + 32:pos + 34])[0]
        fmt = (code, channels, rate, bits, align)
    if kind == b'data':
        frames = size // fmt[4]
    pos += 8 + size + (size & 1)
print(fmt[0], fmt[1], fmt[2], fmt[3], frames)
EOF
}

# expect_error DESCRIPTION STATUS MESSAGE-FRAGMENT ARGS...
expect_error() {
    local what=$1 status=$2 fragment=$3
    shift 3
    rm -f out.wav saved.state
    run_renderer "$@" >stdout.txt 2>stderr.txt
    local got=$?
    [[ $got -eq $status ]] || fail "$what: exit status $got, expected $status"
    grep -qF -- "$fragment" stderr.txt || fail "$what: stderr lacks '$fragment': $(cat stderr.txt)"
    [[ $(wc -l <stderr.txt) -eq 1 && $(head -c 16 stderr.txt) == "quorvel-render: " ]] \
        || fail "$what: expected one 'quorvel-render: ' line on stderr, got: $(cat stderr.txt)"
    [[ ! -s stdout.txt ]] || fail "$what: wrote to stdout"
    [[ ! -e out.wav && ! -e saved.state ]] || fail "$what: left an output file"
    compgen -G '.*.quorvel-tmp' >/dev/null && fail "$what: left a temporary file: $(ls -A)"
}

expect_error "no arguments"            2 "missing IN.wav and OUT.wav"
expect_error "no output"               2 "missing OUT.wav" stereo16.wav
expect_error "third file"              2 "unexpected argument 'extra.wav'" stereo16.wav out.wav extra.wav
expect_error "unknown option"          2 "unknown option '--wet'" stereo16.wav out.wav --wet 1
expect_error "mix above range"         2 "--mix: 1.5 is out of range (0 to 1)" stereo16.wav out.wav --mix 1.5
expect_error "volume below range"      2 "--volume: -0.1 is out of range (0 to 1)" stereo16.wav out.wav --volume -0.1
expect_error "clock not a number"      2 "--clock: 'abc' is not a number" stereo16.wav out.wav --clock abc
expect_error "mix infinite"            2 "--mix: 'inf' is not a number" stereo16.wav out.wav --mix inf
expect_error "mix without value"       2 "--mix needs a value" stereo16.wav out.wav --mix
expect_error "value is an option"      2 "--mix needs a value" stereo16.wav out.wav --mix --tail
expect_error "speed above range"       2 "--speed: 13 is out of range (-12 to 12)" stereo16.wav out.wav --speed 13
expect_error "speed not whole"         2 "--speed: '1.5' is not a whole number" stereo16.wav out.wav --speed 1.5
expect_error "repeats below range"     2 "--repeats: 0 is out of range (1 to 10)" stereo16.wav out.wav --repeats 0
expect_error "bpm of no tempo"         2 "--bpm: 1 is out of range (above 1)" stereo16.wav out.wav --sync --bpm 1
expect_error "block of zero"           2 "--block: 0 is out of range (1 to 65536)" stereo16.wav out.wav --block 0
expect_error "huge block"              2 "--block: 100000 is out of range" stereo16.wav out.wav --block 100000
expect_error "switch with a value"     2 "--sync takes no value" stereo16.wav out.wav --sync=1
expect_error "flag with a value"       2 "--tail takes no value" stereo16.wav out.wav --tail=yes
expect_error "state without file"      2 "--state needs a file name" stereo16.wav out.wav --state
# Bytes that are not UTF-8 reach only the Linux renderer as they are (Wine makes UTF-16 of them).
if [[ -z "$launcher" ]]; then
    expect_error "option cut off in a character" 2 'argument 1 ("-\xC6") is not valid UTF-8' $'-\xc6'
    expect_error "path cut off in a character" 2 'argument 2 ("out\xE2\x82.wav") is not valid UTF-8' stereo16.wav $'out\xe2\x82.wav'
fi
expect_error "missing input"           1 "nothing.wav: no such file" nothing.wav out.wav
expect_error "missing, named in UTF-8" 1 "nöthing.wav: no such file" nöthing.wav out.wav
expect_error "input is a folder"       1 "folder.wav: is a directory" folder.wav out.wav
expect_error "text file"               1 "text.wav: not a WAV file" text.wav out.wav
expect_error "empty file"              1 "empty.wav: not a WAV file" empty.wav out.wav
expect_error "8-bit samples"           1 "pcm8.wav: 8-bit PCM samples are not supported" pcm8.wav out.wav
expect_error "64-bit float"            1 "float64.wav: 64-bit float samples are not supported" float64.wav out.wav
expect_error "three channels"          1 "three.wav: 3 channels; only mono and stereo" three.wav out.wav
expect_error "low sample rate"         1 "rate4000.wav: a sample rate of 4000 Hz is not supported" rate4000.wav out.wav
expect_error "damaged header"          1 "truncated.wav: shorter than its header says" truncated.wav out.wav
expect_error "header cut short"        1 "cut36.wav: holds no audio (it has no data chunk)" cut36.wav out.wav
expect_error "no audio frames"         1 "noframes.wav: holds no audio (its data chunk is empty)" noframes.wav out.wav
expect_error "missing state"           1 "nothing.state: no such file" stereo16.wav out.wav --state nothing.state
expect_error "not a state"             1 "garbage.state: not a state file saved by QUORVEL" stereo16.wav out.wav --state garbage.state
expect_error "missing events"          1 "nothing.txt: no such file" stereo16.wav out.wav --events nothing.txt
expect_error "bad event"               1 "bad-events.txt: line 2: mix: 1.5 is out of range" stereo16.wav out.wav --events bad-events.txt
expect_error "zero byte in events"     1 "nul-events.txt: line 2: holds a byte that is not text (0x00)" stereo16.wav out.wav --events nul-events.txt
expect_error "output folder missing"   1 "its folder does not exist" stereo16.wav nowhere/out.wav
expect_error "output is a folder"      1 "folder.wav: is a directory" stereo16.wav folder.wav
expect_error "output not writable"     1 "cannot be written" stereo16.wav /proc/quorvel-render-out.wav
expect_error "state over output"       1 "named both as OUT.wav and as --save-state" stereo16.wav out.wav --save-state out.wav
expect_error "state over input"        1 "stereo16.wav: is the same file as IN.wav" stereo16.wav out.wav --save-state stereo16.wav

# --help prints the usage on stdout and succeeds.
run_renderer --help >stdout.txt 2>stderr.txt || fail "--help: non-zero exit"
grep -q "^Usage: quorvel-render IN.wav OUT.wav \[options\]" stdout.txt || fail "--help: no usage line"
grep -q "^  --force  *replace OUT.wav" stdout.txt || fail "--help: no --force"
[[ ! -s stderr.txt ]] || fail "--help: wrote to stderr"

# Good inputs of each kind give a 32-bit float WAV of the same rate, channels and length, silently.
for input in stereo16.wav mono24.wav float32.wav; do
    rm -f out.wav
    run_renderer "$input" out.wav --repeats 3 >stdout.txt 2>stderr.txt || fail "$input: exit $?: $(cat stderr.txt)"
    [[ ! -s stdout.txt && ! -s stderr.txt ]] || fail "$input: printed something off a terminal"
    read -r _ channels rate _ frames <<<"$(describe "$input")"
    [[ $(describe out.wav) == "3 $channels $rate 32 $frames" ]] || fail "$input: output header $(describe out.wav)"
done

# A chunk without its pad byte is read past; a ds64 size short of the audio is rendered as declared, and said.
rm -f out.wav
run_renderer unpadded.wav out.wav 2>stderr.txt || fail "unpadded.wav: exit $?: $(cat stderr.txt)"
[[ $(describe out.wav) == "3 2 48000 32 4800" ]] || fail "unpadded.wav: output header $(describe out.wav)"
run_renderer short-ds64.wav out.wav 2>stderr.txt || fail "short-ds64.wav: exit $?: $(cat stderr.txt)"
[[ $(wc -l <stderr.txt) -eq 1 ]] && grep -qF "short-ds64.wav: its ds64 chunk declares 4000 bytes of audio, but 19200 follow; only the declared 1000 frames (0.021 s) were rendered" stderr.txt \
    || fail "short-ds64.wav: expected one line saying what was rendered, got: $(cat stderr.txt)"
[[ $(describe out.wav) == "3 2 48000 32 1000" ]] || fail "short-ds64.wav: output header $(describe out.wav)"

# File names beyond ASCII, as musicians name their takes.
cp stereo16.wav 'prise-été.wav'
run_renderer 'prise-été.wav' 'à-l’envers.wav' 2>stderr.txt || fail "a name beyond ASCII: exit $?: $(cat stderr.txt)"
[[ -s 'à-l’envers.wav' ]] || fail "a name beyond ASCII: no output under that name: $(ls)"

# Samples that are not numbers are counted in one line; the output is still written.
rm -f out.wav
run_renderer nan.wav out.wav >stdout.txt 2>stderr.txt || fail "nan.wav: exit $?: $(cat stderr.txt)"
[[ $(wc -l <stderr.txt) -eq 1 ]] && grep -qF "nan.wav: 2 samples are not numbers or are infinite; they were rendered as silence" stderr.txt \
    || fail "nan.wav: expected one line counting the samples, got: $(cat stderr.txt)"
[[ -s out.wav ]] || fail "nan.wav: no output"

# The saved state is the application's binary container, and it loads back.
run_renderer stereo16.wav out.wav --mix 0.3 --save-state saved.state 2>stderr.txt || fail "--save-state: $(cat stderr.txt)"
[[ $(head -c 4 saved.state) == "VC2!" ]] || fail "--save-state: not a state container"
run_renderer stereo16.wav out.wav --state saved.state 2>stderr.txt || fail "--state of a saved state: $(cat stderr.txt)"

# On a terminal a long input shows a progress bar that --quiet hides; a short one shows none. What the
# terminal got is read without its control sequences (Wine's console hides and shows the cursor around
# every character it writes).
on_terminal() {
    script -qec "$launcher '$renderer' $*" /dev/null | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' >tty.txt
}
on_terminal long.wav out.wav
grep -q "100%" tty.txt || fail "no progress bar on a terminal: $(cat tty.txt)"
on_terminal long.wav out.wav --quiet
grep -q "%" tty.txt && fail "--quiet still shows progress"
on_terminal stereo16.wav out.wav
grep -q "%" tty.txt && fail "a short input shows progress"

if [[ $failures -ne 0 ]]; then
    echo "$failures failed"
    exit 1
fi
echo "render e2e: all checks passed"

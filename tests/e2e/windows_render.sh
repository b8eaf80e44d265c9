#!/usr/bin/env bash
# The Windows renderer (quorvel-render.exe, built by scripts/build-windows): its PE facts; under Wine
# the same checks as the Linux tool's (render.sh: the error table and the good inputs); then the same
# files rendered with the same settings by both, and how far the Windows output departs from the
# Linux one, reported and not judged: Windows' maths library is not glibc's.
# Skipped (77) when it was not built, except in CI, where it must be.
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
exe="$QV_WINDOWS_BUILD/quorvel-render.exe"
linux="$QV_BUILD_DIR/quorvel-render"

qv_check_windows_file renderer "$exe"
[[ -x "$linux" ]] || qv_fail "no Linux renderer at $linux"

unset DISPLAY
qv_use_wine_prefix
QUORVEL_RENDERER="$exe" QUORVEL_RENDERER_LAUNCHER=wine bash "$here/render.sh" \
    || qv_fail "the Windows renderer under Wine failed the renderer's checks"

# The live test's signal as a stereo float WAV and, with only its left channel, a mono 24-bit one.
cd "$qv_tmp"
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

# NAME INPUT OPTIONS...: both renderers, then the difference.
cases=0
compare() {
    local name=$1 input=$2
    shift 2
    "$linux" "$input" "linux-$name.wav" --quiet "$@" || qv_fail "$name: the Linux renderer failed"
    wine "$exe" "$input" "windows-$name.wav" --quiet "$@" || qv_fail "$name: the Windows renderer failed"
    /usr/bin/python3 - "$here" "$name" "linux-$name.wav" "windows-$name.wav" <<'PY'
import math, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
from live_check import read_wav

name = sys.argv[2]
linux, windows = (read_wav(path, 1).ravel() for path in sys.argv[3:5])
if len(linux) != len(windows):
    sys.exit(f"FAIL: {name}: {len(linux)} samples from Linux, {len(windows)} from Windows")
differing = int(np.count_nonzero(linux.view("<u4") != windows.view("<u4")))
largest = float(np.max(np.abs(linux.astype(np.float64) - windows.astype(np.float64)))) if differing else 0.0
level = f"{20 * math.log10(largest):.1f} dBFS" if largest > 0 else "-inf dBFS"
print(f"{name}: {'identical' if differing == 0 else 'differs'}: {differing} of {len(linux)} samples differ, "
      f"largest difference {largest:.3g} ({level})")
PY
    cases=$((cases + 1))
}

echo "Windows output against Linux output, same files and settings:"
compare defaults stereo.wav
compare moved stereo.wav --mix 0.7 --clock 0.3 --speed -12 --repeats 4 --tail
compare synced stereo.wav --sync --bpm 96 --speed 7 --repeats 10 --block 333
compare automated stereo.wav --events moves.txt --block 256
compare mono mono24.wav --mix 1 --volume 0.9 --speed 12 --repeats 6
echo "windows_render: ok ($cases comparisons reported)"

"""Holds what the running application played to what the processor computes for the same input.

    live_check.py signal SIGNAL.f32 [SECONDS]
        writes the test signal: four seconds of plucked tones and noise bursts, different per channel,
        repeated to SECONDS when given.
    live_check.py check RECORDING.f32 SIGNAL.f32 RENDERER BLOCK PERIOD [--state FILE] [--moved ID VALUE]
        aligns the recording with the processor and compares them sample for sample; BLOCK is the
        application's device block, PERIOD the JACK period.

Signals and recordings are stereo, interleaved 32-bit floats at 48 kHz.

Alignment: before the signal arrives the effect plays its own noise floor, which is the same from the
processor's first sample on, so matching it fixes where the processor's sample 0 lies in the recording.
The first recorded sample that departs from that floor is where the signal entered the processor (the
dry share of the mix passes it at once). The processor is then run by the renderer on silence up to
that sample followed by the signal, in blocks of the device's size, and must equal the recording
bit for bit to its end, apart from dropouts: whole device periods of zeros played while the
application was late, which are reported (exit status 3) rather than taken for a wrong sound. A
renderer built for Windows (a .exe) is run under Wine, the processor of the Windows build. With
--moved, one parameter was changed on the panel while the audio ran: the change must take effect at
one block boundary, which is found and reported.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000


def make_signal(path, total_seconds=None):
    rng = np.random.default_rng(20261217)
    seconds = 4.0
    t = np.arange(int(seconds * RATE)) / RATE
    signal = np.zeros((len(t), 2))
    for channel, notes in enumerate(([220.0, 330.0, 262.0, 392.0], [165.0, 247.0, 294.0, 440.0])):
        for i, frequency in enumerate(notes):
            start = i * RATE + channel * 3001
            n = len(t) - start
            pluck = np.sin(2 * np.pi * frequency * t[:n]) * np.exp(-t[:n] * 3.0)
            signal[start:, channel] += 0.4 * pluck
        burst = rng.uniform(-0.3, 0.3, RATE // 10) * np.hanning(RATE // 10)
        signal[RATE // 2 + channel * 700: RATE // 2 + channel * 700 + len(burst), channel] += burst
    # Both channels start at once with a sample well above the quantiser's step.
    signal[0] = [0.25, -0.25]
    if total_seconds:
        signal = np.resize(signal, (int(float(total_seconds) * RATE), 2))
    signal.astype("<f4").tofile(path)


def read_frames(path):
    return np.fromfile(path, dtype="<f4").reshape(-1, 2)


def write_wav(path, frames):
    data = np.ascontiguousarray(frames, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * 8, 8, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path, channels=2):
    """The frames of a 32-bit float WAV file, as the renderer writes them."""
    blob = open(path, "rb").read()
    position = 12
    while position + 8 <= len(blob):
        kind, size = blob[position:position + 4], struct.unpack_from("<I", blob, position + 4)[0]
        if kind == b"data":
            return np.frombuffer(blob[position + 8:position + 8 + size], dtype="<f4").reshape(-1, channels)
        position += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


class Renderer:
    def __init__(self, program, block, state):
        self.program, self.block, self.state = program, block, state
        self.folder = tempfile.mkdtemp()
        self.windows = program.endswith(".exe")

    def path(self, unix_path):
        """A file name as the renderer sees it: under Wine the Unix root is drive Z:."""
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\") if self.windows else unix_path

    def run(self, frames, moves=()):
        source, target = os.path.join(self.folder, "in.wav"), os.path.join(self.folder, "out.wav")
        write_wav(source, frames)
        command = ["wine"] if self.windows else []
        command += [self.program, self.path(source), self.path(target), "--block", str(self.block), "--quiet"]
        if self.state:
            command += ["--state", self.path(self.state)]
        if moves:
            events = os.path.join(self.folder, "events.txt")
            with open(events, "w") as f:
                for sample, parameter, value in moves:
                    f.write(f"{sample / RATE!r} {parameter} {value}\n")
            command += ["--events", self.path(events)]
        subprocess.run(command, check=True)
        return read_wav(target)


def first_difference(a, b):
    differs = np.flatnonzero(np.any(a.view(np.uint32) != b.view(np.uint32), axis=1))
    return int(differs[0]) if len(differs) else None


def compare_with_dropouts(recording, reference, period):
    """Compares the recording with the processor's output, allowing for dropouts: whole device periods
    of exact zeros that the device played when the application was late, after which the stream goes
    on intact (delayed by the gap, or with the late samples skipped). Returns the dropouts as
    (recording position, length) and the first recording position that is neither, with the
    processor's sample that should have been there, or None and None."""
    dropouts, i, j = [], 0, 0
    while True:
        n = min(len(recording) - i, len(reference) - j)
        p = first_difference(recording[i:i + n], reference[j:j + n])
        if p is None:
            return dropouts, None, None
        i, j = i + p, j + p
        gap = 0
        while gap < 16 * period and i + gap + period <= len(recording) and not np.any(recording[i + gap:i + gap + period]):
            gap += period
        resumed = None
        for skipped in (0, gap) if gap else ():
            tail = min(period, len(recording) - i - gap, len(reference) - j - skipped)
            if first_difference(recording[i + gap:i + gap + tail], reference[j + skipped:j + skipped + tail]) is None:
                resumed = skipped
                break
        if resumed is None:
            return dropouts, i, j
        dropouts.append((i, gap))
        i, j = i + gap, j + resumed


def align(recording, floor):
    """Where the processor's sample 0 lies in the recording, from its noise floor."""
    window = 512
    first = int(np.flatnonzero(floor[:, 0] != 0)[0])
    for candidate in np.flatnonzero(recording[:, 0] == floor[first, 0]):
        offset = int(candidate) - first
        if offset >= 0 and first_difference(recording[offset:offset + window], floor[:window]) is None:
            return offset
    return None


def check(recording_path, signal_path, program, block, period, state, moved):
    recording = read_frames(recording_path)
    signal = read_frames(signal_path)
    render = Renderer(program, block, state)
    report = {"recorded_frames": len(recording), "block": block}

    floor = render.run(np.zeros_like(recording))
    offset = align(recording, floor)
    if offset is None:
        return report, "the recording never shows the processor's noise floor"
    report["processor_start"] = offset
    compared = recording[offset:]
    _, _, entry = compare_with_dropouts(compared, floor[:len(compared)], period)
    if entry is None:
        return report, "the signal never reached the output"
    report["signal_entry"] = entry

    heard = np.zeros_like(compared)
    heard[entry:entry + len(signal)] = signal[:len(compared) - entry]
    expected = render.run(heard)
    if moved:
        parameter, value = moved
        _, _, departure = compare_with_dropouts(compared, expected, period)
        if departure is None:
            return report, f"the move of {parameter} never changed the output"
        # The boundary whose render agrees with the recording longest is where the change took effect.
        best, best_agreement = None, -1
        for boundary in range(departure // block * block, max(-1, departure // block * block - 4 * block), -block):
            candidate = render.run(heard, [(boundary, parameter, value)])
            _, _, agreement = compare_with_dropouts(compared, candidate, period)
            agreement = len(compared) if agreement is None else agreement
            if agreement > best_agreement:
                best, best_agreement, expected = boundary, agreement, candidate
        report["moved"] = {"parameter": parameter, "value": value, "first_changed_sample": departure,
                           "block_start": best, "block_index": best // block}
    report["frames_compared"] = len(compared)
    dropouts, mismatch, _ = compare_with_dropouts(compared, expected, period)
    report["dropouts"] = dropouts
    if mismatch is not None:
        report["first_mismatch"] = mismatch
        return report, "the application's output differs from the processor's"
    if dropouts:
        return report, f"{len(dropouts)} dropouts: the application fell behind (otherwise equal to the processor)"
    return report, None


def main():
    if sys.argv[1] == "signal":
        make_signal(*sys.argv[2:4])
        return
    args = sys.argv[2:]
    state = moved = None
    if "--state" in args:
        i = args.index("--state")
        state = args[i + 1]
        del args[i:i + 2]
    if "--moved" in args:
        i = args.index("--moved")
        moved = (args[i + 1], args[i + 2])
        del args[i:i + 3]
    recording_path, signal_path, program, block, period = args
    report, failure = check(recording_path, signal_path, program, int(block), int(period), state, moved)
    print(json.dumps(report))
    if failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        # 3: equal but for dropouts, the application falling behind; 1: any other difference.
        sys.exit(1 if "first_mismatch" in report else 3)


if __name__ == "__main__":
    main()

"""same_after_lead_in.py EXPORT.wav REFERENCE.wav

Fails unless the export's samples equal, bit for bit, a stretch of the reference that starts K frames
in: the host ran the plug-in through K frames of silence before the export began, and the reference
was rendered from the same state through a long enough silence. Both files are 32-bit float WAV."""
import struct
import sys

import numpy as np


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, channels, samples = 12, None, None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            tag, channels = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag == 0xFFFE:  # extensible: the format is the sub-format's first two bytes
                tag = struct.unpack("<H", body[24:26])[0]
            if tag != 3 or bits != 32:
                sys.exit(f"{path}: not 32-bit float (format {tag}, {bits} bits)")
        elif kind == b"data":
            samples = np.frombuffer(body, dtype="<u4")
        pos += 8 + size + (size & 1)
    if channels is None or samples is None:
        sys.exit(f"{path}: no format or no data")
    return samples[: len(samples) // channels * channels].reshape(-1, channels)


export, reference = read_float_wav(sys.argv[1]), read_float_wav(sys.argv[2])
if export.shape[1] != reference.shape[1] or len(export) == 0:
    sys.exit(f"the export has {export.shape} samples, the reference {reference.shape}")
nonzero = np.flatnonzero(export[:, 0] & 0x7FFFFFFF)
if len(nonzero) == 0:
    sys.exit("the export is silent: the effect's noise is missing")
first = nonzero[0]
for start in np.flatnonzero(reference[:, 0] == export[first, 0]) - first:
    if start >= 0 and start + len(export) <= len(reference) and np.array_equal(reference[start:start + len(export)], export):
        print(f"the export equals the reference after {start} frames ({start / 48000:.3f} s at 48 kHz), "
              f"over {len(export)} frames")
        sys.exit(0)
sys.exit(f"no stretch of the reference equals the export ({len(export)} frames; the reference has {len(reference)})")

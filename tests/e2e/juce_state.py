"""Reads and writes the processor state as the standalone application stores it in its settings file:
the binary XML container (magic, length, UTF-8 text, zero byte) in JUCE's MemoryBlock base-64 text form."""
import struct
import sys

MAGIC = 0x21324356
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def container(xml_text: str) -> bytes:
    body = xml_text.encode("utf-8")
    return struct.pack("<ii", MAGIC, len(body)) + body + b"\0"


def xml_of(blob: bytes) -> str:
    magic, length = struct.unpack_from("<ii", blob)
    if magic != MAGIC or length <= 0:
        raise ValueError("not a state container")
    return blob[8:8 + length].decode("utf-8")


def to_base64(data: bytes) -> str:
    bits = int.from_bytes(data, "little")
    chars = ((len(data) * 8) + 5) // 6
    return f"{len(data)}." + "".join(ALPHABET[(bits >> (6 * i)) & 63] for i in range(chars))


def from_base64(text: str) -> bytes:
    size_text, _, encoded = text.partition(".")
    size = int(size_text)
    bits = 0
    for i, ch in enumerate(encoded):
        bits |= ALPHABET.index(ch) << (6 * i)
    return (bits & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


if __name__ == "__main__":
    # encode XML_TEXT  -> base-64 state;  decode BASE64 -> XML text;  file XML_TEXT PATH -> a state file;
    # encode-file PATH -> base-64 state of a state file
    if sys.argv[1] == "encode":
        print(to_base64(container(sys.argv[2])))
    elif sys.argv[1] == "encode-file":
        with open(sys.argv[2], "rb") as f:
            print(to_base64(f.read()))
    elif sys.argv[1] == "file":
        with open(sys.argv[3], "wb") as f:
            f.write(container(sys.argv[2]))
    else:
        print(xml_of(from_base64(sys.argv[2])))

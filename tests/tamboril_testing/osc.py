"""A small OSC 1.0 encoder for the end-to-end tests: liblo's oscsend sends no bundles, and
Traktor's messages count only inside one."""
import struct


def padded(text: bytes) -> bytes:
    """An OSC string: the bytes, one NUL, then NULs up to a multiple of four."""
    out = text + b"\0"
    return out + b"\0" * (-len(out) % 4)


def message(address: str, tag: str, value) -> bytes:
    """A message with one 4-byte argument: tag "f" (float), "i" (int) or "raw" (4 bytes)."""
    if tag == "f":
        argument = struct.pack(">f", value)
    elif tag == "i":
        argument = struct.pack(">i", value)
    else:
        argument = value
        tag = "f"
    return padded(address.encode()) + padded(("," + tag).encode()) + argument


def bundle(*elements: bytes) -> bytes:
    """"#bundle", the immediate time tag 1, then each element behind its size."""
    out = padded(b"#bundle") + struct.pack(">Q", 1)
    for e in elements:
        out += struct.pack(">i", len(e)) + e
    return out


def traktor(address: str, value: float) -> bytes:
    return bundle(message(address, "f", value))


def xfader(value: float) -> bytes:
    return traktor("/Traktor.XFader", value)


def deck_beat(deck: int, value: float = 1.0) -> bytes:
    return traktor(f"/Traktor.Deck{deck}.Beat", value)


def deck_seek(deck: int, seconds: float) -> bytes:
    return traktor(f"/Traktor.Deck{deck}.Seek", seconds)


def phase(value: int) -> bytes:
    """A bare VirtualDJ phase message."""
    return message("/VirtualDJ/Phase", "i", value)


PING = padded(b"/__PING") + padded(b",")
PONG = bytes.fromhex("2F5F5F504F4E47002C730000444D58436F6E74726F6C0000")

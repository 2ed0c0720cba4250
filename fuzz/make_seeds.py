#!/usr/bin/env python3
"""Writes the seed corpus of quillmere-fuzz: real meter traffic laid out the way the
target reads its input (texts from the front, choices from the back)."""
import os
import sys

ADDR = [0x12, 0x23, 0x34, 0x45, 0x10, 0x67, 0x78]


def frame(c, di0, di1, data=(), broadcast=False, addr=ADDR):
    head = [0x68] + ([0xAA] * 8 if broadcast else [0x10] + list(addr))
    body = head + [c, 3 + len(data), di0, di1, 0x00] + list(data)
    return bytes([0xFE] * 3 + body + [sum(body) & 0xFF, 0x16])


def rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & 0xFFFFFFFF if r else x


def recharge(count, amount, addr=ADDR):
    k = sum(addr) & 0xFF
    s = (count & 0xFF) ^ k
    e = rotl(amount ^ (k * 0x01010101), s & 0x1F)
    return [s] + list(e.to_bytes(4, "big"))


def text(s):
    # FuzzedDataProvider ends a random-length string at a backslash and another character.
    return s.encode() + b"\\ "


def seed(stream, reads, command=6, count="5", amount="837"):
    """reads: list of (awaited, size) that split `stream` in order."""
    front = text(count) + text(amount) + text("786710") + text("45342312") + text("0")
    back = [command, 0, 1]                       # command, digit edit, valve item 0
    back += list((2024).to_bytes(3, "big")) + [3, 5, 9, 7, 30]
    back += ADDR + [5] + list((837).to_bytes(4, "big"))
    for awaited, size in reads:
        back += [1 if awaited else 0, size >> 8, size & 0xFF]
    return front + stream + bytes(reversed(back))


def whole(stream, awaited=True):
    return [(awaited, len(stream))]


def singles(stream):
    return [(True, 1)] * len(stream)


def main(out):
    os.makedirs(out, exist_ok=True)
    debug = [0, 0, 0x30, 0x39, 3, 0x0A, 0x64, 0, 0x7A, 0x12, 0, 0, 0, 0x0C, 0xE4, 0x81, 1,
             0xF4, 0, 0, 0, 7, 0, 0, 1, 0, 0x22, 0x07, 0x30, 0x14, 0x05, 0x09, 2]
    meter = [0x49, 0x96, 0x02, 0xD2, 0xFF, 0xFF, 0xFF, 0x9C, 0, 0, 3, 0x45, 5, 0x24]
    bad = bytearray(frame(0x01, 0x90, 0x1F))
    bad[17] ^= 1
    seeds = {
        "read-address": frame(0x03, 0x81, 0x0A, broadcast=True)
        + frame(0x83, 0x81, 0x0A, broadcast=True),
        "read-data": frame(0x01, 0x90, 0x1F) + frame(0x81, 0x90, 0x1F, meter),
        "recharge": frame(0x04, 0xA0, 0x13, recharge(5, 837))
        + frame(0x84, 0xA0, 0x13, recharge(5, 837)),
        "debug-24": frame(0xEF, 0xFF, 0xFF) + frame(0xFF, 0xFF, 0xFF, debug),
        "debug-23": frame(0xFF, 0xFF, 0xFF, debug[:-1]),
        "write-address": frame(0x15, 0xA0, 0x18, ADDR, True) + frame(0x95, 0xA0, 0x18, ADDR, True),
        "base-reading": frame(0x16, 0xA0, 0x16, [7, 0x5B, 0xCD, 0x15])
        + frame(0x96, 0xA0, 0x16, [7, 0x5B, 0xCD, 0x15]),
        "valve-clock-clear": frame(0x84, 0xA0, 0x17, [0x55]) + frame(0x84, 0xA0, 0xFF,
                                                                     [0x24, 3, 5, 9, 7, 0x30])
        + frame(0x84, 0xA0, 0x21, [0xA5]),
        "unknown-and-silent": frame(0xC1, 0x90, 0x1F) + frame(0x84, 0xA0, 0x99, [0]),
        "wrong-checksum": bytes(bad) + frame(0x81, 0x90, 0x1F, meter),
        "short-replies": frame(0xFF, 0xFF, 0xFF, [0x33] * 40) + frame(0x81, 0x90, 0x1F, meter[:5])
        + bytes([0xFE, 0x68, 0x10, 0x78, 0x16]),
        "longest": frame(0x96, 0xA0, 0x16, [1] * 237),
    }
    for name, stream in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed(stream, whole(stream)))
    rd = seeds["read-data"]
    with open(os.path.join(out, "read-data-bytewise"), "wb") as f:
        f.write(seed(rd, singles(rd)))
    with open(os.path.join(out, "not-awaited"), "wb") as f:
        f.write(seed(rd, whole(rd, awaited=False)))
    rc = seeds["recharge"]
    with open(os.path.join(out, "recharge-bad-count"), "wb") as f:
        f.write(seed(rc, whole(rc), command=3, count=""))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "seeds"))

#!/usr/bin/env python3
"""Writes the seed inputs of the status fuzz target into fuzz/corpus/status/.

An input is: code index, pointer mask, counted capacity, flags (bit 0: keep the call code;
bit 1: empty answer), then the answer's bytes (a wire record, little-endian)."""
import os
import struct

CODES = [0x40FF, 0x4101, 0x4102, 0x4106, 0x4107, 0x410D, 0x410E, 0x410F, 0x4111, 0x4112,
         0x4115, 0x4116, 0x4117, 0x4124, 0x4125, 0x4127, 0x4129]
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "status")
os.makedirs(out, exist_ok=True)


def wire(code, size=4000, words=(), areas=()):
    w = bytearray(size)
    struct.pack_into("<IIHhII", w, 0, 0, 0x11223344, 0x5566, code - 0x10000 if code > 0x7FFF else code, 0, 0)
    for at, value in words:
        struct.pack_into("<I", w, at, value)
    for at, data in areas:
        w[at:at + len(data)] = data
    return bytes(w)


def lp(text, size):
    b = bytearray(size)
    b[0] = len(text)
    b[1:1 + len(text)] = text.encode()
    return bytes(b)


def seed(name, code, mask, count, flags, answer):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([CODES.index(code), mask, count, flags]) + answer)


seed("plain-version", 0x40FF, 0, 0, 1, wire(0x40FF, 92, words=[(24, 0x12340005), (28, 7)]))
seed("session-all", 0x410F, 0x0F, 0, 1,
     wire(0x410F, words=[(24, 68), (28, 2), (32, 100), (36, 356), (48, 5), (52, 612)],
          areas=[(68, lp("alice", 32)), (100, lp("ws-1", 256)), (356, lp("zone", 256)),
                 (612, lp("M$", 32))]))
seed("session-string-too-long", 0x4117, 0x01, 0, 1, wire(0x4117, words=[(24, 68)], areas=[(68, b"\x28")]))
seed("logon-none", 0x4106, 0x83, 0, 1, wire(0x4106, words=[(24, 68), (28, 0xFFFFFFFF), (32, 9)]))
seed("message-both", 0x4112, 0x03, 0, 1,
     wire(0x4112, words=[(24, 7), (28, 68), (32, 324)], areas=[(68, lp("disk", 256)), (324, lp("c", 256))]))
seed("audit-list-counts", 0x4127, 0x07, 40, 1,
     wire(0x4127, words=[(24, 1), (28, 68), (32, 20), (36, 324), (40, 12), (44, 344)],
          areas=[(68, lp("key", 256)), (344, b"response-bytes")]))
seed("audit-info-count-too-large", 0x4124, 0x01, 16, 1, wire(0x4124, words=[(28, 17), (32, 68)]))
seed("pref-data", 0x4129, 0x01, 100, 1, wire(0x4129, words=[(28, 3), (32, 5), (36, 68)], areas=[(68, b"prefs")]))
seed("set-transport-empty-answer", 0x410E, 0x01, 0, 3, b"")
seed("offset-outside", 0x4101, 0x01, 0, 1, wire(0x4101, words=[(26, 3999)]))
seed("other-code", 0x410F, 0x01, 0, 0, wire(0x4106, words=[(24, 68)]))

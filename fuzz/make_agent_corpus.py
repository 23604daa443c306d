#!/usr/bin/env python3
"""Writes the seed inputs of the scatter and keyapi fuzz targets into fuzz/corpus/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def entry(keyword, type_, data):
    pad = (4 - len(data) % 4) % 4
    return keyword.encode() + type_.encode() + struct.pack(">I", len(data)) + data + b"\0" * pad


def long_(keyword, value):
    return entry(keyword, "long", struct.pack(">I", value & 0xFFFFFFFF))


def text(keyword, value):
    return entry(keyword, "text", value.encode() if isinstance(value, str) else value)


def message(children):
    body = b"".join(children)
    return b"rplyAPIC" + struct.pack(">I", len(body)) + body


def header(status, length):
    return struct.pack("<iIII", status, 10, 4242, length & 0xFFFFFFFF)


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


# scatter: byte 0 (channel, segments - 1, null second), 2 bytes of capacity per segment, message.
def scatter(name, flags, capacities, msg):
    assert len(capacities) == 1 + ((flags >> 1) & 3)
    write("scatter", name, bytes([flags]) + b"".join(struct.pack("<H", c) for c in capacities) + msg)


payload = bytes(range(40))
scatter("pipe-one-segment", 0, [64], header(0, 40) + payload)
scatter("pipe-split-4-100", 2, [4, 100], header(0, 10) + payload[:10])
scatter("pipe-cut-256", 0, [256], header(0, 300) + bytes(300))
scatter("pipe-length-lies", 4, [8, 8, 8], header(0, 0x7FFFFFF0) + payload)
scatter("pipe-negative-length", 0, [64], header(0, 0xFFFFFFF0) + payload)
scatter("pipe-short-header", 0, [64], b"\0" * 8)
scatter("pipe-no-reply-status", 0, [64], header(-102, 40) + payload)
scatter("pipe-agent-status", 6, [1, 2, 3, 4], header(-5, 40) + payload)
scatter("pipe-null-second", 12, [4, 4, 4], header(0, 12) + payload[:12])
scatter("shm-one-segment", 1, [64], header(0, 40) + payload)
scatter("shm-oversized-length", 3, [0xFFFF, 0xFFFF], header(0, 0x40010))
scatter("shm-zero-capacity", 1, [0], header(0, 40) + payload)

# keyapi: export index, variant, shape, status (4), reply.
everything = message([
    long_("vers", 0x00030005), long_("svrs", 7), long_("trns", 3), long_("flag", 0x11),
    text("host", "relay.example"), long_("mask", 0x028001F8), text("msgs", "Disk full"),
    text("msgc", "Free some space"), long_("sess", 5), long_("srvr", 2), text("user", "alice"),
    text("zone", "north"), text("maid", b"M$\x01\xab"), long_("addr", 0x0A000001),
    long_("link", 3), long_("stat", 4), long_("trst", 127), long_("lock", 0x51),
    text("name", "alice"), text("pass", "secret"),
    entry("srsp", "data", bytes([15, 0]) + struct.pack(">IHHB", 42, 2, 1, 5) + b"alpha"),
])
long_texts = message([text(k, "x" * 300) for k in ("user", "host", "zone", "maid", "msgs", "msgc", "name", "pass")])
wrong_types = message([text(k, "abcd") for k in ("vers", "svrs", "trns", "flag", "sess", "srvr", "lock")] +
                      [long_(k, 1) for k in ("user", "host", "srsp", "maid")])
containers = message([entry(k, "APIC", long_("inner", 1)) for k in ("user", "srsp", "vers", "sess", "maid")])
EXPORTS = 30
for index in range(EXPORTS):
    write("keyapi", f"{index:02d}-everything", bytes([index, 0, 0]) + b"\0" * 4 + everything)
    write("keyapi", f"{index:02d}-shm-variant1", bytes([index, 1, 1]) + b"\0" * 4 + everything)
# The time, poll, audit, preference, host information, server page and launch rows, then the
# structured and asynchronous calls, whose answer is a wire record (4,000 bytes at most).
families = message([
    long_("diff", 0xFFFFFFF6), long_("offs", 3600), long_("last", 1699990000), long_("ISRV", 1),
    long_("DERR", 2), long_("TIME", 1700000000), long_("GMTO", 0xFFFFF1F0), long_("FREE", 9),
    long_("VERS", 3), text("NAME", "vault-a"), long_("KEYS", 4), long_("MAXU", 10),
    long_("CURU", 2), long_("FULL", 3), long_("cook", 5), text("msgc", "auditing"),
    entry("arsp", "data", b"\x01\x02\x03"), long_("auid", 1), long_("pend", 0),
    long_("mark", 1), entry("pref", "data", b"hello"), text("osvr", "Debian 12"),
])
wire = struct.pack("<IHhI", 0x01020304, 0x0506, 0x410F, 0) + b"\0" * 8 + struct.pack("<I", 0)
wire = wire.ljust(92, b"\0")
FAMILY_EXPORTS = range(30, 43)
STRUCTURED_EXPORTS = range(43, 50)
for index in FAMILY_EXPORTS:
    write("keyapi", f"{index:02d}-families", bytes([index, 0, 0]) + b"\0" * 4 + families)
    write("keyapi", f"{index:02d}-shm-variant1", bytes([index, 1, 1]) + b"\0" * 4 + families)
for index in STRUCTURED_EXPORTS:
    write("keyapi", f"{index:02d}-wire-record", bytes([index, 0, 0]) + b"\0" * 4 + wire)
    write("keyapi", f"{index:02d}-shm-variant1", bytes([index, 1, 1]) + b"\0" * 4 + wire)
write("keyapi", "poll-failed", bytes([33, 0, 0x10]) + struct.pack("<i", -1728) + families)
write("keyapi", "status-empty-answer", bytes([43, 0, 0]) + b"\0" * 4)
write("keyapi", "status-async-empty-answer", bytes([47, 0, 0]) + b"\0" * 4)
write("keyapi", "empty-reply", bytes([6, 0, 0]) + b"\0" * 4 + message([]))
write("keyapi", "long-texts", bytes([17, 0, 0]) + b"\0" * 4 + long_texts)
write("keyapi", "wrong-types", bytes([16, 0, 0]) + b"\0" * 4 + wrong_types)
write("keyapi", "containers", bytes([23, 0, 0]) + b"\0" * 4 + containers)
write("keyapi", "agent-status", bytes([16, 0, 0x10]) + struct.pack("<i", -5) + everything)
write("keyapi", "raw-lying-length", bytes([4, 0, 2]) + b"\0" * 4 + header(0, 0x7FFFFFF0) + everything)
write("keyapi", "malformed", bytes([25, 0, 0]) + b"\0" * 4 + b"rplyAPIC\0\0\0\x20" + long_("sess", 1))

#!/usr/bin/env python3
"""Writes the committed seed corpora under fuzz/seeds/<target>/.

The seeds are the tests' own fixtures: the frame bytes of tests/proto/frames_test.cpp
(rebuilt here field by field), the JSON documents that tests/report and
tests/records decode, cut out of their raw string literals, and the trace
replies of tests/path. Run it again after changing those fixtures; it
rewrites the seed folders whole.
"""
import hashlib
import pathlib
import re
import shutil
import struct

root = pathlib.Path(__file__).resolve().parent.parent
seeds = root / "fuzz" / "seeds"
MAGIC = b"KRVN"
VERSION = 1


def hello(op, flags, dur, rate, payload, stream, test_id, pad_to=40, cookie=0):
    b = MAGIC + struct.pack(">BBH IIII QQ", VERSION, op, flags, dur, rate, payload, stream, test_id, cookie)
    return b + bytes(pad_to - len(b))


def ack(status, port, node_id, nanos):
    b = MAGIC + struct.pack(">BBH", VERSION, status, port) + node_id.encode().ljust(32, b"\0")
    return b + struct.pack(">q", nanos)


def summary(nbytes, packets, highest, dur):
    return struct.pack(">QQQI", nbytes, packets, highest, dur) + bytes(4)


def udp_header(kind, seq, nanos, payload=b""):
    return MAGIC + struct.pack(">BBH Q q", VERSION, kind, 0, seq, nanos) + payload


def raw_strings(path):
    """Each run of adjacent C++ raw string literals in the file, joined as the compiler joins them."""
    text = (root / path).read_text()
    literal = r'R"\((.*?)\)"'
    runs = re.finditer(literal + r'(?:\s*' + literal + r')*', text, re.S)
    return ["".join(re.findall(literal, run.group(0), re.S)) for run in runs]


def json_docs(path, first_char="{"):
    return [d.encode() for d in raw_strings(path) if d.startswith(first_char)]


def trace_packets(path, identifier=0x1F2E):
    """The hex packet constants of the trace test, each behind the identifier the test probes with."""
    text = (root / path).read_text()
    consts = re.findall(r'const std::string k\w+ =\s*((?:"[0-9a-f ]*"\s*)+);', text)
    packets = [bytes.fromhex("".join(re.findall(r'"([0-9a-f ]*)"', c)).replace(" ", "")) for c in consts]
    return [struct.pack(">H", identifier) + p for p in packets]


corpora = {
    "hello_fuzz": [
        hello(2, 0x9001, 0x01020304, 8000, 128 * 1024, 3, 0x1122334455667788),
        hello(1, 0, 0, 0, 0, 0, 7),
        hello(2, 0, 10000, 50000, 65536, 0, 42),
        hello(3, 0, 8000, 0, 1200, 15, 43),
        hello(1, 0x9001, 0, 0, 0, 0, 44, pad_to=128),
        hello(2, 0, 60000, 0, 60000, 0, 0x1122334455667788, cookie=0xC0FFEE0102030405),
    ],
    "ack_fuzz": [
        ack(2, 8443, "kr-01", -2),
        ack(0, 443, "node-with-a-thirty-two-byte-id!!", 1_700_000_000_000_000_000),
        ack(1, 0, "", 0),
        ack(4, 8443, "kr-01", 0x40FFEE0102030405),  # the cookie status: the last 8 bytes are the cookie
    ],
    "summary_fuzz": [
        summary(0x0102030405060708, 256, 0xFFFFFFFFFFFFFFFE, 10000),
        summary(0, 0, 0, 0),
    ],
    "udp_header_fuzz": [
        udp_header(3, 0x0A0B, -(2**63) + 1),
        udp_header(1, 1, 1_700_000_000_000_000_000, bytes(1176)),
        udp_header(2, 99, 5) + summary(1200 * 99, 99, 99, 8000),
    ],
    "report_fuzz": json_docs("tests/report/report_json_test.cpp")
    + json_docs("tests/records/records_json_test.cpp"),
    "node_fuzz": json_docs("tests/report/node_test.cpp"),
    "mail_address_fuzz": [
        s.encode()
        for s in re.findall(r'\{"((?:[^"\\]|\\.)*@(?:[^"\\]|\\.)*)", "', (root / "tests/account/email_test.cpp").read_text())
    ],
    "trace_reply_fuzz": trace_packets("tests/path/trace_test.cpp"),
}

for target, items in corpora.items():
    folder = seeds / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for item in items:
        (folder / hashlib.sha1(item).hexdigest()).write_bytes(item)
    print(f"{target}: {len(items)} seeds")

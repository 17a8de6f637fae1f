#!/usr/bin/env python3
"""The capture decoder on frames that a well-behaved run never sends: the
test writes its own capture of one TCP connection, frame by frame from a
table of cases, decodes it with tshark and the decoder, and checks each
decoded frame's command, direction and the decoder's findings (its expert
notes) against the table.

    crafted.py --dissector FILE --work DIR

The cases also cut frames across TCP segments and put several frames into
one segment, so that reassembly is tested too.
"""
import argparse
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

DONT_FRAGMENT = 1 << 14  # the IPv4 header's flags and fragment offset field

PORT = 7100  # the controller's side of the crafted connection
MAGIC = 0x5A5A4144


def frame(request_id, command, payload=b"", reply=False, result=0, flags=None, length=None,
          target_port=7000):
    f = (1 if reply else 0) if flags is None else flags
    n = 20 + len(payload) if length is None else length
    return struct.pack("<IIHHII", n, request_id, command, f, target_port, result) + payload


def u32(*values):
    return b"".join(struct.pack("<I", v) for v in values)


BROWSE = 0xF0B0


def browse_request(request_id, data):
    return frame(request_id, 4, u32(BROWSE, 0, 65536, len(data)) + data)


def browse_page(entries, continuation=b"", length=None):
    """A browse reply's bytes: (data type, has children, name, full name) each."""
    body = b"".join(struct.pack("<IHHH", t, 1 if kids else 0, len(n), len(f)) + n + f
                    for t, kids, n, f in entries)
    n = 10 + len(continuation) + len(body)
    return (struct.pack("<IIH", n if length is None else length, len(entries), len(continuation)) +
            continuation + body)


# One row a case: the bytes of each TCP segment, who sends it ('c' the
# client, 's' the controller), and the frames the decoder must show in it:
# (command name, reply?, the set of its findings).
CASES = [
    ("the opening Hello and its reply",
     [("c", frame(1, 1, u32(MAGIC, 1)))], [("Hello", False, set())]),
    ("", [("s", frame(1, 1, u32(MAGIC, 1), reply=True))], [("Hello", True, set())]),
    ("two requests in one segment",
     [("c", frame(2, 2, u32(0x2000, 8, 4)) + frame(3, 5))],
     [("Read", False, set()), ("ReadState", False, set())]),
    ("their replies in one segment",
     [("s", frame(2, 2, b"\x05\x00\x00\x00", reply=True) + frame(3, 5, u32(5, 0), reply=True))],
     [("Read", True, set()), ("ReadState", True, set())]),
    ("a request cut after its header",
     [("c", frame(4, 3, u32(0x2040, 0, 2) + b"\xd2\x04")[:20]),
      ("c", frame(4, 3, u32(0x2040, 0, 2) + b"\xd2\x04")[20:])],
     [("Write", False, set())]),
    ("a reply of the wrong size",
     [("s", frame(4, 3, b"\x00", reply=True))], [("Write", True, {"reply_size"})]),
    ("a payload that does not match its command",
     [("c", frame(5, 2, u32(0x2000, 0, 4, 9)))], [("Read", False, {"bad_payload"})]),
    ("a failing reply",
     [("s", frame(5, 2, reply=True, result=3))], [("Read", True, {"failure"})]),
    ("a Read reply shorter than asked",
     [("c", frame(6, 2, u32(0x2000, 0, 4)))], [("Read", False, set())]),
    ("", [("s", frame(6, 2, b"\x01\x02", reply=True))], [("Read", True, {"reply_size"})]),
    ("an unknown command",
     [("c", frame(7, 9, b"\x01"))], [("Unknown", False, {"unknown_command"})]),
    ("flag bits other than the reply bit",
     [("c", frame(8, 5, flags=0x0004))], [("ReadState", False, {"reserved_flags"})]),
    ("a request with a result",
     [("c", frame(9, 5, result=1))], [("ReadState", False, {"request_result"})]),
    ("a result code from 0x80 up",
     [("s", frame(9, 5, reply=True, result=0x80))], [("ReadState", True, {"bad_result"})]),
    ("a reply to no request",
     [("s", frame(99, 5, u32(5, 0), reply=True))], [("ReadState", True, {"no_request"})]),
    ("another protocol version",
     [("c", frame(10, 1, u32(MAGIC, 2)))], [("Hello", False, {"hello_mismatch"})]),
    ("a browse of the root and its last page",
     [("c", browse_request(12, b""))], [("ReadWrite", False, set())]),
    ("", [("s", frame(12, 4, browse_page([(0, True, b"Line", b"Line"), (2, False, b"Solo", b"Solo")]),
                      reply=True))], [("ReadWrite", True, set())]),
    ("a browse page with a continuation, then the next one asked for",
     [("c", browse_request(13, b"Line"))], [("ReadWrite", False, set())]),
    ("", [("s", frame(13, 4, browse_page([(4, False, b"speed", b"Line.speed")], u32(1)), reply=True))],
     [("ReadWrite", True, set())]),
    ("", [("c", browse_request(14, b"Line\0" + u32(1)))], [("ReadWrite", False, set())]),
    ("a browse reply whose length field is not its size",
     [("s", frame(14, 4, browse_page([(3, False, b"count", b"Line.count")], length=99), reply=True))],
     [("ReadWrite", True, {"bad_browse"})]),
    ("a browse reply with a child that runs past its end",
     [("c", browse_request(15, b""))], [("ReadWrite", False, set())]),
    ("", [("s", frame(15, 4, browse_page([(3, False, b"count", b"Line.count")])[:-3] , reply=True))],
     [("ReadWrite", True, {"bad_browse"})]),
    ("a length below the header: the stream cannot be followed",
     [("c", frame(11, 2, u32(0x2000, 0, 4), length=12))], [("Read", False, {"bad_length"})]),
]


def pcap(segments):
    """A classic pcap file of IPv4/TCP packets on loopback (link type
    'raw IPv4'), one per segment, sequence numbers in order."""
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 228)]
    seq = {"c": 1000, "s": 5000}
    t = 0
    for who, data in segments:
        sport, dport = (40000, PORT) if who == "c" else (PORT, 40000)
        other = "s" if who == "c" else "c"
        tcp = struct.pack(">HHIIBBHHH", sport, dport, seq[who], seq[other], 5 << 4, 0x18, 65535, 0, 0)
        total = 20 + len(tcp) + len(data)
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, total, 0, DONT_FRAGMENT, 64, 6, 0,
                         bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
        packet = ip + tcp + data
        t += 1
        out.append(struct.pack("<IIII", t, 0, len(packet), len(packet)) + packet)
        seq[who] += len(data)
    return b"".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dissector", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    capture = os.path.join(args.work, "crafted.pcap")
    segments = [s for _, segs, _ in CASES for s in segs]
    with open(capture, "wb") as f:
        f.write(pcap(segments))
    run = subprocess.run(["tshark", "-2", "-n", "-r", capture, "-X", "lua_script:" + args.dissector,
                          "-o", f"dazozozo.tcp_port:{PORT}", "-T", "pdml"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stderr)
        print("FAILED: tshark could not decode the crafted capture")
        return 1

    decoded = []
    for packet in ET.fromstring(run.stdout).iter("packet"):
        for proto in packet.findall("proto"):
            if proto.get("name") != "dazozozo":
                continue
            names = {f.get("name", "") for f in proto.iter("field")}
            shows = {f.get("name", ""): (f.get("show", ""), f.get("showname", "")) for f in proto.iter("field")}
            findings = {n[len("dazozozo."):] for n in names
                        if n.startswith("dazozozo.") and "." not in n[len("dazozozo."):]
                        and n[len("dazozozo."):] in EXPERTS}
            command = shows.get("dazozozo.command", ("", ""))[1]
            reply = shows.get("dazozozo.flags.reply", ("", ""))[0] == "1"
            decoded.append((command, reply, findings))

    expected = []
    for what, _, frames in CASES:
        for f in frames:
            expected.append((what, f))
    errors = []
    last = ""
    for i in range(max(len(expected), len(decoded))):
        what, want = expected[i] if i < len(expected) else ("", None)
        last = what or last
        if i >= len(decoded):
            errors.append(f"{last}: frame {i + 1} not decoded")
            continue
        if want is None:
            errors.append(f"frame {i + 1} decoded ({decoded[i]}), but no case expects it")
            continue
        command, reply, findings = decoded[i]
        name, want_reply, want_findings = want
        if not command.startswith(f"Command: {name} ("):
            errors.append(f"{last}: frame {i + 1} is {command!r}, not {name}")
        if reply != want_reply:
            errors.append(f"{last}: frame {i + 1} reply flag {reply}")
        if findings != want_findings:
            errors.append(f"{last}: frame {i + 1} noted {sorted(findings) or 'nothing'}, "
                          f"not {sorted(want_findings) or 'nothing'}")
    if errors:
        print("\n".join("FAILED: " + e for e in errors))
        return 1
    print(f"{len(decoded)} crafted frames decoded, each with the findings of its case")
    return 0


EXPERTS = {"bad_length", "bad_payload", "unknown_command", "reserved_flags", "request_result",
           "failure", "bad_result", "hello_mismatch", "reply_size", "no_request", "bad_browse"}

if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Compares what the dissector decoded (tshark's PDML) with the table of
frames that the capture run sends and receives.

    check_capture.py --pdml FILE --expected FILE --target-port N

Each frame of the table is matched with the decoded frame at the same place,
in order, and none may be left over on either side. In every frame:
  - the header fields are there, once each; the length is the frame's size,
    the target port the script's, the reply flag says which way it goes,
    the command is the table's by its name;
  - the payload fields are exactly those the table lists, each with the
    value listed;
  - a request has result 0 and names the frame of its reply; a reply carries
    its request's id, names its request's frame and gives the HRESULT of its
    result code (with the meaning for a failure);
  - the dissector found nothing malformed.

Table lines: '>' (request) or '<' (reply), the command, then name=value
for fields (without the "dazozozo." prefix). A value is a number (decimal or
0x), bytes as aa:bb:cc (the field "data" is always bytes), size:N for a
field of N bytes, text in double
quotes, a label that the field shows for its number (S_OK, INT16), or $name:
bound to the field's value where it first appears and required to be the
same wherever it appears again.
"""
import argparse
import re
import sys
import xml.etree.ElementTree as ET

P = "dazozozo."
HEADER = ["length", "request_id", "command", "flags", "flags.reply", "flags.reserved",
          "target_port", "result"]
# Present by rule, checked below rather than listed in the table.
BY_RULE = set(HEADER) | {"hresult", "result.message", "response_in", "request_in", "time"}
EXPERTS = {"bad_length", "bad_payload", "unknown_command", "reserved_flags", "request_result",
           "failure", "bad_result", "hello_mismatch", "reply_size", "no_request", "bad_browse"}
COMMANDS = ["Hello", "Read", "Write", "ReadWrite", "ReadState", "WriteControl"]
RESULT_BASE = 0x80040800
FIELD = re.compile(r'([\w.]+)=("[^"]*"|\S+)')


class Frame:
    def __init__(self, packet, proto):
        self.packet = packet
        self.size = int(proto.get("size"))
        self.fields = {}  # short name -> [(show, showname)]
        for f in proto.iter("field"):
            name = f.get("name", "")
            if name.startswith(P):
                self.fields.setdefault(name[len(P):], []).append(
                    (f.get("show", ""), f.get("showname", ""), int(f.get("size", "0"))))
        # tshark's own marks: a frame it found malformed, a Lua error.
        self.malformed = any(f.get("name", "").startswith(("_ws.malformed", "_ws.lua"))
                             for f in proto.iter("field"))

    def one(self, name):
        values = self.fields.get(name, [])
        return values[0] if len(values) == 1 else None

    def number(self, name):
        v = self.one(name)
        return int(v[0], 0) if v else None


def decoded_frames(pdml):
    frames = []
    for packet in ET.parse(pdml).getroot().iter("packet"):
        number = None
        for proto in packet.findall("proto"):
            if proto.get("name") == "geninfo":
                for f in proto.iter("field"):
                    if f.get("name") == "num":
                        number = int(f.get("show"))
        for proto in packet.findall("proto"):
            if proto.get("name") == "dazozozo":
                frames.append(Frame(number, proto))
    return frames


def expected_frames(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            words = line.split(None, 2)
            if len(words) < 2 or words[0] not in ("<", ">"):
                raise SystemExit(f"{path}:{lineno}: not a frame line")
            rest = words[2] if len(words) > 2 else ""
            fields = dict(FIELD.findall(rest))
            if FIELD.sub("", rest).strip():
                raise SystemExit(f"{path}:{lineno}: cannot read {FIELD.sub('', rest).strip()!r}")
            rows.append((lineno, words[0] == "<", words[1], fields))
    return rows


def matches(name, want, got, bindings):
    show, showname, size = got
    if want.startswith("size:"):
        return size == int(want[5:])
    if want.startswith("$"):
        if want not in bindings:
            bindings[want] = show
            return True
        return bindings[want] == show
    if want.startswith('"') and want.endswith('"'):
        return show == want[1:-1]
    if name == "data" or ":" in want:
        return show.lower() == want.lower()
    try:
        return int(show, 0) == int(want, 0)
    except ValueError:
        pass
    return re.search(r": " + re.escape(want) + r" \(", showname) is not None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pdml", required=True)
    ap.add_argument("--expected", required=True)
    ap.add_argument("--target-port", type=int, required=True)
    args = ap.parse_args()

    frames = decoded_frames(args.pdml)
    table = expected_frames(args.expected)
    errors = []
    bindings = {}
    last_request = None

    for i in range(max(len(frames), len(table))):
        if i >= len(frames):
            errors.append(f"table line {table[i][0]}: no decoded frame left for it")
            continue
        fr = frames[i]
        where = f"frame {i + 1} (packet {fr.packet})"
        if i >= len(table):
            errors.append(f"{where}: decoded, but the table lists no more frames")
            continue
        lineno, is_reply, command, want = table[i]
        where += f", table line {lineno}"

        def fail(text):
            errors.append(f"{where}: {text}")

        for h in HEADER:
            if fr.one(h) is None:
                fail(f"header field {h} is not there once: {fr.fields.get(h)}")
        if fr.malformed:
            fail("tshark marks the frame malformed, or the dissector raised a Lua error")
        for e in EXPERTS - {"failure"}:
            if e in fr.fields:
                fail(f"the dissector flags it: {fr.fields[e]}")
        if fr.number("length") != fr.size:
            fail(f"length {fr.number('length')}, the frame has {fr.size} bytes")
        if fr.number("target_port") != args.target_port:
            fail(f"target port {fr.number('target_port')}, the script used {args.target_port}")
        if fr.number("flags.reply") != (1 if is_reply else 0):
            fail(f"reply flag {fr.number('flags.reply')}")
        cmd = fr.one("command")
        if not cmd or not cmd[1].startswith(f"Command: {command} ("):
            fail(f"command {cmd}, the table says {command}")

        result = fr.number("result")
        if not is_reply:
            if result != 0:
                fail(f"request with result {result}")
            if fr.one("response_in") is None:
                fail("names no reply frame")
            last_request = fr
        else:
            if last_request is None or fr.number("request_id") != last_request.number("request_id"):
                fail("its request id is not the one of the request before it")
            elif fr.number("request_in") != last_request.packet:
                fail(f"request in {fr.number('request_in')}, the request is packet {last_request.packet}")
            elif last_request.number("response_in") != fr.packet:
                fail(f"its request names packet {last_request.number('response_in')} as its reply")
            hresult = (RESULT_BASE + result) if result else 0
            if fr.number("hresult") != hresult:
                fail(f"HRESULT {fr.one('hresult')}, result {result} is 0x{hresult:08X}")
            if fr.one("result.message") is None:
                fail("no meaning of the result")
            if (result != 0) != ("failure" in fr.fields):
                fail("a failing reply is noted as a failure, and only one")

        listed = set(want)
        present = {n for n in fr.fields if n not in BY_RULE and n not in EXPERTS}
        for name in sorted(present - listed):
            fail(f"field {name} = {fr.fields[name]} is not in the table")
        for name in sorted(listed):
            values = fr.fields.get(name)
            if not values:
                fail(f"field {name} is not decoded")
            elif len(values) != 1:
                fail(f"field {name} is decoded {len(values)} times: {values}")
            elif not matches(name, want[name], values[0], bindings):
                fail(f"field {name} = {values[0][0]!r} ({values[0][1]}), the table says {want[name]}")

    seen = {c for _, _, c, _ in table}
    for c in COMMANDS:
        if c not in seen:
            errors.append(f"the table has no {c}: the run must show every command")

    if errors:
        print("\n".join("FAILED: " + e for e in errors))
        return 1
    print(f"{len(frames)} frames decoded as sent, field by field")
    return 0


if __name__ == "__main__":
    sys.exit(main())

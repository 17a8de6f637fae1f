#!/usr/bin/env python3
"""Writes the seeds of the OPC UA fuzzers from what a client received from a
real server: the files that test_opcua_peer writes with DZ_OPCUA_RECORD set
to a folder, one per connection.

  DZ_OPCUA_RECORD=/tmp/rec build/native/bin/test_opcua_peer
  tests/fuzz/opcua_seeds.py /tmp/rec tests/fuzz/corpus

fuzz_opcua_message gets each response body with the byte in front that
chooses its type (the order of kResponses in fuzz_opcua_message.cpp);
fuzz_opcua_chunks gets connections' chunks of at most 8192 bytes (its limit)
in a row, and a few larger bodies cut again into chunks of 2048 bytes.
"""
import os
import struct
import sys

# The order of kResponses in fuzz_opcua_message.cpp.
RESPONSES = [449, 431, 464, 470, 476, 530, 536, 557, 563, 569, 634, 676]
CHUNK_LIMIT = 8192
MAX_SEED = 16384
PER_TYPE = 4
RECHUNK_SIZE = 2048  # chunks of a large body cut again: several per message


def chunks(data):
    at = 0
    while len(data) - at >= 8:
        size = struct.unpack_from("<I", data, at + 4)[0]
        if size < 8 or at + size > len(data):
            return
        yield data[at:at + size]
        at += size


def body_start(chunk):
    """Where the body of a secure chunk starts: after the channel id, the
    security header and the sequence header."""
    at = 12
    if chunk[:3] == b"OPN":
        for _ in range(3):
            n = struct.unpack_from("<i", chunk, at)[0]
            at += 4 + max(n, 0)
    else:
        at += 4
    return at + 8


def messages(data):
    """(type, header of the first chunk, whole body) of each secure message."""
    body = b""
    first = None
    for c in chunks(data):
        if c[:3] not in (b"MSG", b"OPN", b"CLO"):
            continue
        start = body_start(c)
        if first is None:
            first = c[:start]
        body += c[start:]
        if c[3:4] == b"F":
            yield c[:3], first, body
            body, first = b"", None
        elif c[3:4] == b"A":
            body, first = b"", None


def type_id(body):
    form = body[0]
    if form == 0:
        return body[1]
    if form == 1:
        return struct.unpack_from("<H", body, 2)[0]
    if form == 2:
        return struct.unpack_from("<I", body, 3)[0]
    return None


def rechunk(kind, first, body):
    head = bytearray(first)
    per = RECHUNK_SIZE - len(head)
    pieces = [body[i:i + per] for i in range(0, len(body), per)] or [b""]
    seq = struct.unpack_from("<I", head, len(head) - 8)[0]
    out = b""
    for i, piece in enumerate(pieces):
        h = bytearray(head)
        h[3:4] = b"F" if i + 1 == len(pieces) else b"C"
        struct.pack_into("<I", h, 4, len(h) + len(piece))
        struct.pack_into("<I", h, len(h) - 8, seq + i)
        out += bytes(h) + piece
    return out


def main():
    source, corpus = sys.argv[1], sys.argv[2]
    message_dir = os.path.join(corpus, "fuzz_opcua_message")
    chunk_dir = os.path.join(corpus, "fuzz_opcua_chunks")
    os.makedirs(message_dir, exist_ok=True)
    os.makedirs(chunk_dir, exist_ok=True)
    seen = set()
    per_type = {}
    written = 0
    rechunked = 0
    for name in sorted(os.listdir(source)):
        data = open(os.path.join(source, name), "rb").read()
        small = b"".join(c for c in chunks(data) if len(c) <= CHUNK_LIMIT and c[:3] != b"ACK")
        if small and len(os.listdir(chunk_dir)) < 12:
            open(os.path.join(chunk_dir, f"{name}-small"), "wb").write(small[:MAX_SEED])
        for kind, first, body in messages(data):
            t = type_id(body)
            if t not in RESPONSES and t != 397:
                continue
            selector = RESPONSES.index(t) if t in RESPONSES else 10  # a fault, as a Read's answer
            if kind == b"MSG" and 3000 < len(body) <= 20000 and rechunked < 4:
                open(os.path.join(chunk_dir, f"{name}-{rechunked}-rechunked"), "wb").write(
                    rechunk(kind, first, body))
                rechunked += 1
            seed = bytes([selector]) + body
            if len(seed) > MAX_SEED or seed in seen or per_type.get(t, 0) >= PER_TYPE:
                continue
            seen.add(seed)
            per_type[t] = per_type.get(t, 0) + 1
            open(os.path.join(message_dir, f"{name}-{written}-{t}"), "wb").write(seed)
            written += 1
    print(f"{written} message seeds")


if __name__ == "__main__":
    main()

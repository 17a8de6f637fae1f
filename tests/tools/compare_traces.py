#!/usr/bin/env python3
"""The router's and the soft controller's traces of one run, side by side:

    compare_traces.py --net NET_ID ROUTER_TRACE CONTROLLER_TRACE

The router's lines of NET_ID (other programs sharing the Wine prefix may
trace to the same file meanwhile) without its Connect lines, and the
controller's lines without its Hello lines, must be the same requests in
the same order: operation (Transfer:X on the router is Batch:X on the
controller), index group, offset, write and read lengths, result, and the
variable of a symbol request (name and handle). There must be some, and
each variable read by name must be followed through its requests: its
handle request names it and says its handle, its information request names
it, and its value requests and release say a handle that a handle request
of the same run handed out. Prints "TRACES MATCH" when all holds.
"""
import argparse
import sys

FIELDS = ("op", "group", "offset", "write", "read", "result")


def parse(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    if text and not text.endswith("\r\n"):
        sys.exit(f"{path}: the last line has no line end")
    lines = []
    for line in text.split("\r\n")[:-1] if text else []:
        words = line.split(" ")
        fields = dict(w.split("=", 1) for w in words[1:] if "=" in w)
        # name= is the variable's (the result's name is the word after it)
        if "name" in fields:
            fields["var"] = fields.pop("name")
        # result=0x80040801 NAME: the name is the word after the number
        at = words.index("result=" + fields["result"])
        fields["name"] = words[at + 1]
        lines.append(fields)
    return lines


def key(fields):
    op = fields["op"].replace("Transfer:", "Batch:")
    return (op,) + tuple(fields[f] for f in FIELDS[1:]) + (fields["name"],) + \
        tuple(fields.get(f, "-") for f in ("var", "handle"))


def followed(lines):
    """The names of the variables whose requests carry them, or exit."""
    handles = {}  # handle -> name, from the handle requests
    names = set()
    for f in lines:
        group, ok = f["group"], f["result"] == "0x00000000"
        if group == "0xF003":
            if "var" not in f or (ok and "handle" not in f):
                sys.exit(f"a handle request without its variable: {f}")
            if ok:
                handles[f["handle"]] = f["var"]
                names.add(f["var"])
        elif group == "0xF009" and "var" not in f:
            sys.exit(f"an information request without its name: {f}")
        elif group in ("0xF005", "0xF006") and handles.get(f.get("handle")) is None:
            sys.exit(f"a request by handle whose handle no handle request handed out: {f}")
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", required=True)
    ap.add_argument("router")
    ap.add_argument("controller")
    args = ap.parse_args()
    router = [key(f) for f in parse(args.router) if f["net"] == args.net and f["op"] != "Connect"]
    controller = [key(f) for f in parse(args.controller) if f["op"] != "Hello"]
    if not router:
        sys.exit(f"no request of {args.net} in the router's trace")
    if router != controller:
        for i, (a, b) in enumerate(zip(router, controller)):
            if a != b:
                print(f"line {i + 1} of the requests differs:\n  router:     {a}\n  controller: {b}")
                break
        print(f"{len(router)} requests in the router's trace, {len(controller)} in the controller's")
        sys.exit(1)
    names = followed([f for f in parse(args.router) if f["net"] == args.net and f["op"] != "Connect"])
    if not names:
        sys.exit("no variable read by name in the router's trace")
    print(f"{len(router)} requests, the same on both sides; variables followed by name and handle: "
          + ", ".join(sorted(names)))
    print("TRACES MATCH")


if __name__ == "__main__":
    main()

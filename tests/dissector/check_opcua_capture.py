#!/usr/bin/env python3
"""Lays the router's request trace of an OPC UA run beside what tshark shows
of its capture with tools/dissector/dazozozo.lua loaded.

    check_opcua_capture.py --pcap FILE --dissector LUA --trace FILE
                           --net-id ID --ns N --port PORT --work DIR

Checks:
  - the server's port is not OPC UA's own, so tshark alone decodes none of
    the connection; with the dissector loaded every message is OpcUa (the
    dissector found the connections by their Hello and handed them over);
  - the ReadRequests carry the node ids the script read, by their ids or by
    the aliases that RegisterNodes gave them in the same connection;
  - the trace's calls are the capture's requests, one for one and in order:
    the same service, the same request handle, the same nodes (an alias on
    the wire is its registered node in the trace) with the same attributes,
    browse paths and index ranges; a Transfer's lines that share a request handle are
    one call with their nodes in order. Only the goodbyes (CloseSession,
    CloseSecureChannel) of a port being released are on the wire and not
    in the trace;
  - nothing of a session's authentication token is in the trace.
"""
import argparse
import base64
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# The goodbyes of a released port: sent with no request to trace them.
UNTRACED = {"CloseSession", "CloseSecureChannel"}
ARRAYS = ("NodesToRead", "NodesToWrite", "NodesToRegister", "NodesToBrowse", "BrowsePaths",
          "RegisteredNodeIds")


def tshark(args):
    r = subprocess.run(["tshark", "-n"] + args, capture_output=True, text=True)
    if r.returncode != 0 or "Lua: Error" in r.stderr:
        sys.exit("tshark failed:\n" + r.stderr)
    return r.stdout


def children(e):
    return e.findall("field")


def label(e):
    return e.get("showname") or e.get("show") or ""


def node_text(e):
    """A NodeId subtree as its standard text: ns=1;s=Line1.speed, i=85."""
    ns, ident = 0, None
    for f in children(e):
        n = f.get("name")
        if n == "opcua.nodeid.nsindex":
            ns = int(f.get("show"))
        elif n == "opcua.nodeid.numeric":
            ident = "i=" + f.get("show")
        elif n == "opcua.nodeid.string":
            ident = "s=" + f.get("show")
        elif n == "opcua.nodeid.guid":
            ident = "g=" + f.get("show").lower()
        elif n == "opcua.nodeid.bytestring":  # as hex here; the trace writes base64
            ident = "b=" + f.get("value", "")
    if ident is None:
        return None
    return ident if ns == 0 else "ns=%d;%s" % (ns, ident)


def find(e, prefix):
    for f in children(e):
        if label(f).startswith(prefix):
            return f
    return None


def item(entry):
    """One element of a request's array: (node, attribute, path, index range)."""
    own = node_text(entry)
    if own is not None:  # an array of NodeIds
        return (own, None, "", "")
    node = find(entry, "NodeId:") or find(entry, "StartingNode:")
    attribute, index_range = None, ""
    for f in children(entry):
        if f.get("name") == "opcua.AttributeId":
            attribute = re.match(r"AttributeId: (\w+)", label(f)).group(1)
        elif f.get("name") == "opcua.IndexRange" and "[OpcUa Null String]" not in label(f):
            index_range = f.get("show", "")
    path = ""
    relative = find(entry, "RelativePath:")
    if relative is not None:
        for element in relative.iter("field"):
            if label(element).startswith("TargetName:"):
                q = {f.get("name"): f.get("show") for f in children(element)}
                ns = int(q.get("opcua.qualname.Id", "0"))
                name = re.sub(r"([/.<>:#!&])", r"&\1", q.get("opcua.qualname.Name", ""))
                path += "/" + ("%d:" % ns if ns else "") + name
    return (node_text(node) if node is not None else "?", attribute, path, index_range)


class Message:
    def __init__(self, frame, stream, service, handle, arrays, token):
        self.frame, self.stream, self.service, self.handle = frame, stream, service, handle
        self.arrays, self.token = arrays, token

    def where(self):
        return "frame %d (%s, RequestHandle %s)" % (self.frame, self.service, self.handle)


def messages(pdml):
    """Every OPC UA message of the capture in frame order."""
    out = []
    for packet in ET.fromstring(pdml).iter("packet"):
        fields = {}
        for proto in packet.findall("proto"):
            for f in proto.iter("field"):
                fields.setdefault(f.get("name"), f.get("show"))
        for proto in packet.findall("proto"):
            if proto.get("name") != "opcua":
                continue
            kind = None
            for f in proto.iter("field"):
                if f.get("name") == "opcua.transport.type":
                    kind = f.get("show")
                    break
            frame, stream = int(fields["num"]), int(fields["tcp.stream"])
            if kind == "HEL":
                out.append(Message(frame, stream, "Hello", 0, {}, None))
                continue
            if kind == "ACK":
                continue
            service, handle, token, arrays = None, None, None, {}
            for f in proto.iter("field"):
                n = f.get("name")
                if n == "opcua.servicenodeid.numeric" and service is None:
                    service = re.match(r".*: (\w+) \(\d+\)", label(f)).group(1)
                elif n == "opcua.RequestHandle" and handle is None:
                    handle = int(f.get("show"))
                elif label(f).startswith("AuthenticationToken:") and token is None:
                    token = node_text(f)
                elif label(f).split(":")[0] in ARRAYS and ": Array of" in label(f):
                    arrays[label(f).split(":")[0]] = [item(e) for e in children(f) if label(e).startswith("[")]
            if service is None:
                continue
            out.append(Message(frame, stream, service, handle, arrays, token))
    return out


def trace_calls(path, net_id):
    """The trace's calls of the net id in order, those that one Transfer's
    lines share joined: [(line number, service, handle, [(node, attr, path)], more)]."""
    calls = []
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        lines = [l.rstrip("\r\n") for l in f]
    for number, line in enumerate(lines, 1):
        if " net=%s " % net_id not in line:
            continue
        at = line.find(" ua=")
        if at < 0:
            continue
        words = line[at + 1:].split(" ")
        current = None
        for w in words:
            key, _, value = w.partition("=")
            if key == "ua":
                current = [number, value, 0, [], 0]
                calls.append(current)
            elif key == "req":
                current[2] = int(value)
            elif key == "node":
                current[3].append([value, None, "", ""])
            elif key == "attr":
                current[3][-1][1] = value
            elif key == "path":
                current[3][-1][2] = value
            elif key == "range":
                current[3][-1][3] = value
            elif key == "more":
                current[4] = int(value)
            else:
                sys.exit("trace line %d: unexpected word %r after the calls" % (number, w))
    joined = []
    for c in calls:
        c[3] = [tuple(n) for n in c[3]]
        if joined and c[2] != 0 and joined[-1][1] == c[1] and joined[-1][2] == c[2]:
            joined[-1][3].extend(c[3])
        else:
            joined.append(c)
    return joined, lines


def main():
    ap = argparse.ArgumentParser()
    for a in ("--pcap", "--dissector", "--trace", "--net-id", "--ns", "--port", "--work"):
        ap.add_argument(a, required=True)
    a = ap.parse_args()
    failures = []

    alone = tshark(["-r", a.pcap, "-Y", "opcua", "-T", "fields", "-e", "frame.number"]).split()
    if alone:
        failures.append("tshark alone decoded %d frames as OpcUa on port %s" % (len(alone), a.port))
    pdml = tshark(["-2", "-r", a.pcap, "-X", "lua_script:" + a.dissector, "-T", "pdml"])
    with open(a.work + "/capture.pdml", "w") as f:
        f.write(pdml)
    wire = messages(pdml)
    payload = tshark(["-2", "-r", a.pcap, "-X", "lua_script:" + a.dissector, "-Y", "tcp.len > 0 && !opcua",
                      "-T", "fields", "-e", "frame.number"]).split()
    if payload:
        failures.append("frames with data not decoded as OpcUa: " + " ".join(payload[:10]))
    if not any(m.service == "Hello" for m in wire):
        failures.append("no Hello decoded")

    # The aliases of registered nodes, by connection, as the capture has them.
    requests = {}
    aliases = {}
    for m in wire:
        if m.service.endswith("Request"):
            requests[(m.stream, m.handle)] = m
        elif m.service == "RegisterNodesResponse":
            asked = requests.get((m.stream, m.handle))
            for (node, _, _, _), (alias, _, _, _) in zip(asked.arrays.get("NodesToRegister", []),
                                                     m.arrays.get("RegisteredNodeIds", [])):
                aliases[(m.stream, alias)] = node

    def real(m, node):
        return aliases.get((m.stream, node), node)

    # The values the script read, in ReadRequests.
    ns = a.ns
    read_values = {real(m, n) for m in wire if m.service == "ReadRequest"
                   for n, attribute, _, _ in m.arrays.get("NodesToRead", []) if attribute == "Value"}
    for name in ("Line1.speed", "Scalar.Int32", "Plant.Hall.Cell.temperature", "Line1.name", "List.v0007",
                 "List.v0008", "List.v0009"):
        if "ns=%s;s=%s" % (ns, name) not in read_values:
            failures.append("no ReadRequest reads the value of ns=%s;s=%s" % (ns, name))

    # The trace beside the wire, call for call.
    calls, lines = trace_calls(a.trace, a.net_id)
    sent = [m for m in wire if m.service == "Hello" or m.service.endswith("Request")]
    sent = [m for m in sent if m.service[:-len("Request")] not in UNTRACED]
    for i in range(max(len(calls), len(sent))):
        if i >= len(calls):
            failures.append("%s is not in the trace" % sent[i].where())
            continue
        number, service, handle, nodes, more = calls[i]
        if i >= len(sent):
            failures.append("trace line %d: ua=%s req=%d is not on the wire" % (number, service, handle))
            continue
        m = sent[i]
        name = m.service if m.service == "Hello" else m.service[:-len("Request")]
        if (service, handle) != (name, m.handle or 0):
            failures.append("trace line %d: ua=%s req=%d, the wire's %s" % (number, service, handle, m.where()))
            break  # the rest would not line up
        on_wire = [(real(m, n), attr if attr != "Value" else None, p, r)
                   for arr in ARRAYS[:5] for n, attr, p, r in m.arrays.get(arr, [])]
        shown = on_wire[:len(nodes)] if more else on_wire
        if nodes != shown or (more and len(nodes) + more != len(on_wire)):
            failures.append("trace line %d: %s nodes %s, the wire's %s %s" % (number, service, nodes, m.where(),
                                                                               on_wire))
    tokens = {m.token for m in wire if m.token and m.token not in ("i=0",)}
    text = "\n".join(lines)
    for t in tokens:
        value = t.split("=")[-1]
        forms = {value}
        if ";b=" in t or t.startswith("b="):
            forms.add(base64.b64encode(bytes.fromhex(value)).decode())
        if any(f in text for f in forms if len(f) >= 8):
            failures.append("the trace holds a session's authentication token %s" % t)
    if not tokens:
        failures.append("no authentication token seen on the wire")

    print("%d OPC UA messages on the wire, %d traced calls matched, %d registered aliases, %d tokens"
          % (len(wire), min(len(calls), len(sent)), len(aliases), len(tokens)))
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

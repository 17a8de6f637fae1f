#!/usr/bin/env python3
"""dzcli browse against node-opcua's test server (tests/opcua/server.js):
the root (Objects) and the levels below it, plain and --json, each listed
name, data-type code and full name checked against what server.js builds.

    check_opcua_browse.py --net NET_ID --ns NS --dzcli EXE [--loader wine]
"""
import argparse
import json
import subprocess
import sys

# What server.js builds under Objects, in the order it adds them: objects
# (None) and variables with the data-type code their DataType maps onto.
TYPES = [("Boolean", "bool", 33), ("SByte", "int8", 16), ("Byte", "uint8", 17), ("Int16", "int16", 2),
         ("UInt16", "uint16", 18), ("Int32", "int32", 3), ("UInt32", "uint32", 19), ("Float", "real32", 4),
         ("Double", "real64", 5), ("String", "string", 30)]
OBJECTS = ["Scalars", "Arrays", "Line1", "Plant", "List", "Big", "Test"]
LINE1 = [("speed", "real64", 5), ("name", "string", 30), ("limit", "real64", 5), ("secret", "int32", 3)]

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


class Dzcli:
    def __init__(self, args):
        self.a = args

    def run(self, *words):
        r = subprocess.run([self.a.loader, self.a.dzcli, "--net", self.a.net] + list(words),
                           capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        out = r.stdout.decode("utf-8", "replace").replace("\r", "")
        err = r.stderr.decode("utf-8", "replace").replace("\r", "")
        return r.returncode, out, err

    def plain(self, name):
        """The rows of `browse NAME`: (name, has children, type word, full name)."""
        rc, out, err = self.run("browse", name) if name else self.run("browse")
        if not check(rc == 0, "browse %r: exit code %d, %s" % (name, rc, err.strip())):
            return []
        rows = []
        for line in out.splitlines():
            words = line.split()
            first = words[0]
            children = first.endswith("/")
            rest = words[1:]
            word = rest.pop(0) if rest and not rest[0].startswith(("ns=", "i=", "s=", "g=", "b=")) else ""
            rows.append((first.rstrip("/"), children, word, rest[0] if rest else ""))
        return rows

    def json(self, name):
        rc, out, err = self.run("--json", "browse", name) if name else self.run("--json", "browse")
        if not check(rc == 0, "--json browse %r: exit code %d, %s" % (name, rc, err.strip())):
            return {"children": []}
        try:
            return json.loads(out)
        except ValueError:
            check(False, "--json browse %r printed no JSON: %s" % (name, out[:200]))
            return {"children": []}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", required=True)
    ap.add_argument("--ns", required=True)
    ap.add_argument("--dzcli", required=True)
    ap.add_argument("--loader", default="wine")
    a = ap.parse_args()
    cli = Dzcli(a)
    ns = "ns=%s;" % a.ns

    # The root: server.js's objects in its order, each with children and
    # no type, by its NodeId in the server's namespace; anything else is
    # the server's own (namespace 0).
    root = cli.plain("")
    ours = [r for r in root if r[3].startswith(ns)]
    check([r[0] for r in ours] == OBJECTS, "browse: the server's objects are %s" % [r[0] for r in ours])
    check(all(r[1] and r[2] == "" for r in ours), "browse: an object without children or with a type: %s" % ours)
    check(all(r[3].startswith(ns) or "ns=" not in r[3] for r in root), "browse: a child of another namespace")
    full = {r[0]: r[3] for r in ours}
    j = cli.json("")
    check(j.get("name") == "", "--json browse: name %r" % j.get("name"))
    jours = [c for c in j["children"] if c["full_name"].startswith(ns)]
    check([(c["name"], c["full_name"], c["type"], c["code"], c["has_children"]) for c in jours] ==
          [(o, full.get(o), None, 0, True) for o in OBJECTS],
          "--json browse: the objects are %s" % jours)

    # One level down, by short name and by the full name the root printed.
    line1 = [(n, False, w, ns + "s=Line1." + n) for n, w, _ in LINE1]
    check(cli.plain("Line1") == line1, "browse Line1: %s" % cli.plain("Line1"))
    if "Line1" in full:
        check(cli.plain(full["Line1"]) == line1, "browse %s (Line1's full name)" % full["Line1"])
    j = cli.json("Line1")
    check([(c["name"], c["type"], c["code"], c["has_children"]) for c in j["children"]] ==
          [(n, w, c, False) for n, w, c in LINE1], "--json browse Line1: %s" % j["children"])
    for folder, prefix in (("Scalars", "Scalar."), ("Arrays", "Array.")):
        j = cli.json(folder)
        check(j.get("name") == folder, "--json browse %s: name %r" % (folder, j.get("name")))
        check([(c["name"], c["full_name"], c["type"], c["code"], c["has_children"]) for c in j["children"]] ==
              [(t, ns + "s=" + prefix + t, w, c, False) for t, w, c in TYPES],
              "--json browse %s: %s" % (folder, j["children"]))
    check([r[:3] for r in cli.plain("Plant")] == [("Hall", True, "")], "browse Plant: %s" % cli.plain("Plant"))
    check([r[:3] for r in cli.plain("Plant/Hall")] == [("Cell", True, "")], "browse Plant/Hall")
    check(cli.plain("Plant/Hall/Cell") == [("temperature", False, "real32", ns + "s=Plant.Hall.Cell.temperature")],
          "browse Plant/Hall/Cell: %s" % cli.plain("Plant/Hall/Cell"))
    # 1000 children: the server's continuation points, page by page.
    j = cli.json("List")
    check([(c["name"], c["full_name"], c["code"]) for c in j["children"]] ==
          [("v%04d" % i, ns + "s=List.v%04d" % i, 3) for i in range(1000)],
          "--json browse List: %d children, first %s" % (len(j["children"]), j["children"][:2]))
    # A variable has no children; a name that is no node fails.
    check(cli.json("Line1.speed") == {"name": "Line1.speed", "children": []}, "--json browse Line1.speed")
    rc, out, err = cli.run("browse", "No/such")
    check(rc == 1 and "DZ_E_OPCUA_NODE_UNKNOWN" in err and out == "",
          "browse No/such: exit code %d, %s" % (rc, err.strip()))
    rc, out, err = cli.run("--json", "browse", "No/such")
    check(rc == 1 and '"hresult":"0x800408E5"' in out, "--json browse No/such: exit code %d, %s" % (rc, out.strip()))

    for f in failures:
        print("FAILED: " + f)
    if failures:
        return 1
    print("CLI OPCUA BROWSE PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())

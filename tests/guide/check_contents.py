#!/usr/bin/env python3
"""The tables of the zip's contents against the list of what ships:

    check_contents.py --source ROOT

packaging/contents.txt lists every file of the package. The tables that
tell a reader what the zip holds must agree with it:

- README.md's table "in the zip" and the user's guide's table of its folder
  (packaging/README.md, "What is in this folder") name every module and
  program;
- the sample tables (README.md's "Samples", the user's guide's "The first
  script") name every VBScript and JScript sample;
- every file that any of these tables names is in the list;
- install.cmd and uninstall.cmd require every module of the list (their
  FILES), and tools/registration.js checks each.
"""
import argparse
import os
import re
import sys

# What a table cell names as a file of the package.
FILE = re.compile(r"`([^`\s]+\.(?:dll|exe|cmd|js|vbs|json|md|txt|lua|idl|h|c|cpp|tlb))`")


def read_contents(root):
    entries = []
    with open(os.path.join(root, "packaging", "contents.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith("#"):
                entries.append((fields[0], fields[1]))
    return entries


def table_after(path, header):
    """The rows of the first table whose header row is `header` (its first
    cell), as lines."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.startswith("| " + header + " |"):
            rows = []
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                rows.append(row)
            return rows
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    root = ap.parse_args().source
    entries = read_contents(root)
    paths = {p for _, p in entries}
    binaries = [p for kind, p in entries if kind in ("module", "program")]
    scripts = [p for kind, p in entries if kind == "sample" and p.endswith((".vbs", ".js"))]
    errors = []

    def table(doc, header, where):
        rows = table_after(os.path.join(root, doc), header)
        if rows is None:
            errors.append(f"{doc}: no table headed \"{header}\" ({where})")
            return set()
        named = set()
        for row in rows:
            named.update(name.replace("\\", "/") for name in FILE.findall(row))
        return named

    def in_contents(name):
        return name in paths or any(p.endswith("/" + name) for p in paths)

    tables = [
        ("README.md", "in the zip", "the zip's contents", binaries),
        ("packaging/README.md", "file", "What is in this folder", binaries),
        ("README.md", "what", "the samples", scripts),
        ("packaging/README.md", "what", "the samples of The first script", scripts),
    ]
    for doc, header, where, required in tables:
        named = table(doc, header, where)
        for path in required:
            if path not in named and os.path.basename(path) not in named:
                errors.append(f"{doc}: the table of {where} does not name {path}, which ships")
        for name in sorted(named):
            if not in_contents(name):
                errors.append(f"{doc}: the table of {where} names {name}, which packaging/contents.txt does not list")

    modules = [p for kind, p in entries if kind == "module"]
    for script in ("install.cmd", "uninstall.cmd"):
        with open(os.path.join(root, "packaging", script), encoding="utf-8") as f:
            files = " ".join(line for line in f if line.startswith('set "FILES='))
        named = set(re.findall(r"[\w.]+\.dll", files))
        for m in modules:
            if m not in named:
                errors.append(f"packaging/{script}: FILES does not name {m}, a module of the list")
        for m in sorted(named - set(modules)):
            errors.append(f"packaging/{script}: FILES names {m}, which packaging/contents.txt does not list")
    with open(os.path.join(root, "packaging", "tools", "registration.js"), encoding="utf-8") as f:
        checked = set(re.findall(r'file: "([^"]+)"', f.read()))
    for m in modules:
        if m not in checked:
            errors.append(f"packaging/tools/registration.js: no class of {m} is checked")

    if errors:
        print("\n".join("FAILED: " + e for e in errors))
        return 1
    print(f"the tables of README.md and packaging/README.md, install.cmd, uninstall.cmd and registration.js "
          f"agree with the {len(entries)} files of packaging/contents.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""What the package gives a Windows user to read, unpacked in DIR:

    check_package_docs.py --dir DIR --source ROOT

- README.md is the user's guide, with the version filled in;
- tools/dazozozo.lua is the repository's capture decoder;
- no text file that ships speaks of the build tree (scripts/, env.sh, build
  folders, tests/, the build's shell functions), of Wine (its commands and
  settings) or of Linux (its paths, the native soft controller);
- no developer section or marker is left in the documents;
- every relative link of every shipped Markdown file reaches a shipped file,
  and its #anchor a heading of that file.
"""
import argparse
import os
import re
import sys

TEXT = (".md", ".txt", ".cmd", ".js", ".vbs", ".json", ".lua", ".cpp", ".h")
# Developer material, one pattern a row: what it catches.
DEVELOPER = [
    (r"scripts/", "the repository's scripts"),
    (r"env\.sh", "the build's settings"),
    (r"\bbuild[/\\]", "a build folder"),
    (r"\btests/", "the test tree"),
    (r"\bdz_[a-z]+", "the build's shell functions"),
    (r"(^|[\s`'(])wine\s", "a command run under Wine"),
    (r"wineprefix", "the test prefix"),
    (r"\bctest\b|\bcmake\b", "the build tools"),
    (r"\bWine\b|\bWINE[A-Z]*\b|\bwine64\b", "Wine"),
    (r"\bLinux\b|\bDebian\b", "Linux"),
    (r"(^|[\s`'\"(=])/(tmp|home|usr|etc|var|opt|dev|proc|mnt)/", "a Linux path"),
    (r"dazozozo-controller", "the soft controller's Linux program"),
    (r"^## Inside$", "a developer section"),
    (r"<!-- /?developers -->", "a developer marker"),
    (r"@VERSION@", "the version left unfilled"),
]
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def slug(heading):
    s = heading.strip().lower()
    s = re.sub(r"[^\w\- ]", "", s)
    return s.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        return {slug(line.lstrip("#")) for line in f if line.startswith("#")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--source", required=True)
    args = ap.parse_args()
    top = args.dir
    errors = []

    readme = os.path.join(top, "README.md")
    version = open(os.path.join(args.source, "VERSION")).read().strip()
    with open(readme, encoding="utf-8") as f:
        first = f.readline().strip()
    if first != f"# DaZozozo {version}: user's guide":
        errors.append(f"README.md begins with {first!r}, not the user's guide of {version}")

    def normal(path):
        with open(path, "rb") as f:
            return f.read().replace(b"\r\n", b"\n")
    shipped_lua = os.path.join(top, "tools", "dazozozo.lua")
    if not os.path.isfile(shipped_lua):
        errors.append("tools/dazozozo.lua is not in the package")
    elif normal(shipped_lua) != normal(os.path.join(args.source, "tools", "dissector", "dazozozo.lua")):
        errors.append("tools/dazozozo.lua is not the repository's decoder")

    texts = []
    for base, _, files in os.walk(top):
        for name in files:
            if name.endswith(TEXT):
                texts.append(os.path.join(base, name))
    if not any(p.endswith(os.path.join("docs", "reference.md")) for p in texts):
        errors.append("docs/reference.md is not in the package")

    for path in sorted(texts):
        rel = os.path.relpath(path, top)
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().replace("\r\n", "\n").split("\n")
        for n, line in enumerate(lines, 1):
            for pattern, what in DEVELOPER:
                if re.search(pattern, line):
                    errors.append(f"{rel}:{n}: {what}: {line.strip()[:100]}")
        if not rel.endswith(".md"):
            continue
        in_code = False
        for n, line in enumerate(lines, 1):
            if line.lstrip().startswith("```"):
                in_code = not in_code
                continue
            if in_code:
                continue
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue
                file_part, _, anchor = target.partition("#")
                dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                if not os.path.isfile(dest):
                    errors.append(f"{rel}:{n}: the link {target} reaches nothing in the package")
                elif anchor and dest.endswith(".md") and anchor not in anchors(dest):
                    errors.append(f"{rel}:{n}: the link {target} names no heading of {os.path.relpath(dest, top)}")

    if errors:
        print("\n".join("FAILED: " + e for e in errors))
        return 1
    print(f"{len(texts)} text files of the package checked: the guide, the decoder, no developer material, every link")
    return 0


if __name__ == "__main__":
    sys.exit(main())

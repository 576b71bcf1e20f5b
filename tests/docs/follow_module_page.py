#!/usr/bin/env python3
"""Follows docs/adding_a_module.md on the build tree: every repository path the page names in
backticks exists, every excerpt (a fenced block whose info string names a file after the
language) is in that file, its lines in order with "..." for lines left out, and each
"cmake --build build/debug ..." line of the page's shell blocks succeeds on the given build tree.
Prints what failed and exits 1, else exits 0."""

import argparse
import re
import subprocess
import sys
from pathlib import Path

FENCE = re.compile(r"^```(\S*)(?:\s+(\S+))?\s*$")
PATH = re.compile(r"`([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)+/?)`")


def blocks(text):
    """(language, file or None, lines) for each fenced block."""
    out, current = [], None
    for line in text.splitlines():
        match = FENCE.match(line)
        if current is None and match and match.group(1):
            current = (match.group(1), match.group(2), [])
        elif current is not None and line.strip() == "```":
            out.append(current)
            current = None
        elif current is not None:
            current[2].append(line)
    return out


def excerpt_found(lines, file_lines):
    """The excerpt's pieces (split at "...") each appear as consecutive lines, in order."""
    pieces, piece = [], []
    for line in lines:
        if line.strip() == "...":
            pieces.append(piece)
            piece = []
        else:
            piece.append(line.rstrip())
    pieces.append(piece)
    at = 0
    for piece in (p for p in pieces if p):
        found = next((i for i in range(at, len(file_lines) - len(piece) + 1)
                      if file_lines[i:i + len(piece)] == piece), None)
        if found is None:
            return False
        at = found + len(piece)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--build", required=True)
    parser.add_argument("--page", default="docs/adding_a_module.md")
    args = parser.parse_args()
    text = (args.source / args.page).read_text()
    failures = []

    for path in sorted(set(PATH.findall(text))):
        if "<" not in path and not (args.source / path).exists():
            failures.append(f"the page names {path}, which does not exist")

    builds = 0
    for language, name, lines in blocks(text):
        if name:
            target = args.source / name
            if not target.is_file():
                failures.append(f"an excerpt of {name}, which does not exist")
            elif not excerpt_found(lines, [l.rstrip() for l in target.read_text().splitlines()]):
                failures.append(f"an excerpt of {name} is not in the file")
        elif language == "sh":
            for line in lines:
                if line.startswith("cmake --build build/debug"):
                    command = ["cmake", "--build", args.build] + line.split()[3:]
                    builds += 1
                    if subprocess.run(command).returncode != 0:
                        failures.append(f"the build failed: {line}")
    if builds == 0:
        failures.append("the page gives no build command")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

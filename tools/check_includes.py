#!/usr/bin/env python3
"""The include lint of a firmware library.

    check_includes.py --target NAME --folder DIR --stamp FILE [--depfile FILE]
        --include-dirs=DIR:DIR... --refused-dirs=DIR:DIR... SOURCE...

Fails when a folder of --refused-dirs (the host libraries' include folders) is on the library's
include path (--include-dirs, the compiler's -I folders), or when a source, or a header it
reaches through quoted includes, includes a file by a relative path ("../...") that leaves the
library's folder (--folder): a firmware library reaches another library through that library's
include folder, which its links give it, never by a path around them. On success it writes the
stamp, and the depfile names every header read, so that a changed header runs the lint again.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def inside(path, folder):
    return os.path.commonpath([path, folder]) == folder


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--target", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--depfile")
    parser.add_argument("--include-dirs", default="")
    parser.add_argument("--refused-dirs", default="")
    parser.add_argument("sources", nargs="*")
    args = parser.parse_args()

    folder = os.path.realpath(args.folder)
    errors = []
    refused = {os.path.realpath(d) for d in args.refused_dirs.split(":") if d}
    for d in (d for d in args.include_dirs.split(":") if d):
        if os.path.realpath(d) in refused:
            errors.append(f"the host include folder {d} is on its include path")

    read = set()
    pending = [os.path.realpath(s) for s in args.sources]
    while pending:
        path = pending.pop()
        if path in read or not os.path.isfile(path):
            continue
        read.add(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            name = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            resolved = os.path.realpath(os.path.join(os.path.dirname(path), name))
            if name.startswith("../") or "/../" in name:
                if not inside(resolved, folder):
                    errors.append(f"{path}:{line}: #include \"{name}\" leaves the library's folder {folder}")
                    continue
            if inside(resolved, folder):
                pending.append(resolved)

    if errors:
        print(f"check_includes: {args.target}:", file=sys.stderr)
        for e in errors:
            print(f"  {e}", file=sys.stderr)
        return 1
    if args.depfile:
        with open(args.depfile, "w", encoding="utf-8") as f:
            deps = " ".join(p.replace(" ", "\\ ") for p in sorted(read))
            f.write(f"{args.stamp}: {deps}\n")
    with open(args.stamp, "w", encoding="utf-8") as f:
        f.write("")
    return 0


if __name__ == "__main__":
    sys.exit(main())

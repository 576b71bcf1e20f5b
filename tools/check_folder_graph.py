#!/usr/bin/env python3
"""Checks the folder-level include graph of the firmware: no include runs up the ranks.

    check_folder_graph.py FOLDERS_JSON [--plant FILE:HEADER]... [--print]

FOLDERS_JSON is layers/folders.json of a configured build (cmake/VeskFolders.cmake writes it): the
ranks, the table of folders with the rank each stands at, and every firmware library with its
folder, its own files and its include path. The check reads every firmware library's files and
the project's headers they reach, resolving each include as the compiler does (a quoted one next
to the including file first, then the library's include path). A file stands at its folder's rank
(the table's longest prefix of its folder), a facade's declared header at the facade's rank. Every
include from one folder into another whose rank is higher fails the check, with the file, the
line and the header. Headers outside the project (the C library's, Debian's, the fetched IP
stack's) are no part of the graph.

--plant FILE:HEADER reads FILE (relative to the project's root) as if it also included <HEADER>
at its end: the layer probes plant an upward include this way. --print lists the folder graph's
arrows with their ranks.
"""
import argparse
import collections
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folders_json")
    parser.add_argument("--plant", action="append", default=[])
    parser.add_argument("--print", action="store_true")
    args = parser.parse_args()

    with open(args.folders_json, encoding="utf-8") as f:
        data = json.load(f)
    root = os.path.realpath(data["root"])
    ranks = data["ranks"]
    table = data["folders"]
    outside = [os.path.join(root, "build") + os.sep]

    def relative(path):
        return os.path.relpath(path, root)

    def own(path):
        return path.startswith(root + os.sep) and not any(path.startswith(o) for o in outside)

    def folder_rank(folder):
        best, best_length = None, -1
        for prefix, rank in table.items():
            length = 0 if prefix == "." else len(prefix)
            if (prefix == "." or folder == prefix or folder.startswith(prefix + "/")) and length > best_length:
                best, best_length = rank, length
        return best

    facade_rank = {}
    for library in data["libraries"]:
        if library["facade"]:
            for file in library["files"]:
                facade_rank[os.path.realpath(file)] = library["rank"]

    def place(path):
        """The folder of a file of the project and the rank it stands at."""
        folder = os.path.dirname(relative(path))
        rank = facade_rank.get(path) or folder_rank(folder)
        return folder, rank

    plants = collections.defaultdict(list)
    for plant in args.plant:
        file, _, header = plant.partition(":")
        plants[os.path.realpath(os.path.join(root, file))].append(header)

    texts = {}

    def includes(path):
        if path not in texts:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            found = [(m.group(1), m.group(2), text.count("\n", 0, m.start()) + 1) for m in INCLUDE.finditer(text)]
            end = text.count("\n") + 1
            found += [("<", header, end) for header in plants.get(path, [])]
            texts[path] = found
        return texts[path]

    arrows = {}  # (from folder, to folder) -> (from rank, to rank, example)
    for library in data["libraries"]:
        dirs = [os.path.realpath(d) for d in library["include_dirs"] if d]
        pending = [os.path.realpath(f) for f in library["files"]]
        seen = set()
        while pending:
            path = pending.pop()
            if path in seen:
                continue
            seen.add(path)
            for kind, name, line in includes(path):
                candidates = ([os.path.dirname(path)] if kind == '"' else []) + dirs
                for d in candidates:
                    target = os.path.realpath(os.path.join(d, name))
                    if os.path.isfile(target):
                        break
                else:
                    continue
                if not own(target):
                    continue
                pending.append(target)
                (a, a_rank), (b, b_rank) = place(path), place(target)
                if a == b and a_rank == b_rank:
                    continue
                key = (a, b)
                if key not in arrows:
                    arrows[key] = (a_rank, b_rank, f"{relative(path)}:{line}: #include {name}")

    errors = []
    unranked = set()
    for (a, b), (a_rank, b_rank, example) in sorted(arrows.items()):
        if a_rank is None or b_rank is None:
            unranked.update(f for f, r in ((a, a_rank), (b, b_rank)) if r is None)
            continue
        if ranks.index(b_rank) > ranks.index(a_rank):
            errors.append(f"{a} ({a_rank}) -> {b} ({b_rank}), first at {example}")
    if args.print:
        for (a, b), (a_rank, b_rank, _) in sorted(arrows.items()):
            print(f"{a} ({a_rank}) -> {b} ({b_rank})")
    for folder in sorted(unranked):
        errors.append(f"{folder} has no rank in the table of folders (cmake/VeskFolders.cmake)")
    if errors:
        print("check_folder_graph: includes that run up the ranks:", file=sys.stderr)
        for e in errors:
            print(f"  {e}", file=sys.stderr)
        return 1
    folders = {f for key in arrows for f in key}
    print(f"check_folder_graph: no include runs up among {len(folders)} folders "
          f"({len(arrows)} arrows between them)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks CMake's own drawing of the target graph for a circle among the firmware libraries.

    check_target_graph.py --cmake CMAKE --source DIR --build DIR [--generator G] [--cxx CXX] [--c CC]
    check_target_graph.py --dot FILE --firmware NAME,NAME...

The first form configures the source tree into DIR (without tests or benchmarks) with
`cmake --graphviz`, and takes the firmware libraries from the configuration's list
(layers/firmware_libraries.txt); the second reads a graph and a list given. Every link CMake
draws between two firmware libraries counts; a facade's back end, linked for linking only, is no
link of the facade in CMake's graph. Fails with the first circle found.
"""
import argparse
import os
import re
import subprocess
import sys

NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')


def read_graph(path):
    names, edges = {}, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if m := NODE.match(line):
                names[m.group(1)] = m.group(2)
            elif m := EDGE.match(line):
                edges.append((m.group(1), m.group(2)))
    links = {}
    for a, b in edges:
        links.setdefault(names[a], set()).add(names[b])
    return links


def find_circle(links, firmware):
    state = {}  # 1 on the path, 2 done

    def visit(node, path):
        state[node] = 1
        path.append(node)
        for nxt in sorted(links.get(node, ())):
            if nxt not in firmware:
                continue
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path)
                if found:
                    return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(firmware):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cmake")
    parser.add_argument("--source")
    parser.add_argument("--build")
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("--cxx")
    parser.add_argument("--c")
    parser.add_argument("--dot")
    parser.add_argument("--firmware")
    args = parser.parse_args()

    if args.dot:
        dot = args.dot
        firmware = set(args.firmware.split(",")) if args.firmware else set()
    else:
        dot = os.path.join(args.build, "targets.dot")
        command = [args.cmake, "-S", args.source, "-B", args.build, "-G", args.generator,
                   "-DVESK_BUILD_TESTS=OFF", "-DVESK_BUILD_BENCHMARKS=OFF", f"--graphviz={dot}"]
        if args.cxx:
            command.append(f"-DCMAKE_CXX_COMPILER={args.cxx}")
        if args.c:
            command.append(f"-DCMAKE_C_COMPILER={args.c}")
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            print(result.stdout + result.stderr, file=sys.stderr)
            return 1
        with open(os.path.join(args.build, "layers", "firmware_libraries.txt"), encoding="utf-8") as f:
            firmware = {line.strip() for line in f if line.strip()}

    links = read_graph(dot)
    circle = find_circle(links, firmware)
    if circle:
        print("check_target_graph: circle among the firmware libraries: " + " -> ".join(circle),
              file=sys.stderr)
        return 1
    count = sum(1 for a, bs in links.items() if a in firmware for b in bs if b in firmware)
    print(f"check_target_graph: no circle among {len(firmware)} firmware libraries ({count} links between them)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

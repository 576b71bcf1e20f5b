#!/usr/bin/env python3
"""Prints the text, data and bss sizes of the device build: the firmware image and each library.

    device_size_report.py --size SIZE --image NAME=FILE [--library NAME=ARCHIVE]...

Sizes are the sums over the archive's objects (text includes read-only data, as size counts
it); the image is what its link keeps of them.
"""
import argparse
import subprocess
import sys


def sizes(size_tool, path):
    out = subprocess.run([size_tool, "--format=berkeley", path], check=True, capture_output=True,
                         text=True).stdout.splitlines()
    text = data = bss = 0
    for line in out[1:]:
        fields = line.split()
        if len(fields) >= 3 and all(f.isdigit() for f in fields[:3]):
            text += int(fields[0])
            data += int(fields[1])
            bss += int(fields[2])
    return text, data, bss


def pair(text):
    name, _, path = text.partition("=")
    if not path:
        raise argparse.ArgumentTypeError(f"{text!r} is not NAME=FILE")
    return name, path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", required=True)
    parser.add_argument("--image", type=pair, action="append", default=[])
    parser.add_argument("--library", type=pair, action="append", default=[])
    args = parser.parse_args()

    rows = [(name, sizes(args.size, path)) for name, path in args.image]
    libraries = sorted(((name, sizes(args.size, path)) for name, path in args.library),
                       key=lambda row: -sum(row[1]))
    width = max([len(name) for name, _ in rows] + [len(name) + 2 for name, _ in libraries])
    print(f"{'Cortex-M33 sizes (bytes)':<{width}} {'text':>9} {'data':>9} {'bss':>9}")
    for name, (text, data, bss) in rows:
        print(f"{name:<{width}} {text:>9} {data:>9} {bss:>9}")
    for name, (text, data, bss) in libraries:
        print(f"{'  ' + name:<{width}} {text:>9} {data:>9} {bss:>9}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Throughput of the FAT library through the image tool, next to mtools, as whole processes.

    tools/bench_fat_throughput.py --mkimage build/sim/tools/mkimage/mkimage
        [--bench-fatfs build/sim/tests/bench/bench_fatfs] [--runs 7] [--size-mib 64]

For each cluster size (4 KiB and 32 KiB) a FAT32 volume is made with sfdisk and mkfs.fat on a
sparse image. Then, as whole processes started the same way and timed from start to exit:

  write  `mkimage put` of a file into a fresh copy of the image, against `mcopy` of the same file
         into another fresh copy of the same image;
  read   `mkimage get` of that file out of the image into a host file, against `mcopy` of it
         out of the same image;
  dd     `dd` of the same bytes between host files at the tools' block size (1 MiB), as a floor.

The two commands of a comparison run in turn (A B A B ...), after one warm-up pair; the figures
are medians, and the ratio is the median of the ratios of each pair. Preparing a fresh image and
removing the output file are not timed. Each tool's result is checked (the file read back equals
the source, fsck.fat finds the volume clean). With --bench-fatfs the in-process figures of the
library against the same system calls dd makes (bench_fatfs) follow.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PART_START = 2048
IMAGE_BYTES = 4 << 30
BLOCK = 1 << 20  # the copy chunk of mkimage and the block size given to dd


def sh(*args, input=b""):
    return subprocess.run(args, check=True, input=input, capture_output=True)


def timed(cmd, env):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, env=env)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {done.stderr.decode(errors='replace')}")
    return elapsed


def compare(a, b, runs, env, prepare=lambda: None):
    """Runs a and b in turn; returns (median a, median b, median of the ratios a/b)."""
    times_a, times_b, ratios = [], [], []
    for i in range(runs + 1):
        prepare()
        ta = timed(a, env)
        prepare()
        tb = timed(b, env)
        if i > 0:  # the first pair warms up
            times_a.append(ta)
            times_b.append(tb)
            ratios.append(ta / tb)
    return statistics.median(times_a), statistics.median(times_b), statistics.median(ratios)


def make_image(path, cluster_bytes):
    with open(path, "wb") as f:
        f.truncate(IMAGE_BYTES)
    sh("sfdisk", "-q", path, input=f"label: dos\nstart={PART_START}, type=c\n".encode())
    sectors = IMAGE_BYTES // 512 - PART_START
    sh("mkfs.fat", "-F", "32", "-s", str(cluster_bytes // 512), f"--offset={PART_START}", path,
       str(sectors // 2))


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def fsck_clean(image, tmp):
    """fsck.fat -n on a copy of the partition (only the parts of the sparse image that hold
    data are copied)."""
    part = os.path.join(tmp, "part.img")
    begin = PART_START * 512
    with open(image, "rb") as src, open(part, "wb") as dst:
        dst.truncate(IMAGE_BYTES - begin)
        pos = begin
        while True:
            try:
                data = os.lseek(src.fileno(), pos, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(src.fileno(), data, os.SEEK_HOLE)
            src.seek(data)
            dst.seek(data - begin)
            while data < hole:
                chunk = src.read(min(hole - data, 1 << 20))
                dst.write(chunk)
                data += len(chunk)
            pos = hole
    ok = subprocess.run(["fsck.fat", "-n", part], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode == 0
    os.unlink(part)
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--mkimage", required=True, help="the image tool (an optimised build)")
    ap.add_argument("--bench-fatfs", help="bench_fatfs, for the in-process figures")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--size-mib", type=int, default=64)
    ap.add_argument("--tmp", help="folder for the images (default: $TMPDIR or /tmp)")
    args = ap.parse_args()
    for tool in ("sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "dd", "cmp"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing (Debian packages fdisk, dosfstools, mtools, coreutils)")
    mkimage = os.path.abspath(args.mkimage)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LANG="C.UTF-8", LC_ALL="C.UTF-8")

    with tempfile.TemporaryDirectory(prefix="fatbench.", dir=args.tmp) as tmp:
        src = os.path.join(tmp, "source.bin")
        with open(src, "wb") as f:
            for _ in range(args.size_mib):
                f.write(os.urandom(1 << 20))
        out = os.path.join(tmp, "out.bin")
        template = os.path.join(tmp, "template.img")
        work = os.path.join(tmp, "work.img")
        mtools_image = f"{work}@@{PART_START * 512}"

        def fresh_image():
            sh("cp", "--sparse=always", template, work)

        def no_output():
            if os.path.exists(out):
                os.unlink(out)

        print(f"{args.size_mib} MiB file, FAT32 on a {IMAGE_BYTES >> 30} GiB sparse image, "
              f"medians of {args.runs} runs (whole processes, seconds)")
        print(f"{'':22}{'mkimage':>10}{'mcopy':>10}{'ratio':>8}")
        for cluster in (4096, 32768):
            make_image(template, cluster)
            write = compare([mkimage, "put", work, src, "0:/big.bin"],
                            ["mcopy", "-i", mtools_image, src, "::/big.bin"],
                            args.runs, env, fresh_image)
            # Both tools' results, checked.
            fresh_image()
            timed(["mcopy", "-i", mtools_image, src, "::/big.bin"], env)
            no_output()
            timed([mkimage, "get", work, "0:/big.bin", out], env)
            if not same_file(src, out):
                sys.exit("mkimage reads mcopy's file back wrong")
            fresh_image()
            timed([mkimage, "put", work, src, "0:/big.bin"], env)
            if not fsck_clean(work, tmp):
                sys.exit("fsck.fat finds mkimage's volume damaged")
            no_output()
            timed(["mcopy", "-n", "-i", mtools_image, "::/big.bin", out], env)
            if not same_file(src, out):
                sys.exit("mcopy reads mkimage's file back wrong")
            # Reads of the file mkimage wrote.
            read = compare([mkimage, "get", work, "0:/big.bin", out],
                           ["mcopy", "-n", "-i", mtools_image, "::/big.bin", out],
                           args.runs, env, no_output)
            for what, (ta, tb, ratio) in (("write", write), ("read", read)):
                print(f"{what + ' ' + str(cluster // 1024) + ' KiB clusters':22}"
                      f"{ta:10.3f}{tb:10.3f}{ratio:8.2f}")
        dd = []
        for i in range(args.runs + 1):
            no_output()
            t = timed(["dd", f"if={src}", f"of={out}", f"bs={BLOCK}", "status=none"], env)
            if i > 0:
                dd.append(t)
        print(f"{'dd, host to host':22}{statistics.median(dd):10.3f}   (the same bytes at "
              f"{BLOCK >> 10} KiB blocks, a floor)")

    if args.bench_fatfs:
        print("\nIn process: the library against the same system calls as dd (bench_fatfs)",
              flush=True)
        subprocess.run([os.path.abspath(args.bench_fatfs)], check=True)


if __name__ == "__main__":
    main()

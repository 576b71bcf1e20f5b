#!/usr/bin/env python3
"""Fetches the IP stack's source (Debian's source package `lwip`) into a cache folder, once.

    fetch_lwip.py CACHE_DIR

The firmware builds lwIP 2.1.3 from Debian's source package with its own lwipopts.h and OS
layer (targets/k45/lwip). This script gets that source with `apt-get source`, through a private
list of deb-src entries made from the machine's own apt sources (the deb entries of
sources.list, *.list and *.sources, turned into deb-src), with apt's lists, caches and lock in
CACHE_DIR/apt: the machine's apt configuration and state are left as they are. Debian's
patches are applied as dpkg-source applies them.

The unpacked tree ends up in CACHE_DIR/lwip, with the stamp CACHE_DIR/lwip/.fetched naming the
package version. A later call with the stamp in place does nothing, so every build folder can
share one copy. Two calls at once wait for each other (a lock in CACHE_DIR).
"""
import fcntl
import os
import re
import shutil
import subprocess
import sys

PACKAGE = "lwip"
UPSTREAM_VERSION = (2, 1, 3)


def apt_config_paths():
    # The machine's own source list and parts folder, as apt resolves them.
    out = subprocess.run(
        ["apt-config", "shell", "LIST", "Dir::Etc::sourcelist/f", "PARTS", "Dir::Etc::sourceparts/d"],
        check=True, capture_output=True, text=True).stdout
    values = dict(re.findall(r"^(\w+)='(.*)'$", out, flags=re.M))
    return values.get("LIST", "/etc/apt/sources.list"), values.get("PARTS", "/etc/apt/sources.list.d/")


def one_line_sources(path):
    # "deb [options] uri suite components" -> the same entry as "deb-src".
    entries = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if re.match(r"^deb\s", line):
                entries.append("deb-src" + line[3:])
    return entries


def deb822_sources(path):
    # Stanzas separated by blank lines; a stanza whose Types has "deb" (and that is not
    # disabled) again with "Types: deb-src".
    stanzas = []
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for block in re.split(r"\n\s*\n", text):
        fields = []
        for line in block.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and fields:
                fields[-1] = (fields[-1][0], fields[-1][1] + "\n" + line)
                continue
            key, _, value = line.partition(":")
            fields.append((key.strip(), value.strip()))
        keys = {k.lower(): v for k, v in fields}
        if "deb" not in keys.get("types", "").split():
            continue
        if keys.get("enabled", "yes").lower() == "no":
            continue
        lines = ["Types: deb-src"] + [f"{k}: {v}" for k, v in fields if k.lower() != "types"]
        stanzas.append("\n".join(lines))
    return stanzas


def write_private_sources(apt_dir):
    source_list, parts = apt_config_paths()
    one_line = []
    stanzas = []
    if os.path.isfile(source_list):
        one_line += one_line_sources(source_list)
    if os.path.isdir(parts):
        for name in sorted(os.listdir(parts)):
            path = os.path.join(parts, name)
            if name.endswith(".list"):
                one_line += one_line_sources(path)
            elif name.endswith(".sources"):
                stanzas += deb822_sources(path)
    if not one_line and not stanzas:
        raise SystemExit("fetch_lwip: the machine's apt sources name no deb entry to derive "
                         "deb-src entries from")
    os.makedirs(os.path.join(apt_dir, "sources.list.d"), exist_ok=True)
    with open(os.path.join(apt_dir, "sources.list"), "w", encoding="utf-8") as f:
        f.write("".join(entry + "\n" for entry in one_line))
    with open(os.path.join(apt_dir, "sources.list.d", "deb-src.sources"), "w", encoding="utf-8") as f:
        f.write("\n\n".join(stanzas) + ("\n" if stanzas else ""))


def apt_options(apt_dir):
    options = {
        "Dir::Etc::SourceList": os.path.join(apt_dir, "sources.list"),
        "Dir::Etc::SourceParts": os.path.join(apt_dir, "sources.list.d"),
        "Dir::State::Lists": os.path.join(apt_dir, "lists"),
        "Dir::Cache": os.path.join(apt_dir, "cache"),
        "Acquire::Languages": "none",
    }
    if os.geteuid() == 0:
        # apt's download sandbox user could not write into a folder of the build.
        options["APT::Sandbox::User"] = "root"
    os.makedirs(os.path.join(apt_dir, "lists", "partial"), exist_ok=True)
    os.makedirs(os.path.join(apt_dir, "cache", "archives", "partial"), exist_ok=True)
    args = []
    for key, value in options.items():
        args += ["-o", f"{key}={value}"]
    return args


def upstream_version(tree):
    with open(os.path.join(tree, "src", "include", "lwip", "init.h"), encoding="utf-8") as f:
        text = f.read()
    parts = []
    for name in ("MAJOR", "MINOR", "REVISION"):
        match = re.search(r"#define LWIP_VERSION_" + name + r"\s+(\d+)", text)
        parts.append(int(match.group(1)) if match else -1)
    return tuple(parts)


def debian_version(tree):
    # The first line of debian/changelog: "lwip (2.1.3+dfsg1-2) unstable; urgency=medium".
    with open(os.path.join(tree, "debian", "changelog"), encoding="utf-8") as f:
        match = re.match(r"\S+ \(([^)]+)\)", f.readline())
    return match.group(1) if match else "unknown"


def fetch(cache):
    tree = os.path.join(cache, "lwip")
    stamp = os.path.join(tree, ".fetched")
    if os.path.isfile(stamp):
        return
    apt_dir = os.path.join(cache, "apt")
    work = os.path.join(cache, "unpack")
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(work)
    write_private_sources(apt_dir)
    options = apt_options(apt_dir)
    print("fetch_lwip: fetching Debian's source package lwip", flush=True)
    subprocess.run(["apt-get", *options, "-qq", "update"], check=True)
    subprocess.run(["apt-get", *options, "-qq", "source", PACKAGE], check=True, cwd=work,
                   stdout=subprocess.DEVNULL)
    unpacked = [d for d in os.listdir(work)
                if d.startswith(PACKAGE + "-") and os.path.isdir(os.path.join(work, d))]
    if len(unpacked) != 1:
        raise SystemExit(f"fetch_lwip: apt-get source left {unpacked} in {work}")
    source = os.path.join(work, unpacked[0])
    version = upstream_version(source)
    if version != UPSTREAM_VERSION:
        wanted = ".".join(map(str, UPSTREAM_VERSION))
        raise SystemExit(f"fetch_lwip: the source package holds lwIP {version}, not {wanted}")
    package_version = debian_version(source)
    os.rename(source, tree)
    with open(stamp, "w", encoding="utf-8") as f:
        f.write(f"{PACKAGE} {package_version}\n")
    shutil.rmtree(work, ignore_errors=True)
    print(f"fetch_lwip: {PACKAGE} {package_version} unpacked in {tree}", flush=True)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    cache = os.path.abspath(sys.argv[1])
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        fetch(cache)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Links a test area's executable, then checks that its suites leave the libraries alone.

    link_test_area.py [--replaces NAME]... -- LINK COMMAND...

The build runs every area's link through this script (cmake/VeskTesting.cmake). After the link,
each global symbol a suite's object defines is looked up in the project's static libraries on the
same link line. A suite that defines one (a stand-in for a library function, the replacement of
a weak default) changes it for every suite of its area, so the link fails, naming the symbol and
the suite: such a suite builds with OWN_EXECUTABLE, or, when every suite of the area is meant to
run with the replacement, the area names it with REPLACES. Objects and libraries from outside
the build tree (the test framework's) are not looked at. A link that fails because two suites
define the same symbol gets the same advice after the linker's message.
"""
import argparse
import os
import subprocess
import sys

STRONG = set("TDBR")


def defined_globals(paths):
    """(path, member) -> set of names, from nm's portable format."""
    out = subprocess.run(["nm", "-A", "-P", "-g", "--defined-only", *paths],
                         capture_output=True, text=True, check=True).stdout
    symbols = {}
    for line in out.splitlines():
        where, _, rest = line.partition(": ")
        fields = rest.split()
        if len(fields) >= 2:
            symbols.setdefault(where, {})[fields[0]] = fields[1]
    return symbols


def archive_index(path):
    """The global names an archive's members define, from its symbol index (the "/" or
    "/SYM64/" member that ar writes first), or None for an archive without one. Reading the index
    takes no time; nm reads every member of the large sanitized libraries."""
    with open(path, "rb") as f:
        if f.read(8) != b"!<arch>\n":
            return None
        header = f.read(60)
        if len(header) < 60:
            return set()
        name, size = header[:16].rstrip(), int(header[48:58])
        width = {b"/": 4, b"/SYM64/": 8}.get(name)
        if width is None:
            return None
        data = f.read(size)
    count = int.from_bytes(data[:width], "big")
    return {n.decode() for n in data[width + count * width:].split(b"\0")[:count]}


def library_definitions(archives):
    """name -> the archives (base names) that define it."""
    libraries = {}
    without_index = []
    for archive in archives:
        names = archive_index(archive)
        if names is None:
            without_index.append(archive)
            continue
        for name in names:
            libraries.setdefault(name, set()).add(os.path.basename(archive))
    if without_index:
        for where, names in defined_globals(without_index).items():
            archive = where.split("[", 1)[0]
            for name in names:
                libraries.setdefault(name, set()).add(os.path.basename(archive))
    return libraries


def demangled(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                         check=True).stdout
    return dict(zip(names, out.splitlines()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--replaces", action="append", default=[])
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    result = subprocess.run(command, stderr=subprocess.PIPE, text=True)
    sys.stderr.write(result.stderr)
    if result.returncode != 0:
        # The GNU linker says "multiple definition of", LLVM's "duplicate symbol".
        if "multiple definition of" in result.stderr or "duplicate symbol" in result.stderr:
            # Two suites of the area define the same thing (each its own stand-in, or a global
            # of the same name): each needs a link of its own, or the definition one home.
            print("link_test_area.py: suites of one executable define the same symbol (above): "
                  "give each such suite OWN_EXECUTABLE in its vesk_add_test, or define the "
                  "symbol once for all of them", file=sys.stderr)
        return result.returncode

    output = command[command.index("-o") + 1] if "-o" in command else None
    build = os.getcwd()

    def in_build(path):
        return not os.path.isabs(path) or os.path.realpath(path).startswith(build + os.sep)

    objects = [t for t in command if t.endswith(".o") and in_build(t)]
    archives = sorted({t for t in command if t.endswith(".a") and in_build(t)})
    if not objects or not archives:
        return 0
    suites = defined_globals(objects)
    libraries = library_definitions(archives)

    clashes = []
    for obj, names in sorted(suites.items()):
        for name, kind in sorted(names.items()):
            if kind in STRONG and name in libraries:
                clashes.append((obj, name))
    if not clashes:
        return 0
    readable = demangled([name for _, name in clashes])
    allowed = set(args.replaces)
    failures = [(obj, name) for obj, name in clashes
                if readable[name].split("(", 1)[0] not in allowed]
    if not failures:
        return 0
    for obj, name in failures:
        print(f"{obj}: defines {readable[name]}, which "
              f"{', '.join(sorted(libraries[name]))} defines too: every suite of the area would "
              "run with it (give the suite OWN_EXECUTABLE, or name the replacement with "
              "REPLACES in vesk_test_area)", file=sys.stderr)
    if output and os.path.exists(output):
        os.remove(output)  # a failed check leaves no executable that looks up to date
    return 1


if __name__ == "__main__":
    sys.exit(main())

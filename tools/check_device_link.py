#!/usr/bin/env python3
"""Checks what a relocatable link of firmware code leaves to others.

    check_device_link.py --nm NM --cxxfilt CXXFILT --name NAME OBJECT
        [--provider LABEL=PATH[,PATH...]]... [--c-library-calls]
        [--c-library-declarations FILE --host-runtime]

OBJECT is a relocatable link (ld -r) of firmware code: every symbol it still references without
defining must be provided by one of the named providers. A provider is a set of headers (files,
or folders searched for *.h): a symbol is theirs when one of them declares a function or an
object of that name. Weak references need no provider. Any other symbol fails the check, with its
name and the providers that were searched.

On the device the link includes newlib and the C++ runtime: --c-library-calls then accepts the C
library's system calls the device's run-time glue provides (newlib's _write, _sbrk, ...; not
_open). A host link includes neither: --c-library-declarations names the declarations of the ISO C
library (gcc's -aux-info output), whose functions it accepts with the POSIX string functions the
device's toolchain enables, and --host-runtime accepts the C++ runtime and the compiler's own
(sanitizers, stack protector). A host call such as usleep or pthread_create is none of these.
"""
import argparse
import os
import re
import subprocess
import sys

# The part of newlib's system-call layer the device's run-time glue provides: the standard
# streams, the heap, the clock and the stop. Files, processes and links are not among them: the
# firmware reaches files through its storage service.
C_LIBRARY_CALLS = {
    "_close", "_exit", "_fstat", "_getpid", "_gettimeofday", "_isatty", "_kill", "_lseek",
    "_read", "_sbrk", "_write",
}


# The POSIX functions the device's toolchain declares for the firmware (cmake/arm-none-eabi.cmake),
# and the C library's standard streams.
POSIX_FUNCTIONS = {"strdup", "strnlen"}
C_LIBRARY_OBJECTS = {"stdin", "stdout", "stderr"}

# The C++ runtime and the compiler's own support, by name and by demangled prefix.
HOST_RUNTIME_PREFIXES = ("__cxa_", "__gxx_personality", "_Unwind_", "__asan_", "__ubsan_",
                         "__tsan_", "__sanitizer_", "__lsan_", "__gcov_")
HOST_RUNTIME_SYMBOLS = {"__dso_handle", "_GLOBAL_OFFSET_TABLE_", "__stack_chk_fail",
                        "__stack_chk_guard", "__tls_get_addr"}
HOST_RUNTIME_DEMANGLED = ("std::", "operator new", "operator delete", "typeinfo for std::",
                          "vtable for std::", "vtable for __cxxabiv1::", "typeinfo for __cxxabiv1::",
                          "__gnu_cxx::", "__cxxabiv1::", "VTT for std::")


def c_library_functions(path):
    # Lines such as "/* /usr/include/stdio.h:356:NC */ extern int printf (const char *, ...);".
    names = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            declaration = line.split("*/", 1)[-1]
            match = re.search(r"(\w+)\s*\(", declaration)
            if match:
                names.add(match.group(1))
    return names | POSIX_FUNCTIONS | C_LIBRARY_OBJECTS


def host_runtime(symbol, demangled):
    return (symbol in HOST_RUNTIME_SYMBOLS or symbol.startswith(HOST_RUNTIME_PREFIXES)
            or demangled.startswith(HOST_RUNTIME_DEMANGLED))


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def header_files(path):
    if os.path.isdir(path):
        for root, _, files in os.walk(path, followlinks=True):
            for f in sorted(files):
                if f.endswith(".h"):
                    yield os.path.join(root, f)
    elif os.path.isfile(path):
        yield path
    else:
        raise SystemExit(f"check_device_link: no header or folder {path}")


class Provider:
    def __init__(self, text):
        label, _, paths = text.partition("=")
        if not paths:
            raise SystemExit(f"check_device_link: provider {text!r} is not LABEL=PATH[,PATH...]")
        self.label = label
        self.text = "\n".join(
            strip_comments(open(f, encoding="utf-8", errors="replace").read())
            for p in paths.split(",") for f in header_files(p))
        self.count = 0

    def declares(self, name):
        # A function (name and its parameter list, also in zlib's OF((...)) form) or an object
        # (name, then its end, array or initialiser).
        pattern = r"\b" + re.escape(name) + r"\s*(OF\s*)?(\(|\[|;|=|,)"
        return re.search(pattern, self.text) is not None


def undefined_symbols(nm, obj):
    out = subprocess.run([nm, "--undefined-only", obj], check=True, capture_output=True, text=True).stdout
    strong = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "U":
            strong.append(parts[1])
    return sorted(set(strong))


def demangle(cxxfilt, symbols):
    if not symbols:
        return {}
    out = subprocess.run([cxxfilt], input="\n".join(symbols), check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(symbols, out))


def base_name(demangled):
    # "mcu_rcc_read(McuRccRegister)" -> "mcu_rcc_read"; "ns::f(int)" -> "f"
    name = demangled.split("(", 1)[0]
    return name.rsplit("::", 1)[-1].strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--cxxfilt", required=True)
    parser.add_argument("--name", required=True, help="what the object is, for the messages")
    parser.add_argument("--provider", action="append", default=[])
    parser.add_argument("--c-library-calls", action="store_true")
    parser.add_argument("--c-library-declarations")
    parser.add_argument("--host-runtime", action="store_true")
    parser.add_argument("object")
    args = parser.parse_args()

    providers = [Provider(p) for p in args.provider]
    symbols = undefined_symbols(args.nm, args.object)
    names = demangle(args.cxxfilt, symbols)
    c_functions = c_library_functions(args.c_library_declarations) if args.c_library_declarations else set()
    system_calls = 0
    c_library = 0
    runtime = 0
    unknown = []
    for symbol in symbols:
        if args.c_library_calls and symbol in C_LIBRARY_CALLS:
            system_calls += 1
            continue
        # glibc's names for the ISO scanf family.
        plain = re.sub(r"^__isoc(99|23)_", "", symbol)
        if plain in c_functions:
            c_library += 1
            continue
        if args.host_runtime and host_runtime(symbol, names[symbol]):
            runtime += 1
            continue
        name = base_name(names[symbol])
        for p in providers:
            if p.declares(name):
                p.count += 1
                break
        else:
            unknown.append(names[symbol])

    if unknown:
        searched = ", ".join(p.label for p in providers)
        print(f"check_device_link: {args.name} uses {len(unknown)} symbol(s) that neither it nor "
              f"its allowed providers ({searched}) define:", file=sys.stderr)
        for name in unknown:
            print(f"  {name}", file=sys.stderr)
        return 1
    parts = [f"{p.label} {p.count}" for p in providers if p.count]
    if system_calls:
        parts.append(f"C library system calls {system_calls}")
    if c_library:
        parts.append(f"C library {c_library}")
    if runtime:
        parts.append(f"C++ and compiler runtime {runtime}")
    print(f"{args.name}: {len(symbols)} symbols left to others: " + ", ".join(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Generates the firmware's tables and the stand-ins of their entries from one list file.

The list (lib/firmware_applications_u5/applications.list) has one section per table; each row
names an entry function, the build target that provides it ("-" for none yet) and its fields.
Two C++ files come out:

- the tables: MORLUND_SERVICES, MORLUND_SYSTEM_APPS, MORLUND_APPS, MORLUND_DEBUG_APPS,
  MORLUND_SETTINGS_APPS, MORLUND_ON_SYSTEM_START and MORLUND_CLI_COMMANDS, each with its count,
  rows in list order, and MORLUND_AUTORUN_APP_NAME;
- the stand-ins: an ordinary definition of each entry that no target provides.

With --print-providers it prints instead the targets that provide entries, one per line, for
the build to link. --provide ENTRY=TARGET names a provider for one build without an edit of the
list (a test build with a module of its own); ENTRY=- gives the entry its stand-in in that build
(a test build without the module's hardware).
"""

import argparse
import os
import shlex
import sys

# section -> (table name, kind)
SECTIONS = {
    "services": ("MORLUND_SERVICES", "service"),
    "system_apps": ("MORLUND_SYSTEM_APPS", "app"),
    "apps": ("MORLUND_APPS", "app"),
    "debug_apps": ("MORLUND_DEBUG_APPS", "app"),
    "settings_apps": ("MORLUND_SETTINGS_APPS", "app"),
    "on_system_start": ("MORLUND_ON_SYSTEM_START", "hook"),
    "cli_commands": ("MORLUND_CLI_COMMANDS", "command"),
}

APP_FLAGS = {"Default": 0, "InsomniaSafe": 1}
CLI_FLAGS = {
    "Default": 0,
    "ParallelSafe": 1,
    "InsomniaSafe": 2,
    "DontAttachStdio": 4,
    "UseShellThread": 8,
    "External": 16,
    "Exclusive": 32,
}
MAX_STACK = 0x3FFFC


class ListError(Exception):
    pass


def parse_stack(text, where):
    try:
        value = int(text, 0)
    except ValueError:
        raise ListError("%s: stack size %r is not a number" % (where, text))
    if value <= 0 or value > MAX_STACK or value % 4:
        raise ListError("%s: stack size %d must be 4 to %d bytes, a multiple of 4" % (where, value, MAX_STACK))
    return value


def parse_flags(text, names, where):
    flags = []
    for name in text.split("|"):
        if name not in names:
            raise ListError("%s: unknown flag %r (known: %s)" % (where, name, ", ".join(names)))
        if names[name]:
            flags.append(name)
    return flags


def is_identifier(text):
    return text.isidentifier() and text.isascii()


NO_PROVIDER = "-"


def is_target_name(text):
    return bool(text) and text.isascii() and all(c.isalnum() or c in "_.+-" for c in text) and text != NO_PROVIDER


def parse(path, provide=None):
    provide = dict(provide or {})
    tables = {section: [] for section in SECTIONS}
    section = None
    entries = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            where = "%s:%d" % (path, number)
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                if section not in SECTIONS:
                    raise ListError("%s: unknown section [%s]" % (where, section))
                continue
            if section is None:
                raise ListError("%s: row outside a section" % where)
            try:
                fields = shlex.split(line)
            except ValueError as e:
                raise ListError("%s: %s" % (where, e))
            kind = SECTIONS[section][1]
            entry = fields[0]
            if not is_identifier(entry):
                raise ListError("%s: entry %r is not a function name" % (where, entry))
            if entry in entries:
                raise ListError("%s: entry %s is listed twice" % (where, entry))
            entries.add(entry)
            if len(fields) < 2:
                raise ListError("%s: entry %s names no provider (a target, or - for none)" % (where, entry))
            provider = fields[1]
            if provider != NO_PROVIDER and not is_target_name(provider):
                raise ListError("%s: provider %r is not a target name" % (where, provider))
            if entry in provide:
                provider = provide.pop(entry)
            fields = [entry] + fields[2:]
            if kind == "hook":
                if len(fields) != 1:
                    raise ListError("%s: a start-up hook row is its entry and its provider" % where)
                row = {"entry": entry}
            elif kind == "command":
                if len(fields) not in (3, 4):
                    raise ListError("%s: expected: entry provider \"command\" stack [flags]" % where)
                if not fields[1] or any(c.isspace() for c in fields[1]):
                    raise ListError("%s: command word %r must be one word" % (where, fields[1]))
                row = {
                    "entry": entry,
                    "name": fields[1],
                    "stack": parse_stack(fields[2], where),
                    "flags": parse_flags(fields[3] if len(fields) == 4 else "Default", CLI_FLAGS, where),
                }
            else:
                if len(fields) not in (4, 5):
                    raise ListError("%s: expected: entry provider \"name\" appid stack [flags]" % where)
                row = {
                    "entry": entry,
                    "name": fields[1],
                    "appid": fields[2],
                    "stack": parse_stack(fields[3], where),
                    "flags": parse_flags(fields[4] if len(fields) == 5 else "Default", APP_FLAGS, where),
                }
            row["provider"] = None if provider == NO_PROVIDER else provider
            tables[section].append(row)
    if provide:
        raise ListError("--provide names entries the list does not have: %s" % ", ".join(sorted(provide)))
    return tables


def providers(tables):
    """The targets that provide entries, each once, in list order."""
    seen = []
    for rows in tables.values():
        for row in rows:
            if row["provider"] and row["provider"] not in seen:
                seen.append(row["provider"])
    return seen


def c_string(text):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        else:
            out.extend("\\%03o" % b for b in ch.encode("utf-8"))
    return '"' + "".join(out) + '"'


def flags_expr(flags, prefix, type_name):
    if not flags:
        return prefix + "Default"
    if len(flags) == 1:
        return prefix + flags[0]
    return "static_cast<%s>(%s)" % (type_name, " | ".join(prefix + f for f in flags))


def declaration(kind, entry):
    if kind in ("service", "app"):
        return "int32_t %s(void* context)" % entry
    if kind == "hook":
        return "void %s(void)" % entry
    return "void %s(PipeSide* pipe, VeskString* args, void* context)" % entry


HEADER = "// Generated by tools/gen_applications.py from %s; do not edit.\n"


def render_tables(tables, source):
    out = [HEADER % source, '#include "morlund_applications.h"', "", "#include <iterator>", ""]
    for section, (_, kind) in SECTIONS.items():
        for row in tables[section]:
            out.append(declaration(kind, row["entry"]) + ";")
    out.append("")
    for section, (table, kind) in SECTIONS.items():
        rows = tables[section]
        if kind == "hook":
            row_type = "MorlundInternalOnStartHook"
            items = ["    %s," % r["entry"] for r in rows]
        elif kind == "command":
            row_type = "MorlundInternalCommandApplication"
            items = [
                "    {%s, %s, %d, %s}," % (r["entry"], c_string(r["name"]), r["stack"],
                                          flags_expr(r["flags"], "CliCommandFlag", "CliCommandFlag"))
                for r in rows
            ]
        else:
            row_type = "MorlundInternalApplication"
            items = [
                "    {%s, %s, %s, %d, %s}," % (
                    r["entry"], c_string(r["name"]), c_string(r["appid"]), r["stack"],
                    flags_expr(r["flags"], "MorlundInternalApplicationFlag", "MorlundInternalApplicationFlag"))
                for r in rows
            ]
        if rows:
            out.append("const %s %s[] = {" % (row_type, table))
            out.extend(items)
            out.append("};")
            out.append("const size_t %s_COUNT = std::size(%s);" % (table, table))
        else:
            out.append("const %s %s[1] = {};" % (row_type, table))
            out.append("const size_t %s_COUNT = 0;" % table)
        out.append("")
    out.append('const char* MORLUND_AUTORUN_APP_NAME = "";')
    out.append("")
    return "\n".join(out)


def render_stand_ins(tables, source):
    out = [HEADER % source, '#include "morlund_stand_in.h"', ""]
    for section, (_, kind) in SECTIONS.items():
        for row in tables[section]:
            if row["provider"]:
                continue
            entry = row["entry"]
            head = declaration(kind, entry)
            if kind == "service":
                body = "return morlund_stand_in_service(%s, context);" % c_string(entry)
            elif kind == "app" and section == "settings_apps":
                # Called with a descriptor it leaves it empty: the menu does not list it.
                body = ("if (context != nullptr) return 0;\n    "
                        "return morlund_stand_in_app(%s, context);" % c_string(entry))
            elif kind == "app":
                body = "return morlund_stand_in_app(%s, context);" % c_string(entry)
            elif kind == "hook":
                body = "morlund_stand_in_hook(%s);" % c_string(entry)
            else:
                body = "morlund_stand_in_command(%s, pipe, args, context);" % c_string(row["name"])
            out.append("%s {\n    %s\n}" % (head, body))
            out.append("")
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("list", help="the list file")
    parser.add_argument("--tables", help="output: the tables")
    parser.add_argument("--stand-ins", help="output: the stand-ins")
    parser.add_argument("--source-name", help="how the generated files name the list")
    parser.add_argument("--provide", action="append", default=[], metavar="ENTRY=TARGET",
                        help="the target that provides an entry in this build (- for its stand-in)")
    parser.add_argument("--print-providers", action="store_true",
                        help="print the targets that provide entries, one per line")
    args = parser.parse_args()
    try:
        provide = {}
        for item in args.provide:
            entry, _, target = item.partition("=")
            if not is_identifier(entry) or not (target == NO_PROVIDER or is_target_name(target)):
                raise ListError("--provide %r: expected ENTRY=TARGET" % item)
            provide[entry] = target
        tables = parse(args.list, provide)
    except (ListError, OSError) as e:
        print("gen_applications: %s" % e, file=sys.stderr)
        return 1
    if args.print_providers:
        for target in providers(tables):
            print(target)
        return 0
    if not args.tables or not args.stand_ins:
        parser.error("--tables and --stand-ins are needed unless --print-providers is given")
    source = args.source_name or args.list
    write_if_changed(args.tables, render_tables(tables, source))
    write_if_changed(args.stand_ins, render_stand_ins(tables, source))
    return 0


if __name__ == "__main__":
    sys.exit(main())

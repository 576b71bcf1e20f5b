#!/usr/bin/env python3
"""Generates the firmware's tables and the stand-ins of their entries from one list file.

The list (lib/firmware_applications_u5/applications.list) has one section per table; each row
names an entry function and its fields. Two C++ files come out:

- the tables: MORLUND_SERVICES, MORLUND_SYSTEM_APPS, MORLUND_APPS, MORLUND_DEBUG_APPS,
  MORLUND_SETTINGS_APPS, MORLUND_ON_SYSTEM_START and MORLUND_CLI_COMMANDS, each with its count,
  rows in list order, and MORLUND_AUTORUN_APP_NAME;
- the stand-ins: a weak definition of every entry, which a module's real (strong) definition
  replaces at link time without any edit here.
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


def parse(path):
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
            if kind == "hook":
                if len(fields) != 1:
                    raise ListError("%s: a start-up hook row is only its entry" % where)
                row = {"entry": entry}
            elif kind == "command":
                if len(fields) not in (3, 4):
                    raise ListError("%s: expected: entry \"command\" stack [flags]" % where)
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
                    raise ListError("%s: expected: entry \"name\" appid stack [flags]" % where)
                row = {
                    "entry": entry,
                    "name": fields[1],
                    "appid": fields[2],
                    "stack": parse_stack(fields[3], where),
                    "flags": parse_flags(fields[4] if len(fields) == 5 else "Default", APP_FLAGS, where),
                }
            tables[section].append(row)
    return tables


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
            entry = row["entry"]
            head = "__attribute__((weak)) " + declaration(kind, entry)
            if kind == "service":
                body = "return morlund_stand_in_service(%s, context);" % c_string(entry)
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
    parser.add_argument("--tables", required=True, help="output: the tables")
    parser.add_argument("--stand-ins", required=True, help="output: the stand-ins")
    parser.add_argument("--source-name", help="how the generated files name the list")
    args = parser.parse_args()
    try:
        tables = parse(args.list)
    except (ListError, OSError) as e:
        print("gen_applications: %s" % e, file=sys.stderr)
        return 1
    source = args.source_name or args.list
    write_if_changed(args.tables, render_tables(tables, source))
    write_if_changed(args.stand_ins, render_stand_ins(tables, source))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The asset paths that the firmware's sources name, checked against the manifest.

A source's string literals (comments left out, adjacent literals joined as the compiler joins
them) that start with a folder of the pack's content (ASSET_ROOTS) name assets: a literal whose
last part ends in one of the pack's file endings must be an asset of the manifest, one without an
ending a folder that holds assets. Files of other kinds under those folders (certificates, for
one) are not the pack's. A literal with a format placeholder ("%s") names a family: it is
expanded with every plain file name of the same source that ends in "_WxH" and a pack ending (the
table the code picks the name from), each of which must be in the manifest; with no such name in
the source, at least one asset must match the pattern.
"""
import os
import re

ASSET_ROOTS = ("/ext/apps_assets", "/ext/sound", "/ext/audio", "/bkp/recovery/resources")
ENDINGS = (".anim", ".bin", ".snd", ".json", ".png")
SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp")
PLACEHOLDER = re.compile(r"%[-+ #0-9.]*(?:hh|h|ll|l|z|j|t)?[sdiuxXc]")
FAMILY_NAME = re.compile(r"^[A-Za-z0-9_-]+_\d+x\d+\.[a-z]+$")


# Comments, character literals, raw string literals and string literals, in the order a compiler
# reads them.
TOKEN = re.compile(
    r'//[^\n]*'                                        # a line comment
    r'|/\*.*?\*/'                                       # a block comment
    r"|'(?:\\.|[^\\'\n])*'"                             # a character
    r'|(?<![A-Za-z0-9_])R"([^()\\\s]{0,16})\((.*?)\)\1"'   # a raw string
    r'|"((?:\\.|[^\\"\n])*)"',                            # a string
    re.S)
ESCAPE = re.compile(r"\\([\"\\])")


def string_literals(text):
    """(line, value) of every string literal of C or C++ source `text` outside comments,
    adjacent literals joined; escapes are kept as written except \\" and \\\\."""
    out = []
    line, counted = 1, 0  # the line at offset `counted`
    joined_end = None  # where the literal being joined ends
    for match in TOKEN.finditer(text):
        if match.group(2) is None and match.group(3) is None:
            joined_end = None  # a comment or a character ends a run of literals
            continue
        value = match.group(2) if match.group(2) is not None else ESCAPE.sub(r"\1", match.group(3))
        if joined_end is not None and not text[joined_end:match.start()].strip():
            out[-1] = (out[-1][0], out[-1][1] + value)
        else:
            line += text.count("\n", counted, match.start())
            counted = match.start()
            out.append((line, value))
        joined_end = match.end()
    return out


def _is_asset_literal(value):
    if not any(value == root or value.startswith(root + "/") for root in ASSET_ROOTS):
        return False
    last = value.rstrip("/").rsplit("/", 1)[-1]
    return "." not in last or last.endswith(ENDINGS)


def check_text(text, where, paths, folders, counted=None):
    """The faults of one source: (where:line, literal, reason); `counted` (a list of one number)
    gains the asset literals seen."""
    faults = []
    literals = string_literals(text)
    names = [v for _, v in literals if FAMILY_NAME.match(v) and v.endswith(ENDINGS)]
    for line, value in literals:
        if not _is_asset_literal(value):
            continue
        place = f"{where}:{line}"
        if counted is not None:
            counted[0] += 1
        if PLACEHOLDER.search(value):
            pattern = PLACEHOLDER.sub("\0", value)
            if len(PLACEHOLDER.findall(value)) == 1 and names:
                for name in names:
                    path = pattern.replace("\0", name)
                    if path not in paths:
                        faults.append((place, path, f'the name "{name}" of the family "{value}"'))
            else:
                regex = re.compile("^" + ".+".join(re.escape(p) for p in pattern.split("\0")) + "$")
                if not any(regex.match(p) for p in paths):
                    faults.append((place, value, "no asset of the family"))
            continue
        path = value.rstrip("/")
        last = path.rsplit("/", 1)[-1]
        if "." in last:
            if path not in paths:
                faults.append((place, value, "not an asset"))
        elif path not in folders and path not in ASSET_ROOTS:
            faults.append((place, value, "no asset in the folder"))
    return faults


def check_tree(roots, assets, folders):
    """The faults of every source below the folders `roots`, and the count of asset literals
    seen."""
    paths = {a.path for a in assets}
    faults, counted = [], [0]
    for root in roots:
        for folder, subfolders, files in os.walk(root):
            subfolders.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_ENDINGS):
                    source = os.path.join(folder, name)
                    with open(source, encoding="utf-8", errors="replace") as f:
                        faults += check_text(f.read(), source, paths, folders, counted)
    return faults, counted[0]

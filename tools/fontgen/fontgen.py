#!/usr/bin/env python3
"""Makes the GUI's compiled-in bitmap fonts: 1 bit per pixel tables in the GUI library's text
font format (lv_font_fmt_txt_dsc_t), one C++ source for every font of a manifest.

Glyphs come from hand-drawn glyph files (checked in beside the manifest) and from BDF fonts;
for each code point of a font the first source that has it wins. A code point no source has is
an error, so every font holds exactly the set its manifest lists.

Manifest (one font per "font" line, the lines under it belong to it; '#' starts a comment):
    font <symbol> <line height> <base line>
      chars <code point or first-last> ...     e.g. 0x20-0x7E !0x60 0x221E  (!x: leave x out)
      glyphs <file.glyphs>                     hand-drawn glyphs, relative to the manifest
      bdf <name> [bold]                        <bdf dir>/<name>.bdf; bold: each ink pixel is
                                               also set one to its right, one wider
      kern_left <class> <characters>           kerning classes of the left and right glyph of
      kern_right <class> <characters>          a pair (classes 1..; characters as UTF-8)
      kern <left class> <right class> <pixels> added to the left glyph's advance

Glyph file ('#' starts a comment outside a glyph's rows):
    glyph U+0030 advance 4 [x 0] [y 0]         then one row per line, top row first, '#' ink
    .##.                                       and '.' blank, up to a blank line; x is the box's
    #..#                                       left offset, y the height of its bottom row above
                                               the base line
"""
import argparse
import os
import sys


class Glyph:
    def __init__(self, advance, rows, ofs_x=0, ofs_y=0):
        self.advance = advance
        self.ofs_x = ofs_x
        self.ofs_y = ofs_y
        self.rows = [list(r) for r in rows]  # booleans, top row first
        self.crop()

    def crop(self):
        rows = self.rows
        while rows and not any(rows[-1]):
            rows.pop()
            self.ofs_y += 1
        while rows and not any(rows[0]):
            rows.pop(0)
        if not rows:
            self.rows, self.ofs_x, self.ofs_y = [], 0, 0
            return
        width = len(rows[0])
        left = min(r.index(True) for r in rows if any(r))
        right = max(width - r[::-1].index(True) for r in rows if any(r))
        self.rows = [r[left:right] for r in rows]
        self.ofs_x += left

    def emboldened(self):
        rows = [[(x < len(r) and r[x]) or (x > 0 and r[x - 1]) for x in range(len(r) + 1)]
                for r in self.rows]
        return Glyph(self.advance + 1, rows, self.ofs_x, self.ofs_y)


def fail(where, message):
    sys.exit(f"fontgen: {where}: {message}")


def read_bdf(path):
    glyphs = {}
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines):
        if not lines[i].startswith("STARTCHAR"):
            i += 1
            continue
        code = advance = bbx = None
        rows = []
        i += 1
        while i < len(lines) and lines[i] != "ENDCHAR":
            words = lines[i].split()
            if words and words[0] == "ENCODING":
                code = int(words[1])
            elif words and words[0] == "DWIDTH":
                advance = int(words[1])
            elif words and words[0] == "BBX":
                bbx = [int(w) for w in words[1:5]]
            elif words and words[0] == "BITMAP":
                w = bbx[0]
                for k in range(bbx[1]):
                    i += 1
                    bits = int(lines[i], 16)
                    nbits = len(lines[i]) * 4
                    rows.append([(bits >> (nbits - 1 - x)) & 1 == 1 for x in range(w)])
            i += 1
        if code is not None and code >= 0 and advance is not None and bbx is not None:
            glyphs[code] = Glyph(advance, rows, bbx[2], bbx[3])
        i += 1
    return glyphs


def read_glyph_file(path):
    glyphs = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            where = f"{path}:{number}"
            if not line:
                current = None  # a blank line ends the glyph's rows
                continue
            if current is None and line.startswith("#"):
                continue
            words = line.split()
            if words[0] == "glyph":
                if len(words) < 4 or not words[1].startswith("U+") or words[2] != "advance":
                    fail(where, "expected 'glyph U+XXXX advance N [x N] [y N]'")
                opts = dict(zip(words[4::2], (int(v) for v in words[5::2])))
                code = int(words[1][2:], 16)
                if code in glyphs:
                    fail(where, f"U+{code:04X} drawn twice")
                current = [code, int(words[3]), opts.get("x", 0), opts.get("y", 0), []]
                glyphs[code] = current
            elif current is not None and set(line) <= {"#", "."}:
                if current[4] and len(line) != len(current[4][0]):
                    fail(where, "rows of one glyph differ in width")
                current[4].append([c == "#" for c in line])
            else:
                fail(where, f"not a glyph row: {line!r}")
    return {code: Glyph(adv, rows, x, y) for code, (_, adv, x, y, rows) in glyphs.items()}


def parse_chars(words, where):
    chars = set()
    for word in words:
        leave_out = word.startswith("!")
        word = word.lstrip("!")
        try:
            first, _, last = word.partition("-")
            span = range(int(first, 0), int(last or first, 0) + 1)
        except ValueError:
            fail(where, f"not a code point or range: {word!r}")
        chars = chars - set(span) if leave_out else chars | set(span)
    return chars


def read_manifest(path):
    fonts = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            where = f"{path}:{number}"
            line = line.split("#", 1)[0] if not line.lstrip().startswith("kern_") else line
            words = line.split()
            if not words:
                continue
            key, args = words[0], words[1:]
            if key == "font":
                if len(args) != 3:
                    fail(where, "expected 'font <symbol> <line height> <base line>'")
                fonts.append({"name": args[0], "line_height": int(args[1]),
                              "base_line": int(args[2]), "chars": set(), "sources": [],
                              "kern_left": {}, "kern_right": {}, "kern": {}, "where": where})
                continue
            if not fonts:
                fail(where, "a font's line before any 'font' line")
            font = fonts[-1]
            if key == "chars":
                font["chars"] |= parse_chars(args, where)
            elif key == "glyphs":
                font["sources"].append(("glyphs", args[0], False))
            elif key == "bdf":
                font["sources"].append(("bdf", args[0], args[1:] == ["bold"]))
            elif key in ("kern_left", "kern_right"):
                for ch in line.split(None, 2)[2].strip():
                    if not ch.isspace():
                        font[key][ord(ch)] = int(args[0])
            elif key == "kern":
                font["kern"][(int(args[0]), int(args[1]))] = int(args[2])
            else:
                fail(where, f"unknown key {key!r}")
    return fonts


def cmaps_of(codes):
    """Consecutive runs of 8 or more become ranges; the code points between them sparse lists."""
    runs = []
    for code in codes:
        if runs and runs[-1][-1] + 1 == code:
            runs[-1].append(code)
        else:
            runs.append([code])
    cmaps, loose = [], []

    def flush_loose():
        while loose:
            first = loose[0]
            part = [c for c in loose if c - first < 0x10000]
            cmaps.append(("sparse", part))
            del loose[:len(part)]

    for run in runs:
        if len(run) >= 8:
            flush_loose()
            cmaps.append(("range", run))
        else:
            loose.extend(run)
    flush_loose()
    return cmaps


def pack(rows):
    bits = [b for r in rows for b in r]
    out = []
    for k in range(0, len(bits), 8):
        byte = 0
        for n, b in enumerate(bits[k:k + 8]):
            byte |= b << (7 - n)
        out.append(byte)
    return out


def c_array(values, per_line=16):
    values = list(values)
    lines = [", ".join(str(v) for v in values[k:k + per_line]) for k in range(0, len(values), per_line)]
    return "\n".join("    " + l + "," for l in lines)


def generate(font, manifest_dir, bdf_dir, cache):
    sources = []
    for kind, name, bold in font["sources"]:
        key = (kind, name, bold)
        if key not in cache:
            if kind == "glyphs":
                cache[key] = read_glyph_file(os.path.join(manifest_dir, name))
            else:
                path = os.path.join(bdf_dir, name + ".bdf")
                if not os.path.exists(path):
                    fail(font["where"], f"no BDF font {path}")
                plain = read_bdf(path)
                cache[key] = {c: g.emboldened() for c, g in plain.items()} if bold else plain
        sources.append(cache[key])
    codes = sorted(font["chars"])
    glyphs = []
    for code in codes:
        glyph = next((s[code] for s in sources if code in s), None)
        if glyph is None:
            fail(font["where"], f"{font['name']}: no source has U+{code:04X}")
        glyphs.append(glyph)

    sym = font["name"]
    out = [f"// {sym}: line height {font['line_height']}, base line {font['base_line']}, "
           f"{len(codes)} glyphs."]
    bitmap, dscs = [], ["    {0, 0, 0, 0, 0, 0},  // id 0: no glyph"]
    for code, g in zip(codes, glyphs):
        h, w = len(g.rows), len(g.rows[0]) if g.rows else 0
        if w > 255 or h > 255 or g.advance * 16 >= 4096:
            fail(font["where"], f"U+{code:04X} is too large")
        dscs.append(f"    {{{len(bitmap)}, {g.advance * 16}, {w}, {h}, {g.ofs_x}, {g.ofs_y}}},"
                    f"  // U+{code:04X}")
        bitmap.extend(pack(g.rows))
    out.append(f"const uint8_t {sym}_bitmap[] = {{\n{c_array(bitmap or [0])}\n}};")
    out.append(f"const lv_font_fmt_txt_glyph_dsc_t {sym}_glyph_dsc[] = {{\n" + "\n".join(dscs) + "\n};")

    cmaps = cmaps_of(codes)
    entries, next_id = [], 1
    for n, (kind, run) in enumerate(cmaps):
        first = run[0]
        if kind == "range":
            entries.append(f"    {{{first}, {len(run)}, {next_id}, nullptr, nullptr, 0, "
                           f"LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}},")
        else:
            out.append(f"const uint16_t {sym}_unicode_list_{n}[] = {{\n"
                       f"{c_array(c - first for c in run)}\n}};")
            entries.append(f"    {{{first}, {run[-1] - first + 1}, {next_id}, "
                           f"{sym}_unicode_list_{n}, nullptr, {len(run)}, "
                           f"LV_FONT_FMT_TXT_CMAP_SPARSE_TINY}},")
        next_id += len(run)
    out.append(f"const lv_font_fmt_txt_cmap_t {sym}_cmaps[] = {{\n" + "\n".join(entries) + "\n};")

    kern = "nullptr"
    if font["kern"]:
        lefts = max(max(font["kern_left"].values()), max(l for l, _ in font["kern"]))
        rights = max(max(font["kern_right"].values()), max(r for _, r in font["kern"]))
        for c in list(font["kern_left"]) + list(font["kern_right"]):
            if c not in font["chars"]:
                fail(font["where"], f"kerning class names U+{c:04X}, which the font lacks")
        values = [font["kern"].get((l, r), 0) * 16 for l in range(1, lefts + 1)
                  for r in range(1, rights + 1)]
        if any(not -128 <= v <= 127 for v in values):
            fail(font["where"], "a kerning value is out of range")
        left_map = [0] + [font["kern_left"].get(c, 0) for c in codes]
        right_map = [0] + [font["kern_right"].get(c, 0) for c in codes]
        out.append(f"const int8_t {sym}_kern_values[] = {{\n{c_array(values)}\n}};")
        out.append(f"const uint8_t {sym}_kern_left[] = {{\n{c_array(left_map)}\n}};")
        out.append(f"const uint8_t {sym}_kern_right[] = {{\n{c_array(right_map)}\n}};")
        out.append(f"const lv_font_fmt_txt_kern_classes_t {sym}_kern_classes = {{\n"
                   f"    {sym}_kern_values, {sym}_kern_left, {sym}_kern_right, {lefts}, {rights}}};")
        kern = f"&{sym}_kern_classes"
    out.append(f"const lv_font_fmt_txt_dsc_t {sym}_dsc = {{\n"
               f"    {sym}_bitmap, {sym}_glyph_dsc, {sym}_cmaps, {kern}, 16, {len(cmaps)}, 1, "
               f"{1 if font['kern'] else 0}, LV_FONT_FMT_TXT_PLAIN}};")
    public = (f"extern const lv_font_t {sym};\n"
              f"const lv_font_t {sym} = {{\n"
              f"    lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, nullptr, "
              f"{font['line_height']}, {font['base_line']}, LV_FONT_SUBPX_NONE, "
              f"LV_FONT_KERNING_NORMAL, 0, 0, &{sym}_dsc, nullptr, nullptr}};")
    return "\n\n".join(out), public


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("manifest")
    parser.add_argument("--bdf-dir", required=True, help="folder of the BDF fonts the manifest names")
    parser.add_argument("--output", required=True, help="the C++ source to write")
    parser.add_argument("--header", default="gui_fonts.h", help="the header that declares the fonts")
    args = parser.parse_args()
    fonts = read_manifest(args.manifest)
    cache = {}
    private, public = [], []
    for font in fonts:
        p, q = generate(font, os.path.dirname(os.path.abspath(args.manifest)), args.bdf_dir, cache)
        private.append(p)
        public.append(q)
    text = ("// Made by tools/fontgen/fontgen.py from the font manifest; do not edit.\n"
            f'#include "{args.header}"\n\n#include "lv_font_fmt_txt.h"\n\nnamespace {{\n\n'
            + "\n\n".join(private) + "\n\n}  // namespace\n\n" + "\n\n".join(public) + "\n")
    tmp = args.output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.output)


if __name__ == "__main__":
    main()

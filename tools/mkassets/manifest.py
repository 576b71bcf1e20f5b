"""The asset pack's manifest (manifest.txt beside this file): one asset a line,

    KIND COLOUR PATH [KEY=VALUE...]

blank lines and lines starting with "#" ignored. KIND and COLOUR:

    anim    rgb888 | gray4                    a frame animation (.anim)
    bin     ARGB8888 | RGB888 | L8 | I1       an image in the GUI library's binary format (.bin)
    snd     s16le                             a sound: raw 16-bit mono samples at 44.1 kHz (.snd)
    lottie  json                              a Lottie animation (.json)
    theme   json                              a timer theme's "theme.json"

PATH is the file's path on the device ("/ext/..." or "/bkp/..."); an image's or animation's size
comes from the "_WxH" at the end of its name (size=WxH where the name has none). The keys:

    anim:    look=NAME (animations.py), sections=NAME:FRAMES,... (the sections the file must have,
             with their frame counts, in file order; "default" spans them all and comes first
             when it has frames of its own) or frames=N (only "default"), min-frames=N (the
             least display frames "default" may have), fps=N (15), duration=N (display frames a
             frame stays, 1), encoding=raw|rle|auto (auto: RLE when shorter), color=RRGGBB,
             color2=RRGGBB, shape=NAME (icons.py), text=WORD ("_" a blank)
    bin:     look=NAME (an icon of icons.py, or a picture of images.py), color=, color2=, text=
    snd:     notes=HZ:MS,... (the tones one after the other)
    lottie:  source=FILE (in lottie/ beside this file), sids=NAME,... (the slot ids it must hold)
    theme:   bg=PATH (the background's path, an asset of the manifest)
"""
import os
import re

KINDS = {
    "anim": ({"rgb888", "gray4"}, ".anim"),
    "bin": ({"ARGB8888", "RGB888", "L8", "I1"}, ".bin"),
    "snd": ({"s16le"}, ".snd"),
    "lottie": ({"json"}, ".json"),
    "theme": ({"json"}, "/theme.json"),
}
REQUIRED_KEYS = {"anim": ["look"], "bin": ["look"], "snd": ["notes"], "lottie": ["source", "sids"],
                 "theme": ["bg"]}
VOLUMES = ("/ext/", "/bkp/")
SIZE = re.compile(r"_(\d+)x(\d+)\.[a-z]+$")
PATH = re.compile(r"^/(ext|bkp)(/[A-Za-z0-9_.-]+)+$")

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = os.path.join(HERE, "manifest.txt")


class ManifestError(Exception):
    pass


class Asset:
    def __init__(self, kind, colour, path, options, line):
        self.kind, self.colour, self.path, self.options, self.line = kind, colour, path, options, line
        self.width = self.height = None
        self.sections = []  # (name, frame count) in file order
        self.sids = []

    def fail(self, message):
        raise ManifestError(f"manifest line {self.line}: {self.path}: {message}")

    @property
    def volume(self):
        return self.path[1:4]

    @property
    def relative(self):
        """The path inside its volume."""
        return self.path[5:]

    @property
    def text(self):
        """The word of text= ("_" stands for a blank)."""
        return self.options.get("text", "").replace("_", " ")

    def required_sections(self):
        return ["default"] + [name for name, _ in self.sections if name != "default"]


def _sections(asset):
    options = asset.options
    if "sections" in options:
        sections = []
        for part in options["sections"].split(","):
            name, _, count = part.partition(":")
            if not name or not count.isdigit() or int(count) < 1:
                asset.fail(f"a section is NAME:FRAMES, not {part!r}")
            sections.append((name, int(count)))
        names = [n for n, _ in sections]
        if len(set(names)) != len(names):
            asset.fail("a section is named twice")
        if "default" in names[1:]:
            asset.fail('"default" comes first when it has frames of its own')
        if "frames" in options:
            asset.fail("frames= and sections= together")
        return sections
    if "frames" not in options or not options["frames"].isdigit() or int(options["frames"]) < 1:
        asset.fail("an animation has sections= or frames=N")
    return [("default", int(options["frames"]))]


def _check(asset):
    colours, ending = KINDS[asset.kind]
    if asset.colour not in colours:
        asset.fail(f"{asset.kind} is {' or '.join(sorted(colours))}, not {asset.colour}")
    if not PATH.match(asset.path) or not asset.path.startswith(VOLUMES):
        asset.fail('a path is "/ext/..." or "/bkp/..." of letters, digits, "_", "-" and "."')
    if not asset.path.endswith(ending):
        asset.fail(f"a {asset.kind} file's name ends in {ending}")
    for key in REQUIRED_KEYS[asset.kind]:
        if key not in asset.options:
            asset.fail(f"{key}= is missing")
    size = asset.options.get("size")
    match = SIZE.search(asset.path)
    if size:
        w, _, h = size.partition("x")
        if not (w.isdigit() and h.isdigit()):
            asset.fail("size= is WxH")
        asset.width, asset.height = int(w), int(h)
    elif match:
        asset.width, asset.height = int(match.group(1)), int(match.group(2))
    elif asset.kind in ("anim", "bin", "lottie"):
        asset.fail('its name ends in "_WxH" or it has size=WxH')
    if asset.width is not None and not (0 < asset.width <= 255 and 0 < asset.height <= 255):
        asset.fail("a side is 1 to 255 pixels")
    if asset.kind == "anim":
        asset.sections = _sections(asset)
        if asset.colour == "gray4" and asset.width % 2:
            asset.fail("a gray4 animation has an even width")
    if asset.kind == "lottie":
        asset.sids = asset.options["sids"].split(",")


def parse(path=DEFAULT):
    """The assets of the manifest at `path`, checked; ManifestError names the first fault."""
    assets = []
    seen = {}
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            text = text.strip()
            if not text or text.startswith("#"):
                continue
            words = text.split()
            if len(words) < 3:
                raise ManifestError(f"manifest line {number}: KIND COLOUR PATH [KEY=VALUE...]")
            kind, colour, asset_path = words[:3]
            if kind not in KINDS:
                raise ManifestError(f"manifest line {number}: no kind {kind!r}")
            options = {}
            for word in words[3:]:
                key, eq, value = word.partition("=")
                if not eq or not value or key in options:
                    raise ManifestError(f"manifest line {number}: {word!r} is not a new KEY=VALUE")
                options[key] = value
            asset = Asset(kind, colour, asset_path, options, number)
            _check(asset)
            if asset_path in seen:
                asset.fail(f"listed already on line {seen[asset_path]}")
            seen[asset_path] = number
            assets.append(asset)
    by_path = {a.path: a for a in assets}
    for asset in assets:
        if asset.kind == "theme":
            bg = by_path.get(asset.options["bg"])
            if bg is None or bg.kind not in ("anim", "bin"):
                asset.fail("bg= names an animation or image of the manifest")
    return assets


def folders(assets):
    """Every folder that holds an asset, down from the volumes."""
    out = set()
    for asset in assets:
        parts = asset.path.split("/")
        for i in range(2, len(parts)):
            out.add("/".join(parts[:i]))
    return out

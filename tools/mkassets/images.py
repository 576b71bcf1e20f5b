"""The still images of the asset pack: an icon of icons.py or one of the pictures below, drawn at
the asset's size and brought to its colour format, as PNG bytes for tools/imgconv/pngtobin.

ARGB8888 keeps the drawing's edges a little soft over a transparent ground; RGB888 and L8 are opaque, the
drawing over black (L8 in grey); I1 keeps two colours, the main colour where the drawing covers
half a pixel or more and transparent elsewhere.
"""
import icons
import raster
from raster import mix, rgb

BLACK = (0, 0, 0)


def label(width, height, fg, accent, text):
    """A word in a frame, as the marks of the about screen."""
    rows = raster.render(icons.SHAPES["frame"](fg, fg), width, height)
    zoom = raster.fitting_zoom(text, width - 4, height - 6)
    left = (width - raster.text_width(text, zoom)) // 2
    top = (height - 5 * zoom) // 2
    for x, y in raster.text_pixels(text, zoom):
        rows[top + y][left + x] = fg + (255,)
    return rows


def word(width, height, fg, accent, text):
    """A word across the picture in the main colour, the accent colour below it."""
    rows = [[(0, 0, 0, 0)] * width for _ in range(height)]
    zoom = raster.fitting_zoom(text, width, height - 2)
    left = (width - raster.text_width(text, zoom)) // 2
    top = (height - 5 * zoom - 2) // 2
    for x, y in raster.text_pixels(text, zoom):
        rows[top + y][left + x] = fg + (255,)
    for x in range(left, left + raster.text_width(text, zoom)):
        rows[min(height - 1, top + 5 * zoom + 1)][x] = accent + (255,)
    return rows


def testcard(width, height, fg, accent, text):
    """Colour bars with a one-pixel grid, corners and edges marked: the layout of the display."""
    bars = [rgb(c) for c in ("FFFFFF", "FFFF00", "00FFFF", "00FF00", "FF00FF", "FF0000", "0000FF",
                             "000000")]
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            colour = bars[x * len(bars) // width]
            if x % 8 == 0 or y % 8 == 0 or x == width - 1 or y == height - 1:
                colour = mix(colour, (128, 128, 128), 0.7)
            row.append(colour + (255,))
        rows.append(row)
    return rows


def gradient(width, height, fg, accent, text):
    """A gradient from the main colour at the top left to the accent at the bottom right."""
    span = max(1, width + height - 2)
    return [[mix(fg, accent, (x + y) / span) + (255,) for x in range(width)]
            for y in range(height)]


PICTURES = {"label": label, "word": word, "testcard": testcard, "gradient": gradient}


def _to_format(rows, colour_format, fg):
    out = []
    for row in rows:
        line = []
        for r, g, b, a in row:
            if colour_format == "I1":
                line.append(fg + (255,) if a >= 128 else (0, 0, 0, 0))
            elif colour_format in ("RGB888", "L8"):
                k = a / 255
                line.append((round(r * k), round(g * k), round(b * k), 255))
            else:
                # Coverage sharpened, so small icons stay crisp on the LED matrix.
                line.append((r, g, b, max(0, min(255, (a - 64) * 2))))
        out.append(line)
    return out


def png(asset):
    """The asset's picture as PNG bytes, in what its colour format can hold."""
    fg = rgb(asset.options.get("color", "FFFFFF"))
    accent = rgb(asset.options.get("color2", asset.options.get("color", "FFFFFF")))
    look = asset.options["look"]
    if look in PICTURES:
        rows = PICTURES[look](asset.width, asset.height, fg, accent, asset.text)
    else:
        rows = raster.render(icons.SHAPES[look](fg, accent), asset.width, asset.height)
    return raster.png(_to_format(rows, asset.colour, fg))

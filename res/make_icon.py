#!/usr/bin/env python3
# Draws the Setup.exe icon (an open box with a green arrow going into it) and writes it as a
# Windows .ico; it exists so that the committed icon always comes from source that can be read.
#
# Usage: make_icon.py OUTPUT.ico [--png-preview DIR]
#
# The .ico holds nine images: 48, 32 and 16 pixels square, each at 32, 8 and 4 bits per pixel.
# Every image is a classic BMP entry (BITMAPINFOHEADER, doubled height, bottom-up rows, XOR
# bitmap followed by a 1-bit AND mask) rather than PNG, because resource compilers and old
# versions of Windows accept that form everywhere. Only the standard library is used, and the
# output is the same bytes on every run.

import argparse
import os
import struct
import sys
import zlib

DEPTHS = (32, 8, 4)

# Samples per pixel along each axis; 4x4 gives 17 alpha levels, enough for smooth edges.
SUPERSAMPLE = 4

# --- The drawing -------------------------------------------------------------------------------
# Coordinates are in sixteenths of the icon's side (0..16, y downwards), so one drawing serves
# every size and whole numbers land on pixel boundaries at 16, 32 and 48 pixels alike, which
# keeps straight edges sharp. Each shape is (sizes drawn at, points, fill, outline); later
# shapes are painted over earlier ones. At 16 px details are left out and some outlines dropped,
# since a one-pixel outline around every part would leave little but outline.

GRID = 16
# The image sizes each shape is drawn at.
ALL, LARGE, SMALL = (48, 32, 16), (48, 32), (16,)

BOX_OUTLINE = (58, 24, 6)
ARROW_OUTLINE = (0, 64, 0)   # dark enough to become black, not green, in 16 colours

# Colours are picked to fall near entries of both palettes: cardboard keeps blue low so that
# 16 colours turn it into dark yellow, the classic stand-in for brown, rather than grey.
BOX_LEFT = (204, 148, 60)    # lit face
BOX_RIGHT = (156, 100, 40)   # shaded face
BOX_INSIDE = (100, 60, 16)   # the dark opening
FLAP = (236, 190, 110)       # flaps catch the most light
LABEL = (36, 80, 210)        # blue shipping label on the lit face
ARROW = (48, 176, 48)

# The box is seen from a corner: an opening on top and two side faces below it.
OPENING = [(1, 7.5), (8, 4), (15, 7.5), (8, 11)]
# The arrow points down into the box: that is what "setup" means here.
ARROW_SHAPE = [(6, 0), (10, 0), (10, 5), (13, 5), (8, 10), (3, 5), (6, 5)]

DRAWING = [
    # Lid flaps, opened backwards, drawn first so the box body covers their hinges.
    (LARGE, [(1, 7.5), (8, 4), (5.5, 1.5), (0, 4.5)], FLAP, BOX_OUTLINE),
    (LARGE, [(8, 4), (15, 7.5), (16, 4.5), (10.5, 1.5)], FLAP, BOX_OUTLINE),
    (LARGE, OPENING, BOX_INSIDE, BOX_OUTLINE),
    (SMALL, OPENING, BOX_INSIDE, None),
    (ALL, [(1, 7.5), (8, 11), (8, 15.5), (1, 12)], BOX_LEFT, BOX_OUTLINE),
    (ALL, [(8, 11), (15, 7.5), (15, 12), (8, 15.5)], BOX_RIGHT, BOX_OUTLINE),
    (LARGE, [(3, 9.5), (5, 10.5), (5, 13), (3, 12)], LABEL, None),
    (LARGE, ARROW_SHAPE, ARROW, ARROW_OUTLINE),
    (SMALL, ARROW_SHAPE, ARROW, None),
]


def outline_width(size):
    """Outline width in pixels: thin enough for 16 px, a little bolder at 48 px."""
    return max(1.0, size / 32.0)


# --- Rasterising -------------------------------------------------------------------------------

def inside_polygon(x, y, points):
    """Even-odd rule test of point (x, y) against a closed polygon."""
    inside = False
    n = len(points)
    for i in range(n):
        x1, y1 = points[i]
        x2, y2 = points[(i + 1) % n]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def distance_to_edges(x, y, points):
    """Shortest distance from (x, y) to the polygon's boundary."""
    best = float("inf")
    n = len(points)
    for i in range(n):
        x1, y1 = points[i]
        x2, y2 = points[(i + 1) % n]
        dx, dy = x2 - x1, y2 - y1
        t = ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)
        t = min(1.0, max(0.0, t))
        px, py = x1 + t * dx - x, y1 + t * dy - y
        best = min(best, (px * px + py * py) ** 0.5)
    return best


def scaled_shapes(size):
    """The drawing in pixel coordinates for one image size."""
    scale = size / GRID
    return [([(px * scale, py * scale) for px, py in points], fill, outline)
            for sizes, points, fill, outline in DRAWING if size in sizes]


def colour_at(x, y, shapes, line):
    """Colour of the topmost shape at (x, y), or None where nothing is drawn.

    The outline is drawn inside each shape's edge, so shapes keep their exact extent and a
    stroke never spills outside the icon's square."""
    for points, fill, outline in reversed(shapes):
        if inside_polygon(x, y, points):
            if outline is not None and distance_to_edges(x, y, points) < line:
                return outline
            return fill
    return None


def sample_image(size):
    """Per pixel, the list of colours (or None) seen by its sub-pixel samples."""
    shapes = scaled_shapes(size)
    line = outline_width(size)
    offsets = [(i + 0.5) / SUPERSAMPLE for i in range(SUPERSAMPLE)]
    pixels = []
    for row in range(size):
        for col in range(size):
            pixels.append([colour_at(col + ox, row + oy, shapes, line)
                           for oy in offsets for ox in offsets])
    return pixels


def antialiased(samples):
    """Average the samples into one RGBA pixel (straight, not premultiplied, alpha)."""
    hits = [s for s in samples if s is not None]
    if not hits:
        return (0, 0, 0, 0)
    n = len(hits)
    r, g, b = (round(sum(c[k] for c in hits) / n) for k in range(3))
    return (r, g, b, round(255 * n / len(samples)))


def majority(samples):
    """The most frequent sample, or None: palette images get crisp edges rather than blends
    that would map to stray palette colours. Ties go to the colour seen first."""
    counts = {}
    for s in samples:
        counts[s] = counts.get(s, 0) + 1
    return max(counts, key=lambda c: (counts[c], -samples.index(c)))


# --- Palettes ----------------------------------------------------------------------------------

# The standard 16-colour Windows (VGA) palette; black comes first, so index 0 is also what a
# transparent pixel holds in the XOR bitmap.
VGA_PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def cube_palette():
    """A 6x6x6 colour cube (black first) plus 40 greys that fall between the cube's levels."""
    levels = [0, 51, 102, 153, 204, 255]
    palette = [(r, g, b) for r in levels for g in levels for b in levels]
    palette += [(v, v, v) for v in (round(i * 255 / 41) for i in range(1, 41))]
    return palette


def nearest(colour, palette, cache):
    """Index of the palette entry closest to colour (plain RGB distance, lowest index on ties).

    The drawing only has a handful of colours, chosen to land well in both palettes, so
    nothing cleverer is needed; the cache keeps the search from repeating per pixel."""
    if colour not in cache:
        def distance(i):
            return sum((a - b) ** 2 for a, b in zip(colour, palette[i])), i

        cache[colour] = min(range(len(palette)), key=distance)
    return cache[colour]


# --- Image records -----------------------------------------------------------------------------

class Image:
    """One icon image: its size, bit depth, palette (for 4 and 8 bpp) and pixels.

    pixels holds RGBA tuples for 32 bpp and palette indexes for the others; transparent is a
    list of booleans, one per pixel, that becomes the AND mask."""

    def __init__(self, size, depth, palette, pixels, transparent):
        self.size, self.depth, self.palette = size, depth, palette
        self.pixels, self.transparent = pixels, transparent

    def rgba(self, i):
        """Pixel i as RGBA, for previews."""
        if self.depth == 32:
            return self.pixels[i]
        if self.transparent[i]:
            return (0, 0, 0, 0)
        return self.palette[self.pixels[i]] + (255,)


def make_images():
    """All nine images, 32 bpp first, larger sizes first within each depth."""
    palettes = {4: VGA_PALETTE, 8: cube_palette()}
    by_depth = {d: [] for d in DEPTHS}
    for size in ALL:
        samples = sample_image(size)
        true_colour = [antialiased(s) for s in samples]
        # Only fully empty pixels are masked, so a renderer that ignores alpha shows soft edges
        # as solid rather than inverting the screen behind them.
        by_depth[32].append(Image(size, 32, None, true_colour,
                                  [p[3] == 0 for p in true_colour]))
        crisp = [majority(s) for s in samples]
        for depth, palette in palettes.items():
            cache = {}
            indexes = [0 if c is None else nearest(c, palette, cache) for c in crisp]
            by_depth[depth].append(Image(size, depth, palette, indexes,
                                         [c is None for c in crisp]))
    return [image for depth in DEPTHS for image in by_depth[depth]]


# --- Writing the .ico --------------------------------------------------------------------------

def row_bytes(bits):
    """BMP rows are padded to a multiple of four bytes."""
    return (bits + 31) // 32 * 4


def pack_bits(values, bits, width):
    """Pack one row of small integers (1, 4 or 8 bits each), most significant bits first."""
    out = bytearray(row_bytes(width * bits))
    per_byte = 8 // bits
    for i, v in enumerate(values):
        shift = 8 - bits * (i % per_byte + 1)
        out[i // per_byte] |= v << shift
    return bytes(out)


def bmp_entry(image):
    """The image as a headerless BMP: BITMAPINFOHEADER, palette, XOR bitmap, AND mask."""
    size, depth = image.size, image.depth
    xor_rows, and_rows = [], []
    for row in reversed(range(size)):  # BMP rows run bottom-up
        start = row * size
        if depth == 32:
            xor_rows.append(b"".join(struct.pack("<4B", b, g, r, a)  # BGRA order
                                     for r, g, b, a in image.pixels[start:start + size]))
        else:
            xor_rows.append(pack_bits(image.pixels[start:start + size], depth, size))
        and_rows.append(pack_bits([int(t) for t in image.transparent[start:start + size]],
                                  1, size))
    pixels = b"".join(xor_rows) + b"".join(and_rows)
    colours = len(image.palette) if image.palette else 0
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, depth, 0, len(pixels),
                         0, 0, colours, 0)
    palette = b"".join(struct.pack("<4B", b, g, r, 0) for r, g, b in image.palette or [])
    return header + palette + pixels


def ico_bytes(images):
    """ICONDIR, one ICONDIRENTRY per image, then the image data in the same order."""
    entries = [bmp_entry(image) for image in images]
    offset = 6 + 16 * len(images)
    out = [struct.pack("<HHH", 0, 1, len(images))]
    for image, data in zip(images, entries):
        colour_count = 16 if image.depth == 4 else 0  # 0 means "256 or more"
        out.append(struct.pack("<BBBBHHII", image.size, image.size, colour_count, 0,
                               1, image.depth, len(data), offset))
        offset += len(data)
    return b"".join(out + entries)


# --- PNG previews ------------------------------------------------------------------------------

def png_bytes(width, height, rgba_rows):
    """A minimal RGBA PNG, so the images can be looked at without an .ico viewer."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rgba_rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def write_previews(images, directory):
    """One PNG per image, named after its size and depth, showing what the .ico holds."""
    os.makedirs(directory, exist_ok=True)
    for image in images:
        n = image.size
        rows = [[image.rgba(r * n + c) for c in range(n)] for r in range(n)]
        name = os.path.join(directory, "icon-%dx%d-%dbpp.png" % (n, n, image.depth))
        with open(name, "wb") as f:
            f.write(png_bytes(n, n, rows))


def main(argv):
    parser = argparse.ArgumentParser(description="Write the Setup.exe icon.")
    parser.add_argument("output", help="the .ico file to write")
    parser.add_argument("--png-preview", metavar="DIR", help="also write each image as a PNG")
    args = parser.parse_args(argv)
    images = make_images()
    with open(args.output, "wb") as f:
        f.write(ico_bytes(images))
    if args.png_preview:
        write_previews(images, args.png_preview)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

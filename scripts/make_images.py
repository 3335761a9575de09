#!/usr/bin/env python3
"""Draws the pictures of Folvane.exe and writes them into app/res/.

    app/res/Picture.bmp  147 x 200, 8 bits per pixel (256-colour palette),
                         the picture at the left of the main dialog
    app/res/Folvane.ico  the program icon, 16 to 256 pixels, 32-bit with alpha
    app/res/Hand.cur     the hand cursor of the product-page link, 32 x 32

Only the standard library is used; every file is written byte by byte, so
running the script again gives the same files. The output is kept in the
repository; the build does not run this script.

Usage: python3 scripts/make_images.py [output folder]
"""

import math
import os
import struct
import sys
import zlib

WHITE = (255, 255, 255)
MAGENTA = (255, 0, 255)   # "nothing drawn here" in the dialog picture


# ---------------------------------------------------------------------------
# A tiny anti-aliased painter: shapes are inside-tests in picture coordinates,
# each pixel takes the share of its sample points that fall inside a shape.

def hex_colour(text):
    text = text.lstrip('#')
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


class Canvas:
    def __init__(self, width, height, background=None, samples=4):
        self.width = width
        self.height = height
        self.samples = samples
        # Straight (not premultiplied) colour and alpha per pixel.
        if background is None:
            self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]
        else:
            self.pixels = [[float(background[0]), float(background[1]),
                            float(background[2]), 1.0] for _ in range(width * height)]
        n = samples
        self.offsets = [((i + 0.5) / n, (j + 0.5) / n) for j in range(n) for i in range(n)]

    def fill(self, shape, paint, alpha=1.0):
        """Composites `shape` over the canvas; `paint` is a colour or a
        function (x, y) -> colour evaluated at each pixel's centre."""
        x0, y0, x1, y1 = shape.bounds()
        x0 = max(0, int(math.floor(x0)))
        y0 = max(0, int(math.floor(y0)))
        x1 = min(self.width, int(math.ceil(x1)) + 1)
        y1 = min(self.height, int(math.ceil(y1)) + 1)
        inside = shape.inside
        count = float(len(self.offsets))
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for dx, dy in self.offsets:
                    if inside(x + dx, y + dy):
                        hits += 1
                if not hits:
                    continue
                a = alpha * hits / count
                colour = paint(x + 0.5, y + 0.5) if callable(paint) else paint
                px = self.pixels[y * self.width + x]
                da = px[3]
                oa = a + da * (1.0 - a)
                for c in range(3):
                    px[c] = (colour[c] * a + px[c] * da * (1.0 - a)) / oa
                px[3] = oa

    def rgba(self, x, y):
        px = self.pixels[y * self.width + x]
        return (int(round(px[0])), int(round(px[1])), int(round(px[2])),
                int(round(px[3] * 255)))


class Shape:
    def bounds(self):
        raise NotImplementedError

    def inside(self, x, y):
        raise NotImplementedError


class Union(Shape):
    def __init__(self, *parts):
        self.parts = parts

    def bounds(self):
        b = [p.bounds() for p in self.parts]
        return (min(v[0] for v in b), min(v[1] for v in b),
                max(v[2] for v in b), max(v[3] for v in b))

    def inside(self, x, y):
        return any(p.inside(x, y) for p in self.parts)


class Difference(Shape):
    def __init__(self, shape, cut):
        self.shape = shape
        self.cut = cut

    def bounds(self):
        return self.shape.bounds()

    def inside(self, x, y):
        return self.shape.inside(x, y) and not self.cut.inside(x, y)


class Intersection(Shape):
    def __init__(self, a, b):
        self.a = a
        self.b = b

    def bounds(self):
        return self.a.bounds()

    def inside(self, x, y):
        return self.a.inside(x, y) and self.b.inside(x, y)


class RoundRect(Shape):
    def __init__(self, x0, y0, x1, y1, radius):
        self.box = (x0, y0, x1, y1)
        self.radius = min(radius, (x1 - x0) / 2, (y1 - y0) / 2)

    def bounds(self):
        return self.box

    def inside(self, x, y):
        x0, y0, x1, y1 = self.box
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        r = self.radius
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


class Ellipse(Shape):
    def __init__(self, cx, cy, rx, ry):
        self.c = (cx, cy)
        self.r = (rx, ry)

    def bounds(self):
        return (self.c[0] - self.r[0], self.c[1] - self.r[1],
                self.c[0] + self.r[0], self.c[1] + self.r[1])

    def inside(self, x, y):
        dx = (x - self.c[0]) / self.r[0]
        dy = (y - self.c[1]) / self.r[1]
        return dx * dx + dy * dy <= 1.0


class Polygon(Shape):
    def __init__(self, points):
        self.points = points

    def bounds(self):
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        return (min(xs), min(ys), max(xs), max(ys))

    def inside(self, x, y):
        result = False
        pts = self.points
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y):
                if x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    result = not result
            j = i
        return result


class Stroke(Shape):
    """A polyline of the given width with round joins and caps."""

    def __init__(self, points, width):
        self.points = points
        self.half = width / 2.0

    def bounds(self):
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        h = self.half
        return (min(xs) - h, min(ys) - h, max(xs) + h, max(ys) + h)

    def inside(self, x, y):
        h2 = self.half * self.half
        pts = self.points
        for i in range(len(pts) - 1):
            ax, ay = pts[i]
            bx, by = pts[i + 1]
            vx, vy = bx - ax, by - ay
            length2 = vx * vx + vy * vy
            t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / length2))
            px, py = ax + t * vx - x, ay + t * vy - y
            if px * px + py * py <= h2:
                return True
        return False


class Shield(Shape):
    """A heraldic shield: straight sides in the upper part, curving to a
    point at the bottom; rounded top corners."""

    def __init__(self, cx, top, width, height, corner):
        self.cx = cx
        self.top = top
        self.half = width / 2.0
        self.height = height
        self.corner = corner
        self.shoulder = top + height * 0.42

    def bounds(self):
        return (self.cx - self.half, self.top, self.cx + self.half, self.top + self.height)

    def half_width(self, y):
        if y < self.top or y > self.top + self.height:
            return -1.0
        if y <= self.shoulder:
            return self.half
        t = (y - self.shoulder) / (self.top + self.height - self.shoulder)
        return self.half * math.sqrt(max(0.0, 1.0 - t ** 1.7))

    def inside(self, x, y):
        hw = self.half_width(y)
        dx = abs(x - self.cx)
        if dx > hw:
            return False
        r = self.corner
        if y < self.top + r and dx > self.half - r:
            ex = dx - (self.half - r)
            ey = (self.top + r) - y
            return ex * ex + ey * ey <= r * r
        return True


class Transformed(Shape):
    """A shape drawn in a 256-unit design space, scaled and moved."""

    def __init__(self, shape, scale, dx, dy):
        self.shape = shape
        self.scale = scale
        self.dx = dx
        self.dy = dy

    def bounds(self):
        x0, y0, x1, y1 = self.shape.bounds()
        s = self.scale
        return (x0 * s + self.dx, y0 * s + self.dy, x1 * s + self.dx, y1 * s + self.dy)

    def inside(self, x, y):
        return self.shape.inside((x - self.dx) / self.scale, (y - self.dy) / self.scale)


def vertical_gradient(top_colour, bottom_colour, y0, y1):
    def paint(x, y):
        t = min(1.0, max(0.0, (y - y0) / float(y1 - y0)))
        return mix(top_colour, bottom_colour, t)
    return paint


def sparkle(cx, cy, size):
    """A four-pointed star."""
    w = size * 0.28
    return Polygon([(cx, cy - size), (cx + w, cy - w), (cx + size, cy), (cx + w, cy + w),
                    (cx, cy + size), (cx - w, cy + w), (cx - size, cy), (cx - w, cy - w)])


# ---------------------------------------------------------------------------
# The motif: an amber folder with a sheet of paper inside and a blue shield
# with a white check mark in front of it. Designed on a 256 x 256 grid.

FOLDER_BACK = hex_colour('#D98B12')
FOLDER_TOP = hex_colour('#FFD45C')
FOLDER_BOTTOM = hex_colour('#F3AA22')
FOLDER_EDGE = hex_colour('#B86E06')
PAPER = hex_colour('#FFFFFF')
PAPER_EDGE = hex_colour('#C9D2DC')
PAPER_LINE = hex_colour('#DCE3EA')
SHIELD_LIGHT = hex_colour('#4C8DF6')
SHIELD_DARK = hex_colour('#1E4FC2')
SHIELD_SHADE = hex_colour('#173F9E')
SHIELD_RIM = hex_colour('#FFFFFF')
CHECK = hex_colour('#FFFFFF')


def draw_motif(canvas, scale, dx, dy, detailed=True):
    """detailed=False is the variant for the smallest icons: no lines on
    the paper, and a larger shield with a bolder check mark."""
    def t(shape):
        return Transformed(shape, scale, dx, dy)

    def grad(c0, c1, y0, y1):
        return vertical_gradient(c0, c1, y0 * scale + dy, y1 * scale + dy)

    # Back of the folder with its tab.
    back = Union(RoundRect(20, 58, 236, 214, 16),
                 RoundRect(20, 38, 112, 80, 14),
                 Polygon([(90, 38.5), (106, 38.5), (134, 66), (134, 80), (90, 80)]))
    canvas.fill(t(back), FOLDER_BACK)

    # A sheet of paper standing in the folder.
    sheet = RoundRect(42, 62, 214, 150, 6)
    canvas.fill(t(sheet), PAPER_EDGE)
    canvas.fill(t(RoundRect(45, 65, 211, 150, 4)), PAPER)
    if detailed:
        for i, y in enumerate((82, 96, 110)):
            canvas.fill(t(RoundRect(62, y, 194 - 30 * (i == 2), y + 6, 3)), PAPER_LINE)

    # Front of the folder, a shade lighter at the top.
    front = RoundRect(20, 102, 236, 214, 16)
    canvas.fill(t(Union(front)), grad(FOLDER_TOP, FOLDER_BOTTOM, 102, 214))
    if detailed:
        canvas.fill(t(Difference(RoundRect(20, 102, 236, 214, 16),
                                 RoundRect(20, 105, 236, 214, 16))), hex_colour('#FFE9A8'))
        canvas.fill(t(Difference(RoundRect(20, 102, 236, 214, 16),
                                 RoundRect(20, 102, 236, 210, 16))), FOLDER_EDGE)

    # The shield: a white rim, the blue body, a darker right half.
    if detailed:
        cx, rim, body = 178, Shield(178, 118, 104, 128, 16), Shield(178, 126, 88, 112, 11)
        check = Stroke([(153, 180), (171, 198), (205, 160)], 17)
    else:
        cx, rim, body = 176, Shield(176, 96, 144, 160, 24), Shield(176, 112, 112, 128, 14)
        check = Stroke([(142, 168), (166, 192), (208, 144)], 30)
    canvas.fill(t(rim), SHIELD_RIM)
    canvas.fill(t(body), grad(SHIELD_LIGHT, SHIELD_DARK, body.top, body.top + body.height))
    right = Polygon([(cx, 90), (250, 90), (250, 256), (cx, 256)])
    canvas.fill(t(Intersection(body, right)), SHIELD_SHADE, alpha=0.28)
    canvas.fill(t(check), CHECK)


# ---------------------------------------------------------------------------
# Picture.bmp: 147 x 200, 256 colours, on a white background everywhere: the
# picture control copies it opaque, so every pixel of it shows in the dialog.

def make_picture():
    width, height = 147, 200
    canvas = Canvas(width, height, WHITE, samples=4)

    # A pale sky-blue disc behind the motif, a soft shadow under it.
    canvas.fill(Ellipse(73.5, 100, 66, 66), vertical_gradient(hex_colour('#E6F0FC'),
                                                              hex_colour('#F6FAFF'), 34, 166))
    canvas.fill(Ellipse(73.5, 164, 54, 6), hex_colour('#E3E7EC'))

    draw_motif(canvas, 0.5, 9.5, 52)

    # Sparkles: the folder has just been tidied.
    canvas.fill(sparkle(30, 52, 8), hex_colour('#F3AA22'))
    canvas.fill(sparkle(118, 44, 10), hex_colour('#4C8DF6'))
    canvas.fill(sparkle(128, 70, 5), hex_colour('#F3AA22'))
    canvas.fill(sparkle(18, 128, 5), hex_colour('#4C8DF6'))

    pixels = []
    for y in range(height):
        row = []
        for x in range(width):
            r, g, b, _ = canvas.rgba(x, y)
            row.append((r, g, b))
        pixels.append(row)

    return width, height, pixels


def median_cut(colours, boxes_wanted):
    """colours: dict colour -> count. Returns up to boxes_wanted colours."""
    boxes = [sorted(colours.items())]
    while len(boxes) < boxes_wanted:
        best = None
        for index, box in enumerate(boxes):
            if len(box) < 2:
                continue
            spans = [max(c[0][k] for c in box) - min(c[0][k] for c in box) for k in range(3)]
            weight = sum(c[1] for c in box)
            score = max(spans) * math.sqrt(weight)
            if best is None or score > best[0]:
                best = (score, index, spans.index(max(spans)))
        if best is None:
            break
        _, index, channel = best
        box = sorted(boxes[index], key=lambda c: (c[0][channel], c[0]))
        total = sum(c[1] for c in box)
        running = 0
        split = 1
        for i, c in enumerate(box):
            running += c[1]
            if running * 2 >= total:
                split = max(1, min(len(box) - 1, i + 1))
                break
        boxes[index:index + 1] = [box[:split], box[split:]]
    result = []
    for box in boxes:
        weight = sum(c[1] for c in box)
        result.append(tuple(int(round(sum(c[0][k] * c[1] for c in box) / weight)) for k in range(3)))
    return result


def quantize(pixels):
    counts = {}
    for row in pixels:
        for c in row:
            if c != WHITE and c != MAGENTA:
                counts[c] = counts.get(c, 0) + 1
    palette = [WHITE, MAGENTA]
    if len(counts) <= 254:
        palette += sorted(counts)
    else:
        palette += [c for c in median_cut(counts, 254) if c not in (WHITE, MAGENTA)]
    # Fill the palette up to 256 entries with a grey ramp that nothing uses.
    grey = 0
    while len(palette) < 256:
        entry = (grey, grey, grey)
        if entry not in palette:
            palette.append(entry)
        grey += 1
    lookup = {WHITE: 0, MAGENTA: 1}

    def nearest(c):
        if c in lookup:
            return lookup[c]
        best = min(range(2, 256), key=lambda i: (sum((palette[i][k] - c[k]) ** 2 for k in range(3)), i))
        lookup[c] = best
        return best

    indices = [[nearest(c) for c in row] for row in pixels]
    return palette, indices


def bmp_8bit(width, height, palette, indices):
    stride = (width + 3) & ~3
    image = bytearray()
    for y in range(height - 1, -1, -1):          # bottom-up rows
        row = bytes(indices[y])
        image += row + b'\0' * (stride - width)
    palette_bytes = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in palette)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 0, len(image),
                       3780, 3780, 256, 0)       # 96 DPI, all 256 colours used
    offset = 14 + len(info) + len(palette_bytes)
    header = struct.pack('<2sIHHI', b'BM', offset + len(image), 0, 0, offset)
    return header + info + palette_bytes + bytes(image)


# ---------------------------------------------------------------------------
# Folvane.ico: the motif alone on a transparent background.

def render_icon(size):
    samples = 8 if size <= 32 else (4 if size <= 64 else 3)
    canvas = Canvas(size, size, None, samples=samples)
    scale = size / 256.0
    draw_motif(canvas, scale, 0, 0, detailed=size > 24)
    return [[canvas.rgba(x, y) for x in range(size)] for y in range(size)]


def png_rgba(size, pixels):
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for (r, g, b, a) in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) +
            chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def dib_32bit(size, pixels):
    """An icon image in DIB form: header (double height), BGRA rows
    bottom-up, then the 1-bit AND mask (set where the pixel is clear)."""
    info = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for y in range(size - 1, -1, -1):
        for (r, g, b, a) in pixels[y]:
            colour += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(pixels[y]):
            if a == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return info + bytes(colour) + bytes(mask)


def make_icon():
    sizes = (16, 24, 32, 48, 64, 256)
    images = []
    for size in sizes:
        pixels = render_icon(size)
        data = png_rgba(size, pixels) if size >= 256 else dib_32bit(size, pixels)
        images.append((size, data))
    header = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b''
    body = b''
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return header + entries + body


# ---------------------------------------------------------------------------
# Hand.cur: a pointing hand, black outline and white fill, monochrome.
# '#' black, 'o' white, anything else transparent.

HAND = [
    '     ##           ',
    '    #oo#          ',
    '    #oo#          ',
    '    #oo#          ',
    '    #oo#          ',
    '    #oo###        ',
    '    #oo#oo###     ',
    '    #oo#oo#oo##   ',
    '    #oo#oo#oo#o#  ',
    ' ## #oo#oo#oo#oo# ',
    '#oo##oo#oo#oo#oo# ',
    '#ooo#ooooooooooo# ',
    ' #oo#ooooooooooo# ',
    ' #oooooooooooooo# ',
    '  #ooooooooooooo# ',
    '  #ooooooooooooo# ',
    '   #oooooooooooo# ',
    '   #ooooooooooo#  ',
    '    #oooooooooo#  ',
    '    #oooooooooo#  ',
    '    ############  ',
]
HAND_LEFT, HAND_TOP = 4, 1
HOTSPOT = (HAND_LEFT + 5, HAND_TOP)   # the top of the index fingertip


def make_cursor():
    size = 32
    grid = [[' '] * size for _ in range(size)]
    for y, line in enumerate(HAND):
        for x, ch in enumerate(line):
            grid[HAND_TOP + y][HAND_LEFT + x] = ch
    stride = 4                                  # 32 pixels, 1 bit each
    xor = bytearray()
    and_mask = bytearray()
    for y in range(size - 1, -1, -1):
        xrow = bytearray(stride)
        arow = bytearray(stride)
        for x in range(size):
            ch = grid[y][x]
            bit = 0x80 >> (x % 8)
            if ch == 'o':
                xrow[x // 8] |= bit             # white: AND 0, XOR 1
            elif ch != '#':
                arow[x // 8] |= bit             # transparent: AND 1, XOR 0
        xor += xrow
        and_mask += arow
    info = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 1, 0,
                       len(xor) + len(and_mask), 0, 0, 2, 0)
    palette = struct.pack('<BBBB', 0, 0, 0, 0) + struct.pack('<BBBB', 255, 255, 255, 0)
    data = info + palette + bytes(xor) + bytes(and_mask)
    header = struct.pack('<HHH', 0, 2, 1)
    entry = struct.pack('<BBBBHHII', size, size, 2, 0, HOTSPOT[0], HOTSPOT[1], len(data), 6 + 16)
    return header + entry + data


# ---------------------------------------------------------------------------

def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, 'app', 'res')
    os.makedirs(folder, exist_ok=True)

    width, height, pixels = make_picture()
    palette, indices = quantize(pixels)
    outputs = {
        'Picture.bmp': bmp_8bit(width, height, palette, indices),
        'Folvane.ico': make_icon(),
        'Hand.cur': make_cursor(),
    }
    for name, data in outputs.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
        print('%s: %d bytes' % (name, len(data)))


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""Draws QUORVEL's three editor images from explicit geometry.

    /usr/bin/python3 tools/draw_panel.py [output-directory]
    /usr/bin/python3 tools/draw_panel.py --icons output-directory

Writes base.png (the 528 x 288 panel), dots.png (the knob dot sheet) and
d808_7px.png (the readout font strip) into the output directory, resources/ by
default. The output is deterministic: running the program again reproduces the
committed files byte for byte. No system font or external image is used; every
letter below is spelt out pixel by pixel.

With --icons it draws the application's icon instead, the panel's badge alone on
a transparent square: hicolor/<N>x<N>/apps/quorvel.png for each size in
ICON_SIZES and quorvel.ico holding the same images, built at build time.

Pixel (x, y) covers the unit square [x, x + 1) x [y, y + 1); shapes are tested
at pixel centres (x + 0.5, y + 0.5) unless a comment says otherwise. Ranges
named "x0..x1" are inclusive column or row ranges.
"""

import math
import os
import sys

from PIL import Image

WIDTH, HEIGHT = 528, 288

# The panel's seven colours, as (R, G, B, A).
ORANGE = (0xFF, 0x99, 0x00, 0xFF)
PEACH = (0xFF, 0xCC, 0x99, 0xFF)
RED = (0xCC, 0x66, 0x66, 0xFF)
LILAC = (0xCC, 0x99, 0xCC, 0xFF)
RING_GREY = (0x8A, 0x8A, 0x8A, 0xFF)
SEGMENT_GREY = (0x64, 0x64, 0x64, 0xFF)
BLACK = (0x00, 0x00, 0x00, 0xFF)
CLEAR = (0x00, 0x00, 0x00, 0x00)
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)

# Knobs, indexed 0 mix, 1 clock, 2 speed, 3 volume.
KNOB_CX = (155.5, 255.5, 355.5, 455.5)
KNOB_COLOURS = (ORANGE, PEACH, RED, LILAC)
KNOB_LABELS = ("MIX", "CLOCK", "SPEED", "VOLUME")
KNOB_LABEL_LEFT = (147, 241, 342, 437)
KNOB_LABEL_TOP = 206

# The rings. Unlike the other shapes, a ring pixel is the point (x, y) itself:
# the editor measures ring pixels that way, and with centres on half-integers
# each ring comes out mirror-symmetric about its knob's centre line.
RING_CY = 152.5
RING_INNER = 30.0
RING_OUTER = 39.9
RING_START_DEG = 250.5     # the arc runs from here, through the top (90)...
RING_END_DEG = -70.5       # ...to here, leaving a 39 degree gap at the bottom
READOUT_ROWS = (148, 154)  # kept black inside each ring for the live readouts
READOUT_HALF_WIDTH = 11

# Bottom row of controls.
ROW_TOP, ROW_BOTTOM = 247, 273
SEGMENT_LEFT, SEGMENT_PITCH, SEGMENT_WIDTH = 210, 11, 6
MINUS_RECT = (174, 204)    # columns; rows are the bottom row
PLUS_RECT = (320, 350)
PLUS_CENTRE = (335, 260)
SYNC_PILL = (356, 428)
BYPASS_PILL = (434, 506)
BUTTON_TEXT_TOP = 257

# Dot sheet: disc i covers columns 133 + 100i .. 144 + 100i, rows 188..199.
DISC_LEFT, DISC_PITCH, DISC_TOP = 133, 100, 188
DISC_ROWS = (
    "....####....",
    "..##oooo##..",
    ".#oooooooo#.",
    ".#oooooooo#.",
    "#oooooooooo#",
    "#oooooooooo#",
    "#oooooooooo#",
    "#oooooooooo#",
    ".#oooooooo#.",
    ".#oooooooo#.",
    "..##oooo##..",
    "....####....",
)

# Readout font: (character, first column in the strip, rows top to bottom).
FONT_GLYPHS = (
    ("0", 0, (".###.", "##.##", "##.##", "##.##", "##.##", "##.##", ".###.")),
    ("1", 6, (".##", "###", ".##", ".##", ".##", ".##", ".##")),
    ("2", 10, ("####.", "...##", "...##", ".###.", "##...", "##...", "#####")),
    ("3", 16, ("####.", "...##", "...##", ".###.", "...##", "...##", "####.")),
    ("4", 22, ("...##", "..###", ".#.##", "#..##", "#####", "...##", "...##")),
    ("5", 28, ("####.", "#....", "####.", "...##", "...##", "...##", "####.")),
    ("6", 34, (".###.", "##...", "####.", "##.##", "##.##", "##.##", ".###.")),
    ("7", 40, ("#####", "...##", "..##.", "..##.", ".##..", ".##..", ".##..")),
    ("8", 46, (".###.", "##.##", "##.##", ".###.", "##.##", "##.##", ".###.")),
    ("9", 52, (".###.", "##.##", "##.##", "##.##", ".####", "...##", ".###.")),
    ("+", 58, (".....", "..#..", "..#..", "#####", "..#..", "..#..", ".....")),
    ("-", 64, ("....", "....", "....", "####", "....", "....", "....")),
    ("%", 69, ("##..#.", "##.##.", "...#..", "..##..", "..#...", ".##.##", ".#..##")),
    (".", 76, ("..", "..", "..", "..", "..", "##", "##")),
    ("K", 79, ("##..##", "##.##.", "####..", "###...", "####..", "##.##.", "##..##")),
    ("O", 86, (".####.", "##..##", "##..##", "##..##", "##..##", "##..##", ".####.")),
    ("F", 93, ("#####", "##...", "####.", "##...", "##...", "##...", "##...")),
    ("/", 99, ("..#", "..#", ".##", ".#.", "##.", "#..", "#..")),
)
FONT_WIDTH, FONT_HEIGHT = 103, 7

# Lettering for the panel's own words: seven rows, two-pixel strokes, in the
# same hand as the readout digits. One column between letters.
LETTERS = {
    "A": (".###.", "##.##", "##.##", "#####", "##.##", "##.##", "##.##"),
    "B": ("####.", "##.##", "##.##", "####.", "##.##", "##.##", "####."),
    "C": (".####", "##...", "##...", "##...", "##...", "##...", ".####"),
    "D": ("####.", "##.##", "##.##", "##.##", "##.##", "##.##", "####."),
    "E": ("#####", "##...", "##...", "####.", "##...", "##...", "#####"),
    "I": ("##", "##", "##", "##", "##", "##", "##"),
    "K": ("##..##", "##.##.", "####..", "###...", "####..", "##.##.", "##..##"),
    "L": ("##...", "##...", "##...", "##...", "##...", "##...", "#####"),
    "M": ("##...##", "###.###", "#######", "##.#.##", "##...##", "##...##", "##...##"),
    "N": ("##..##", "###.##", "######", "##.###", "##..##", "##..##", "##..##"),
    "O": (".###.", "##.##", "##.##", "##.##", "##.##", "##.##", ".###."),
    "P": ("####.", "##.##", "##.##", "####.", "##...", "##...", "##..."),
    "R": ("####.", "##.##", "##.##", "####.", "##.##", "##.##", "##.##"),
    "S": (".###", "##..", "##..", ".##.", "..##", "..##", "###."),
    "T": ("######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##.."),
    "U": ("##.##", "##.##", "##.##", "##.##", "##.##", "##.##", ".###."),
    "V": ("##..##", "##..##", "##..##", "##..##", "##..##", ".####.", "..##.."),
    "X": ("##..##", "##..##", ".####.", "..##..", ".####.", "##..##", "##..##"),
    "Y": ("##..##", "##..##", "##..##", ".####.", "..##..", "..##..", "..##.."),
}
LETTER_GAP = 1

SUBTITLE = "STEREO REVERSE DELAY"
SUBTITLE_LEFT, SUBTITLE_TOP = 107, 94
SUBTITLE_TRACKING = 3      # wide-spaced small capitals under the title
SUBTITLE_WORD_GAP = 10

REPEATS_LABEL_LEFT, REPEATS_LABEL_TOP = 237, 229

# Title: block capitals 26 rows tall, stems 8 wide, bars 6 tall.
TITLE = "QUORVEL"
TITLE_LEFT, TITLE_TOP, TITLE_HEIGHT = 107, 60, 26
TITLE_GAP = 9
TITLE_STEM, TITLE_BAR = 8, 6
TITLE_ROUND = 11           # outer corner radius of round letters
TITLE_COUNTER_ROUND = 4    # inner corner radius

# Badge: an orange disc carrying a black rewind sign, anti-aliased.
BADGE_CX, BADGE_CY, BADGE_R = 476.0, 75.5, 18.0
BADGE_SUPERSAMPLE = 8

# Icon: the badge's disc fills this share of the icon's width, centred.
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
ICON_DISC_SHARE = 15 / 16
ICON_NAME = "quorvel"


class Canvas:
    def __init__(self, width, height, colour):
        self.width = width
        self.height = height
        self.pixels = [colour] * (width * height)

    def put(self, x, y, colour):
        self.pixels[y * self.width + x] = colour

    def fill_rect(self, x0, y0, x1, y1, colour):
        """Fills columns x0..x1 and rows y0..y1."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def fill_shape(self, x0, y0, x1, y1, inside, colour):
        """Fills every pixel of columns x0..x1, rows y0..y1 whose centre is inside."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if inside(x + 0.5, y + 0.5):
                    self.put(x, y, colour)

    def draw_bitmap(self, left, top, rows, colour):
        for r, row in enumerate(rows):
            for k, cell in enumerate(row):
                if cell == "#":
                    self.put(left + k, top + r, colour)

    def image(self):
        image = Image.new("RGBA", (self.width, self.height))
        image.putdata(self.pixels)
        return image

    def save(self, path):
        self.image().save(path, format="PNG", optimize=True)


# ---------------------------------------------------------------- shapes
# Each shape is a predicate on a point (px, py) in continuous panel coordinates.

def rounded_rect(x0, y0, x1, y1, tl=0.0, tr=0.0, br=0.0, bl=0.0):
    """The rectangle [x0, x1) x [y0, y1) with the given corner radii."""
    def inside(px, py):
        if not (x0 <= px < x1 and y0 <= py < y1):
            return False
        for r, cx, cy, left, top in ((tl, x0 + tl, y0 + tl, True, True),
                                     (tr, x1 - tr, y0 + tr, False, True),
                                     (br, x1 - br, y1 - br, False, False),
                                     (bl, x0 + bl, y1 - bl, True, False)):
            if r <= 0:
                continue
            in_corner_x = px < cx if left else px > cx
            in_corner_y = py < cy if top else py > cy
            if in_corner_x and in_corner_y and (px - cx) ** 2 + (py - cy) ** 2 > r * r:
                return False
        return True
    return inside


def union(*shapes):
    return lambda px, py: any(s(px, py) for s in shapes)


def minus(shape, *holes):
    return lambda px, py: shape(px, py) and not any(h(px, py) for h in holes)


def polygon(points):
    """Convex or concave polygon, even-odd rule."""
    def inside(px, py):
        result = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            if (ay > py) != (by > py):
                cross_x = ax + (py - ay) * (bx - ax) / (by - ay)
                if px < cross_x:
                    result = not result
        return result
    return inside


# ---------------------------------------------------------------- lettering

def text_width(word):
    return sum(len(LETTERS[c][0]) for c in word) + LETTER_GAP * (len(word) - 1)


def draw_text(canvas, text, left, top, colour, gap=LETTER_GAP, word_gap=None):
    """Draws capitals from LETTERS, `gap` columns apart; a space advances `word_gap`."""
    x = left
    previous = None
    for c in text:
        if c == " ":
            x += word_gap
            previous = None
            continue
        if previous is not None:
            x += gap
        rows = LETTERS[c]
        canvas.draw_bitmap(x, top, rows, colour)
        x += len(rows[0])
        previous = c


def draw_text_centred(canvas, text, centre_x, top, colour):
    width = text_width(text)
    left = int(math.floor(centre_x - width / 2.0 + 0.5))
    draw_text(canvas, text, left, top, colour)


# ---------------------------------------------------------------- title

def title_letter(ch, w):
    """Block capital `ch`, `w` wide and TITLE_HEIGHT tall, in local coordinates."""
    h, s, b, r, cr = TITLE_HEIGHT, TITLE_STEM, TITLE_BAR, TITLE_ROUND, TITLE_COUNTER_ROUND
    mid0 = (h - b) / 2.0
    mid1 = mid0 + b
    if ch == "O":
        return minus(rounded_rect(0, 0, w, h, r, r, r, r),
                     rounded_rect(s, b, w - s, h - b, cr, cr, cr, cr))
    if ch == "Q":
        # An O with a diagonal tail that cuts into the counter and runs out
        # past the lower right corner.
        body = w - 6
        ring = minus(rounded_rect(0, 0, body, h, r, r, r, r),
                     rounded_rect(s, b, body - s, h - b, cr, cr, cr, cr))
        tail = polygon(((body - 20, mid0), (body - 11, mid0), (w, h), (w - 9, h)))
        return union(ring, tail)
    if ch == "U":
        return minus(rounded_rect(0, 0, w, h, 0, 0, r, r),
                     rounded_rect(s, -1, w - s, h - b, 0, 0, cr, cr))
    if ch == "R":
        bowl = minus(rounded_rect(0, 0, w, mid1, 0, r, r - 3, 0),
                     rounded_rect(s, b, w - s, mid0, 0, cr, cr, 0))
        stem = rounded_rect(0, 0, s, h)
        leg = polygon(((w - s - 12, mid1), (w - s - 3, mid1), (w, h), (w - s - 1, h)))
        return union(bowl, stem, leg)
    if ch == "V":
        half = w / 2.0
        stroke = s + 2
        left = polygon(((0, 0), (stroke, 0), (half + stroke / 2.0, h), (half - stroke / 2.0, h)))
        right = polygon(((w - stroke, 0), (w, 0), (half + stroke / 2.0, h), (half - stroke / 2.0, h)))
        return union(left, right)
    if ch == "E":
        return union(rounded_rect(0, 0, s + r, h, r, 0, 0, r),
                     rounded_rect(0, 0, w, b, r, 0, 0, 0),
                     rounded_rect(0, mid0, w - 6, mid1),
                     rounded_rect(0, h - b, w, h, 0, 0, 0, r))
    if ch == "L":
        return union(rounded_rect(0, 0, s, h, 0, 0, 0, r),
                     rounded_rect(0, h - b, w, h, 0, 0, 0, r))
    raise ValueError(ch)


TITLE_WIDTHS = {"Q": 46, "U": 40, "O": 42, "R": 41, "V": 42, "E": 37, "L": 37}


def draw_title(canvas):
    x = TITLE_LEFT
    for ch in TITLE:
        w = TITLE_WIDTHS[ch]
        shape = title_letter(ch, w)
        left, top = x, TITLE_TOP
        canvas.fill_shape(left, top, left + w - 1, top + TITLE_HEIGHT - 1,
                          lambda px, py, s=shape, l=left, t=top: s(px - l, py - t), ORANGE)
        x += w + TITLE_GAP


# ---------------------------------------------------------------- frame

def draw_frame(canvas):
    # The elbow: top bar rows 16..41 to column 320, left bar columns 22..82 to
    # row 80, a rounded outer corner and a rounded inner fillet.
    outer = rounded_rect(22, 16, 321, 42, 34, 0, 0, 0)
    left_bar = rounded_rect(22, 16, 83, 81, 34, 0, 0, 0)
    fillet_r = 14.0
    fillet_box = rounded_rect(83, 42, 83 + fillet_r, 42 + fillet_r)

    def fillet(px, py):
        return fillet_box(px, py) and \
            (px - (83 + fillet_r)) ** 2 + (py - (42 + fillet_r)) ** 2 > fillet_r ** 2

    canvas.fill_shape(22, 16, 320, 80, union(outer, left_bar, fillet), ORANGE)

    # Top bar blocks.
    canvas.fill_rect(326, 16, 396, 41, LILAC)
    canvas.fill_rect(402, 16, 442, 41, PEACH)
    canvas.fill_shape(448, 16, 504, 41, rounded_rect(448, 16, 505, 42, 0, 13, 13, 0), ORANGE)

    # Left column blocks.
    for top, bottom, colour in ((86, 126, LILAC), (132, 156, PEACH), (162, 175, ORANGE),
                                (181, 241, RED)):
        canvas.fill_rect(22, top, 82, bottom, colour)
    # The bottom row opens with a half-round end, as the BYPASS pill closes it.
    canvas.fill_shape(22, ROW_TOP, 82, ROW_BOTTOM,
                      rounded_rect(22, ROW_TOP, 83, ROW_BOTTOM + 1, 13.5, 0, 0, 13.5), LILAC)
    canvas.fill_rect(88, ROW_TOP, 168, ROW_BOTTOM, ORANGE)


# ---------------------------------------------------------------- knobs

def ring_angle(dx, dy_up):
    """Angle in degrees, folded into [-90, 270) so the break lies in the gap."""
    a = math.degrees(math.atan2(dy_up, dx))
    if a < -90.0:
        a += 360.0
    return a


def is_ring_pixel(x, y, cx):
    dx, dy_up = x - cx, RING_CY - y
    d = math.hypot(dx, dy_up)
    if d < RING_INNER or d > RING_OUTER:
        return False
    return RING_END_DEG <= ring_angle(dx, dy_up) <= RING_START_DEG


def draw_knobs(canvas):
    for i, cx in enumerate(KNOB_CX):
        reach = int(RING_OUTER) + 1
        for y in range(int(RING_CY) - reach, int(RING_CY) + reach + 1):
            for x in range(int(cx) - reach, int(cx) + reach + 1):
                if is_ring_pixel(x, y, cx):
                    canvas.put(x, y, RING_GREY)
        canvas.fill_rect(math.ceil(cx - READOUT_HALF_WIDTH), READOUT_ROWS[0],
                         math.floor(cx + READOUT_HALF_WIDTH), READOUT_ROWS[1], BLACK)
        draw_text(canvas, KNOB_LABELS[i], KNOB_LABEL_LEFT[i], KNOB_LABEL_TOP, KNOB_COLOURS[i])


# ---------------------------------------------------------------- bottom row

def pill(x0, x1):
    radius = (ROW_BOTTOM + 1 - ROW_TOP) / 2.0
    return rounded_rect(x0, ROW_TOP, x1 + 1, ROW_BOTTOM + 1, radius, radius, radius, radius)


def draw_controls(canvas):
    draw_text(canvas, "REPEATS", REPEATS_LABEL_LEFT, REPEATS_LABEL_TOP, PEACH)
    for s in range(10):
        x0 = SEGMENT_LEFT + SEGMENT_PITCH * s
        canvas.fill_rect(x0, ROW_TOP, x0 + SEGMENT_WIDTH - 1, ROW_BOTTOM,
                         PEACH if s == 0 else SEGMENT_GREY)

    canvas.fill_rect(MINUS_RECT[0], ROW_TOP, MINUS_RECT[1], ROW_BOTTOM, LILAC)
    canvas.fill_rect(184, 259, 194, 261, BLACK)
    canvas.fill_rect(PLUS_RECT[0], ROW_TOP, PLUS_RECT[1], ROW_BOTTOM, LILAC)
    px, py = PLUS_CENTRE
    canvas.fill_rect(px - 5, py - 1, px + 5, py + 1, BLACK)
    canvas.fill_rect(px - 1, py - 5, px + 1, py + 5, BLACK)

    for (x0, x1), colour, word in ((SYNC_PILL, RED, "SYNC"), (BYPASS_PILL, ORANGE, "BYPASS")):
        canvas.fill_shape(x0, ROW_TOP, x1, ROW_BOTTOM, pill(x0, x1), colour)
        draw_text_centred(canvas, word, (x0 + x1 + 1) / 2.0, BUTTON_TEXT_TOP, BLACK)


# ---------------------------------------------------------------- badge

def in_badge_disc(px, py):
    dx, dy = px - BADGE_CX, py - BADGE_CY
    return dx * dx + dy * dy <= BADGE_R * BADGE_R


def badge_coverage(px, py):
    """1 where the badge is orange, 0 where black, for a point."""
    if not in_badge_disc(px, py):
        return 0
    dx, dy = px - BADGE_CX, py - BADGE_CY
    d2 = dx * dx + dy * dy
    # A fine black ring inside the rim, as on a maker's seal.
    if (BADGE_R - 3.5) ** 2 <= d2 <= (BADGE_R - 2.0) ** 2:
        return 0
    # Rewind sign: two left-pointing triangles side by side, centred.
    for tip in (-8.5, -0.5):
        if tip <= dx <= tip + 8.5 and abs(dy) <= (dx - tip) * 0.8:
            return 0
    return 1


def draw_badge(canvas):
    n = BADGE_SUPERSAMPLE
    r, g, b, _ = ORANGE
    for y in range(int(BADGE_CY - BADGE_R) - 1, int(BADGE_CY + BADGE_R) + 2):
        for x in range(int(BADGE_CX - BADGE_R) - 1, int(BADGE_CX + BADGE_R) + 2):
            hits = 0
            for j in range(n):
                for k in range(n):
                    hits += badge_coverage(x + (k + 0.5) / n, y + (j + 0.5) / n)
            if hits:
                a = hits / float(n * n)
                canvas.put(x, y, (int(r * a + 0.5), int(g * a + 0.5), int(b * a + 0.5), 0xFF))


def draw_icon(size):
    """The badge scaled into a size x size square. Alpha is the share of each
    pixel the disc covers; the colour is the orange share of that part."""
    scale = size * ICON_DISC_SHARE / (2 * BADGE_R)
    n = BADGE_SUPERSAMPLE
    r, g, b, _ = ORANGE
    canvas = Canvas(size, size, CLEAR)
    for y in range(size):
        for x in range(size):
            disc = lit = 0
            for j in range(n):
                for k in range(n):
                    px = BADGE_CX + (x + (k + 0.5) / n - size / 2.0) / scale
                    py = BADGE_CY + (y + (j + 0.5) / n - size / 2.0) / scale
                    if in_badge_disc(px, py):
                        disc += 1
                        lit += badge_coverage(px, py)
            if disc:
                share = lit / float(disc)
                canvas.put(x, y, (int(r * share + 0.5), int(g * share + 0.5), int(b * share + 0.5),
                                  int(255 * disc / float(n * n) + 0.5)))
    return canvas


def write_icons(out_dir):
    images = []
    for size in ICON_SIZES:
        folder = os.path.join(out_dir, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        canvas = draw_icon(size)
        canvas.save(os.path.join(folder, ICON_NAME + ".png"))
        images.append(canvas.image())
    # Each size of the Windows icon is the one drawn for it, not a resampled copy.
    images[-1].save(os.path.join(out_dir, ICON_NAME + ".ico"), format="ICO",
                    sizes=[im.size for im in images], append_images=images[:-1])


# ---------------------------------------------------------------- images

def draw_base():
    canvas = Canvas(WIDTH, HEIGHT, BLACK)
    draw_frame(canvas)
    draw_title(canvas)
    draw_text(canvas, SUBTITLE, SUBTITLE_LEFT, SUBTITLE_TOP, LILAC,
              gap=SUBTITLE_TRACKING, word_gap=SUBTITLE_WORD_GAP)
    draw_badge(canvas)
    draw_knobs(canvas)
    draw_controls(canvas)
    return canvas


def draw_dots():
    canvas = Canvas(WIDTH, HEIGHT, CLEAR)
    for i, fill in enumerate(KNOB_COLOURS):
        left = DISC_LEFT + DISC_PITCH * i
        for r, row in enumerate(DISC_ROWS):
            for k, cell in enumerate(row):
                if cell != ".":
                    canvas.put(left + k, DISC_TOP + r, BLACK if cell == "#" else fill)
    return canvas


def draw_font():
    canvas = Canvas(FONT_WIDTH, FONT_HEIGHT, CLEAR)
    for _, src_x, rows in FONT_GLYPHS:
        canvas.draw_bitmap(src_x, 0, rows, WHITE)
    return canvas


def main(argv):
    if len(argv) == 3 and argv[1] == "--icons":
        write_icons(argv[2])
        return 0
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = argv[1] if len(argv) > 1 else os.path.join(here, os.pardir, "resources")
    draw_base().save(os.path.join(out_dir, "base.png"))
    draw_dots().save(os.path.join(out_dir, "dots.png"))
    draw_font().save(os.path.join(out_dir, "d808_7px.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

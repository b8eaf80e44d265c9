#!/usr/bin/python3
"""Checks the committed editor images against the geometry the editor relies on.

Run with Debian's python3 (it needs python3-pil):
    /usr/bin/python3 tests/artwork_test.py

The expected tables below (disc, glyph bitmaps) are written out independently of
tools/draw_panel.py, so a slip in the drawing program shows up here.
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
RESOURCES = os.path.join(SOURCE_DIR, "resources")
DRAW_PANEL = os.path.join(SOURCE_DIR, "tools", "draw_panel.py")
IMAGE_NAMES = ("base.png", "dots.png", "d808_7px.png")


def argb(word):
    return ((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF, (word >> 24) & 0xFF)


ORANGE, PEACH, RED, LILAC = (argb(w) for w in (0xFFFF9900, 0xFFFFCC99, 0xFFCC6666, 0xFFCC99CC))
RING_GREY = argb(0xFF8A8A8A)
SEGMENT_GREY = argb(0xFF646464)
BLACK = argb(0xFF000000)
PALETTE = {ORANGE, PEACH, RED, LILAC, RING_GREY, SEGMENT_GREY, BLACK}

KCX = (155.5, 255.5, 355.5, 455.5)
KCY = 151
KCOL = (ORANGE, PEACH, RED, LILAC)
SCAN_ROWS = range(105, 198)
BADGE_BOX = (458, 493, 57, 93)  # columns, rows, inclusive

MINUS_RECT = (174, 247, 31, 27)
PLUS_RECT = (320, 247, 31, 27)
SYNC_RECT = (352, 246, 81, 29)
BYPASS_RECT = (430, 246, 81, 29)

DISC = """
....####....
..##oooo##..
.#oooooooo#.
.#oooooooo#.
#oooooooooo#
#oooooooooo#
#oooooooooo#
#oooooooooo#
.#oooooooo#.
.#oooooooo#.
..##oooo##..
....####....
""".split()

# ch | srcX | width | rows 0..6
GLYPHS = """
0 | 0 | 5 | .###. ##.## ##.## ##.## ##.## ##.## .###.
1 | 6 | 3 | .## ### .## .## .## .## .##
2 | 10 | 5 | ####. ...## ...## .###. ##... ##... #####
3 | 16 | 5 | ####. ...## ...## .###. ...## ...## ####.
4 | 22 | 5 | ...## ..### .#.## #..## ##### ...## ...##
5 | 28 | 5 | ####. #.... ####. ...## ...## ...## ####.
6 | 34 | 5 | .###. ##... ####. ##.## ##.## ##.## .###.
7 | 40 | 5 | ##### ...## ..##. ..##. .##.. .##.. .##..
8 | 46 | 5 | .###. ##.## ##.## .###. ##.## ##.## .###.
9 | 52 | 5 | .###. ##.## ##.## ##.## .#### ...## .###.
+ | 58 | 5 | ..... ..#.. ..#.. ##### ..#.. ..#.. .....
- | 64 | 4 | .... .... .... #### .... .... ....
% | 69 | 6 | ##..#. ##.##. ...#.. ..##.. ..#... .##.## .#..##
. | 76 | 2 | .. .. .. .. .. ## ##
K | 79 | 6 | ##..## ##.##. ####.. ###... ####.. ##.##. ##..##
O | 86 | 6 | .####. ##..## ##..## ##..## ##..## ##..## .####.
F | 93 | 5 | ##### ##... ####. ##... ##... ##... ##...
/ | 99 | 3 | ..# ..# .## .#. ##. #.. #..
"""


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def load(name):
    with Image.open(os.path.join(RESOURCES, name)) as image:
        image.load()
        return image


def png_header(name):
    with open(os.path.join(RESOURCES, name), "rb") as f:
        data = f.read(33)
    width, height, depth, colour_type = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour_type


def inside(rect, x, y):
    rx, ry, rw, rh = rect
    return rx <= x < rx + rw and ry <= y < ry + rh


def scan_columns(i):
    xi = int(KCX[i])
    return range(xi - 46, xi + 47)


def in_grey_window(pixel):
    return all(124 <= c <= 152 for c in pixel[:3])


def ring_lanes(base, i):
    """The editor's lane scan of knob i, in the editor's own single-precision steps."""
    cx = f32(KCX[i])
    start, sweep = f32(241.4), f32(302.8)
    lanes = []
    for y in SCAN_ROWS:
        for x in scan_columns(i):
            if not in_grey_window(base.getpixel((x, y))):
                continue
            dx, dy = f32(x - cx), f32(y - 151.0)
            d = f32(math.hypot(dx, dy))
            if d < 26.0 or d > 44.0:
                continue
            a = f32(math.atan2(-dy, dx)) * 180.0 / 3.14159265358979
            if a < 0:
                a += 360.0
            if a >= 270.0:
                a -= 360.0
            lanes.append((x, y, d, f32((start - a) / sweep)))
    return lanes


def in_ring_geometry(px, py, cx):
    """True if the point lies on the designed annulus: centre (cx, 152.5), radii
    30 to 39.9, from 250.5 degrees through the top to -70.5 degrees."""
    dx, dy_up = px - cx, 152.5 - py
    if not 30.0 <= math.hypot(dx, dy_up) <= 39.9:
        return False
    a = math.degrees(math.atan2(dy_up, dx))
    return not (-109.5 < a < -70.5)


class ImageFormat(unittest.TestCase):
    def test_sizes_and_pixel_format(self):
        for name, size in (("base.png", (528, 288)), ("dots.png", (528, 288)),
                           ("d808_7px.png", (103, 7))):
            with self.subTest(name=name):
                # 8-bit RGBA (PNG colour type 6), as the editor expects.
                self.assertEqual(png_header(name), size + (8, 6))

    def test_drawing_program_reproduces_committed_files(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, DRAW_PANEL, out], check=True)
            for name in IMAGE_NAMES:
                with self.subTest(name=name):
                    with open(os.path.join(out, name), "rb") as fresh, \
                            open(os.path.join(RESOURCES, name), "rb") as committed:
                        self.assertTrue(fresh.read() == committed.read(),
                                        name + " differs from what tools/draw_panel.py draws")


class BasePanel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = load("base.png").convert("RGBA")
        cls.px = cls.base.load()

    def pixels(self, columns, rows):
        return [(x, y, self.px[x, y]) for y in rows for x in columns]

    def test_opaque_and_only_palette_colours_outside_the_badge(self):
        c0, c1, r0, r1 = BADGE_BOX
        for x, y, p in self.pixels(range(528), range(288)):
            self.assertEqual(p[3], 255, (x, y))
            if p in PALETTE:
                continue
            self.assertTrue(c0 <= x <= c1 and r0 <= y <= r1, "stray colour %r at %r" % (p, (x, y)))
            # Badge edges are orange faded towards black: blue stays 0, green
            # keeps orange's 0.6 proportion of red.
            self.assertEqual(p[2], 0, (x, y))
            self.assertLessEqual(abs(p[1] - p[0] * 0.6), 1.0, (x, y))

    def test_ring_grey_appears_only_in_the_rings(self):
        boxes = [(scan_columns(i), SCAN_ROWS) for i in range(4)]
        for x, y, p in self.pixels(range(528), range(288)):
            if p == RING_GREY:
                self.assertTrue(any(x in c and y in r for c, r in boxes), (x, y))

    def test_rings_follow_the_annulus_and_nothing_else_in_a_scan_box_is_grey(self):
        for i, cx in enumerate(KCX):
            with self.subTest(knob=i):
                ring = set()
                for x, y, p in self.pixels(scan_columns(i), SCAN_ROWS):
                    if in_grey_window(p):
                        self.assertEqual(p, RING_GREY, (x, y))
                        ring.add((x, y))
                    corners = [in_ring_geometry(x + ox, y + oy, cx)
                               for ox in (-0.5, 0.5) for oy in (-0.5, 0.5)]
                    if all(corners):
                        self.assertIn((x, y), ring, "pixel well inside the annulus is not ring grey")
                    if not any(corners):
                        self.assertNotIn((x, y), ring, "ring pixel outside the annulus")
                mirrored = {(int(2 * cx) - x, y) for x, y in ring}
                self.assertEqual(ring, mirrored, "ring is not symmetric about its knob centre")

    def test_lanes_cover_the_whole_arc_with_margins_past_both_ends(self):
        counts = []
        for i in range(4):
            with self.subTest(knob=i):
                lanes = ring_lanes(self.base, i)
                grey = sum(1 for _, _, p in self.pixels(scan_columns(i), SCAN_ROWS)
                           if in_grey_window(p))
                self.assertEqual(len(lanes), grey, "a ring pixel falls outside 26..44 px")
                d = [lane[2] for lane in lanes]
                t = [lane[3] for lane in lanes]
                self.assertGreaterEqual(min(d), 26.0)
                self.assertLessEqual(max(d), 44.0)
                # A sliver before value 0 lights at once; one past the end stays grey at 1.
                self.assertTrue(-0.045 <= min(t) <= -0.02, min(t))
                self.assertTrue(1.02 <= max(t) <= 1.045, max(t))
                self.assertAlmostEqual(min(t) + max(t), 1.0, delta=0.002)
                counts.append(len(lanes))
        self.assertEqual(len(set(counts)), 1, counts)

    def test_readout_zones_are_black(self):
        for cx in KCX:
            columns = [x for x in range(int(cx) - 12, int(cx) + 13) if abs(x - cx) <= 11]
            for x, y, p in self.pixels(columns, range(148, 155)):
                self.assertEqual(p, BLACK, (x, y))

    def test_repeats_bar_segments_and_gaps(self):
        for x, y, p in self.pixels(range(205, 320), range(246, 275)):
            s, offset = divmod(x - 210, 11)
            if 247 <= y <= 273 and 0 <= s <= 9 and offset <= 5:
                self.assertEqual(p, PEACH if s == 0 else SEGMENT_GREY, (x, y))
            else:
                self.assertEqual(p, BLACK, (x, y))

    def test_minus_and_plus_buttons(self):
        minus_bar = lambda x, y: 184 <= x <= 194 and 259 <= y <= 261
        plus_bars = lambda x, y: (abs(x - 335) <= 5 and abs(y - 260) <= 1) or \
            (abs(x - 335) <= 1 and abs(y - 260) <= 5)
        for rect, bars in ((MINUS_RECT, minus_bar), (PLUS_RECT, plus_bars)):
            rx, ry, rw, rh = rect
            for x, y, p in self.pixels(range(rx - 1, rx + rw + 1), range(ry - 1, ry + rh + 1)):
                if not inside(rect, x, y):
                    self.assertEqual(p, BLACK, (x, y))
                else:
                    self.assertEqual(p, BLACK if bars(x, y) else LILAC, (x, y))

    def test_sync_and_bypass_pills(self):
        for rect, (x0, x1), colour in ((SYNC_RECT, (356, 428), RED),
                                       (BYPASS_RECT, (434, 506), ORANGE)):
            with self.subTest(colour=colour):
                rx, ry, rw, rh = rect
                fill = [(x, y) for x, y, p in self.pixels(range(rx, rx + rw), range(ry, ry + rh))
                        if p != BLACK]
                for x, y in fill:
                    self.assertEqual(self.px[x, y], colour, (x, y))
                self.assertEqual(min(x for x, _ in fill), x0)
                self.assertEqual(max(x for x, _ in fill), x1)
                self.assertEqual(min(y for _, y in fill), 247)
                self.assertEqual(max(y for _, y in fill), 273)
                # Half-round ends: the corners are cut, the middle row reaches the ends.
                for x, y in ((x0, 247), (x0, 273), (x1, 247), (x1, 273)):
                    self.assertEqual(self.px[x, y], BLACK, (x, y))
                for x in (x0, x1):
                    self.assertEqual(self.px[x, 260], colour)
                # The black lettering sits between the round ends, in rows 257 to 263.
                letter_rows = {y for x, y, p in self.pixels(range(x0 + 14, x1 - 13), range(247, 274))
                               if p == BLACK}
                self.assertEqual(min(letter_rows), 257)
                self.assertEqual(max(letter_rows), 263)
        # Where the two click areas overlap, the panel is black.
        for x, y, p in self.pixels(range(429, 434), range(246, 275)):
            self.assertEqual(p, BLACK, (x, y))


class DotSheet(unittest.TestCase):
    def test_four_discs_exactly_as_drawn_and_nothing_else(self):
        dots = load("dots.png").convert("RGBA").load()
        expected = {}
        for i, fill in enumerate(KCOL):
            for r, row in enumerate(DISC):
                for k, cell in enumerate(row):
                    if cell != ".":
                        expected[(133 + 100 * i + k, 188 + r)] = BLACK if cell == "#" else fill
        for y in range(288):
            for x in range(528):
                p = dots[x, y]
                if (x, y) in expected:
                    self.assertEqual(p, expected[(x, y)], (x, y))
                else:
                    self.assertEqual(p[3], 0, (x, y))

    def test_sprites_cut_by_the_editor_keep_whole_disc(self):
        dots = load("dots.png").convert("RGBA").load()
        for i, fill in enumerate(KCOL):
            with self.subTest(knob=i):
                sprite = []
                for j in range(15):
                    row = ""
                    for k in range(15):
                        r, g, b, a = dots[131 + 100 * i + k, 186 + j]
                        kept = a > 128 and r + g + b <= 719
                        row += "." if not kept else ("#" if (r, g, b, 255) == BLACK else "o")
                        if kept:
                            self.assertIn((r, g, b, 255), (BLACK, fill))
                    sprite.append(row)
                self.assertEqual(sprite, ["." * 15] * 2 + ["..%s." % row for row in DISC] + ["." * 15])


class FontStrip(unittest.TestCase):
    def test_every_glyph_exactly_and_nothing_between(self):
        font = load("d808_7px.png").convert("RGBA").load()
        ink = {}
        for line in GLYPHS.strip().splitlines():
            ch, src_x, width, rows = (part.strip() for part in line.split("|"))
            rows = rows.split()
            self.assertEqual({len(r) for r in rows}, {int(width)}, ch)
            for r, row in enumerate(rows):
                for k, cell in enumerate(row):
                    ink[(int(src_x) + k, r)] = cell == "#"
        for y in range(7):
            for x in range(103):
                p = font[x, y]
                if ink.get((x, y), False):
                    self.assertEqual(p, (255, 255, 255, 255), (x, y))
                else:
                    self.assertEqual(p[3], 0, (x, y))



class AppIcon(unittest.TestCase):
    """The application icon: the panel's badge alone, drawn at each size a desktop asks for."""

    SIZES = (16, 24, 32, 48, 64, 128, 256)
    BADGE_RADIUS = 18.0

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        subprocess.run([sys.executable, DRAW_PANEL, "--icons", cls.folder.name], check=True)
        cls.icons = {}
        for size in cls.SIZES:
            with Image.open(os.path.join(cls.folder.name, "hicolor", f"{size}x{size}", "apps", "quorvel.png")) as image:
                cls.icons[size] = image.convert("RGBA")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_badge_alone_on_a_transparent_square(self):
        base = load("base.png").convert("RGBA")
        c0, c1, r0, r1 = BADGE_BOX
        # On the panel the badge sits on black, so a pixel's red is the orange share of all of it.
        panel_orange = sum(base.getpixel((x, y))[0] / 255.0
                           for y in range(r0 - 1, r1 + 2) for x in range(c0 - 1, c1 + 2))
        panel_share = panel_orange / (math.pi * self.BADGE_RADIUS ** 2)
        for size, icon in self.icons.items():
            with self.subTest(size=size):
                self.assertEqual(icon.size, (size, size))
                pixels = list(icon.getdata())
                for corner in (0, size - 1, size * (size - 1), size * size - 1):
                    self.assertEqual(pixels[corner][3], 0, "corners are transparent")
                self.assertEqual(icon.getpixel((size // 2, size // 10))[3], 255, "the disc is opaque")
                # Every colour lies between black and the badge's orange.
                for r, g, b, a in pixels:
                    if a:
                        self.assertEqual(b, 0)
                        self.assertAlmostEqual(g, r * 0x99 / 0xFF, delta=1)
                # In the icon, alpha is the pixel's share in the disc and red the orange share of that.
                share = sum(r * a for r, _, _, a in pixels) / 255.0 / sum(a for *_, a in pixels)
                self.assertAlmostEqual(share, panel_share, delta=0.03 if size >= 32 else 0.06,
                                       msg="the icon's disc is not as orange as the panel's badge")

    def test_windows_icon_holds_each_drawn_size(self):
        with Image.open(os.path.join(self.folder.name, "quorvel.ico")) as ico:
            self.assertEqual(sorted(ico.info["sizes"]), [(s, s) for s in self.SIZES])
            for size in self.SIZES:
                with self.subTest(size=size):
                    ico.size = (size, size)
                    self.assertEqual(list(ico.convert("RGBA").getdata()), list(self.icons[size].getdata()),
                                     "the .ico holds another image than the one drawn for this size")


if __name__ == "__main__":
    unittest.main()

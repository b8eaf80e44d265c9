#!/usr/bin/python3
"""Reads what a screenshot of the QUORVEL window shows on its panel.

Every command takes the screenshot, the window position of the editor's top-left corner and the zoom
factor, and works in panel pixels (528 x 288). A panel pixel counts only if its whole z x z block on
screen has one colour; otherwise the command fails, because the panel must be enlarged without any
smoothing.

    panel_check.py pixel  SHOT X0 Y0 ZOOM PX PY          -> RRGGBB of panel pixel (PX, PY)
    panel_check.py ink    SHOT X0 Y0 ZOOM KNOB           -> first and last column of the knob's readout
    panel_check.py blocks SHOT X0 Y0 ZOOM                -> checks every block of the panel
    panel_check.py same   SHOT X0 Y0 ZOOM REF RX0 RY0    -> checks the panel equals the 1x panel in REF
"""

import sys

from PIL import Image

PANEL_W, PANEL_H = 528, 288
KNOB_CX = (155, 255, 355, 455)
KNOB_COLOURS = ((0xFF, 0x99, 0x00), (0xFF, 0xCC, 0x99), (0xCC, 0x66, 0x66), (0xCC, 0x99, 0xCC))


class Panel:
    def __init__(self, path, x0, y0, zoom):
        self.image = Image.open(path).convert("RGB")
        self.pixels = self.image.load()
        self.x0, self.y0, self.zoom = x0, y0, zoom
        right, bottom = x0 + PANEL_W * zoom, y0 + PANEL_H * zoom
        if right > self.image.width or bottom > self.image.height:
            fail(f"{path} is {self.image.width} x {self.image.height}; the panel needs {right} x {bottom}")

    def at(self, px, py):
        z = self.zoom
        sx, sy = self.x0 + px * z, self.y0 + py * z
        colour = self.pixels[sx, sy]
        for j in range(z):
            for k in range(z):
                if self.pixels[sx + k, sy + j] != colour:
                    fail(f"panel pixel ({px}, {py}) is not a uniform {z} x {z} block on screen")
        return colour


def fail(message):
    print(f"panel_check: {message}", file=sys.stderr)
    sys.exit(1)


def main(argv):
    command, shot, x0, y0, zoom = argv[1], argv[2], int(argv[3]), int(argv[4]), int(argv[5])
    panel = Panel(shot, x0, y0, zoom)

    if command == "pixel":
        print("%02X%02X%02X" % panel.at(int(argv[6]), int(argv[7])))
    elif command == "ink":
        knob = int(argv[6])
        columns = [x for x in range(KNOB_CX[knob] - 12, KNOB_CX[knob] + 13)
                   if any(panel.at(x, y) == KNOB_COLOURS[knob] for y in range(148, 155))]
        print(f"{columns[0]} {columns[-1]}" if columns else "none")
    elif command == "blocks":
        for y in range(PANEL_H):
            for x in range(PANEL_W):
                panel.at(x, y)
    elif command == "same":
        reference = Panel(argv[6], int(argv[7]), int(argv[8]), 1)
        for y in range(PANEL_H):
            for x in range(PANEL_W):
                if panel.at(x, y) != reference.at(x, y):
                    fail(f"panel pixel ({x}, {y}) is {panel.at(x, y)} at zoom {zoom} but {reference.at(x, y)} at zoom 1")
    else:
        fail(f"unknown command {command}")


if __name__ == "__main__":
    main(sys.argv)

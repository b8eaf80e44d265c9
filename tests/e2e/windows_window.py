#!/usr/bin/python3
"""Judges a screenshot of the application's window (its outer frame, as `import -window` takes it).

    windows_window.py painted SHOT BORDER TITLE  exit 0 once the window shows its title bar
    windows_window.py editor SHOT BORDER TITLE   exit 0 if the window holds the 528 x 288 editor

BORDER and TITLE are the heights in pixels of the window's frame and title bar.
"""
import sys
from collections import Counter

from PIL import Image

EDITOR_W, EDITOR_H = 528, 288
# The muted-input notice the wrapper may show between the title bar and the editor.
NOTICE_H = 30


def colours(image, box):
    return Counter(image.crop(box).getdata())


def title_bar_box(image, border, title):
    return (border, border, image.width - border, border + title)


def painted(image, border, title):
    """An unpainted window is one flat colour; the title bar has its text and buttons on a background."""
    bar = colours(image, title_bar_box(image, border, title))
    background, _ = bar.most_common(1)[0]
    return len(bar) > 1 and background != (0, 0, 0)


def editor_problems(image, border, title):
    problems = []
    content_h = image.height - 2 * border - title
    if image.width - 2 * border != EDITOR_W or content_h not in (EDITOR_H, EDITOR_H + NOTICE_H):
        problems.append(f"window is {image.width} x {image.height}: its content is not the "
                        f"{EDITOR_W} x {EDITOR_H} editor (with or without the muted-input notice)")
        return problems
    # Where the editor is missing, the window shows its own background, the title bar's colour.
    window_background, _ = colours(image, title_bar_box(image, border, title)).most_common(1)[0]
    top = image.height - border - EDITOR_H
    editor = colours(image, (border, top, border + EDITOR_W, top + EDITOR_H))
    background_share = editor[window_background] / (EDITOR_W * EDITOR_H)
    if background_share > 0.5:
        problems.append(f"{background_share:.0%} of the editor area shows the window background")
    return problems


def main():
    command, shot, border, title = sys.argv[1:5]
    image = Image.open(shot).convert("RGB")
    if command == "painted":
        return 0 if painted(image, int(border), int(title)) else 1
    if command == "editor":
        problems = editor_problems(image, int(border), int(title))
        for problem in problems:
            print(f"FAIL: {shot}: {problem}")
        return 1 if problems else 0
    raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    sys.exit(main())

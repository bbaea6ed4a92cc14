#!/usr/bin/env python3
"""How a tray icon looks against its panel, from screen captures.

  tray-look.py icon BEFORE.ppm AFTER.ppm
      Two binary PPM captures (8 or 16 bits) of the same panel strip, before and after the icon
      appeared. Prints "pixels N box WxH+X+Y background #RRGGBB icon #RRGGBB
      ratio R": the pixels that changed, their bounding box, the strip's most
      common colour, the changed pixel standing out most from it (the 90th
      percentile, so a stray pixel does not decide) and the WCAG contrast ratio
      of the two. Exits 1 when nothing changed.
  tray-look.py icon AFTER.ppm
      The same for a capture of the icon's own slot: the pixels that differ from
      the slot's most common colour are the icon's.
  tray-look.py manager
      The window that owns the X display's system tray selection, in hex.
"""
import ctypes
import os
import sys
from collections import Counter


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    maxval = int(fields[3])
    if fields[0] != b"P6" or maxval not in (255, 65535):
        raise SystemExit(f"{path}: not a binary PPM of 8 or 16 bits")
    width, height = int(fields[1]), int(fields[2])
    step = 1 if maxval == 255 else 2  # 16 bits: the high byte of each channel
    pixels = data[pos + 1 : pos + 1 + width * height * 3 * step : step]
    return width, height, [tuple(pixels[i : i + 3]) for i in range(0, len(pixels), 3)]


def luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ratio(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def icon(before_path, after_path):
    w, h, after = read_ppm(after_path)
    background = Counter(after).most_common(1)[0][0]
    if before_path is None:
        before = [background] * (w * h)
    else:
        w0, h0, before = read_ppm(before_path)
        if (w0, h0) != (w, h):
            raise SystemExit("the captures differ in size")
    changed = [i for i in range(w * h) if before[i] != after[i]]
    if not changed:
        print("pixels 0")
        return 1
    xs = [i % w for i in changed]
    ys = [i // w for i in changed]
    standing = sorted((ratio(after[i], background), after[i]) for i in changed)
    best_ratio, colour = standing[int(0.9 * (len(standing) - 1))]
    hexed = lambda c: "#%02x%02x%02x" % c
    print(
        f"pixels {len(changed)} box {max(xs) - min(xs) + 1}x{max(ys) - min(ys) + 1}"
        f"+{min(xs)}+{min(ys)} background {hexed(background)} icon {hexed(colour)}"
        f" ratio {best_ratio:.2f}"
    )
    return 0


def manager():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    display = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        return 1
    owner = x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0))
    if not owner:
        return 1
    print(hex(owner))
    return 0


if __name__ == "__main__":
    if len(sys.argv) in (3, 4) and sys.argv[1] == "icon":
        sys.exit(icon(*([None] * (4 - len(sys.argv)) + sys.argv[2:])))
    if len(sys.argv) == 2 and sys.argv[1] == "manager":
        sys.exit(manager())
    sys.exit(__doc__)

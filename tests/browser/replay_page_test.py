#!/usr/bin/env python3
"""Opens pages written by `zel-demo --html` in headless Chromium and checks the
picture: bodies are drawn where the camera projects their recorded positions,
in their colour; the ground grid is drawn; a falling body is lower later; an
empty world says so; bad invocations leave no page behind.

usage: replay_page_test.py DEMO CHROMIUM WORKDIR
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

DEMO, CHROMIUM, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
W, H = 800, 600
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def demo(*args):
    return subprocess.run([DEMO, *args], capture_output=True, text=True, timeout=300)


def chromium(url, *mode):
    profile = tempfile.mkdtemp(prefix="zel-chromium-")
    cmd = [CHROMIUM, "--headless=new", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
           "--no-first-run", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--disable-quic", "--hide-scrollbars", f"--user-data-dir={profile}",
           f"--window-size={W},{H}", "--virtual-time-budget=20000", *mode, url]
    # Chromium refuses to start as root without this; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        cmd.insert(1, "--no-sandbox")
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=180, cwd=WORK)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def read_png(path):
    """Pixels of an 8-bit RGB or RGBA PNG as rows of (r, g, b)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height, ctype = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            assert depth == 8 and ctype in (2, 6) and interlace == 0, "unexpected PNG format"
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    bpp = 3 if ctype == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return rows


def hue(rgb):
    r, g, b = (v / 255 for v in rgb)
    mx, mn = max(r, g, b), min(r, g, b)
    if mx - mn < 1e-6:
        return None, 0.0
    d = mx - mn
    if mx == r:
        h = ((g - b) / d) % 6
    elif mx == g:
        h = (b - r) / d + 2
    else:
        h = (r - g) / d + 4
    return h * 60, d / mx


def looks_like(rgb, color):
    """Shading scales a colour; its hue and a clear saturation survive."""
    want, _ = hue(((color >> 16) & 255, (color >> 8) & 255, color & 255))
    got, sat = hue(rgb)
    if got is None or sat < 0.25:
        return False
    return min(abs(got - want), 360 - abs(got - want)) < 25


def body_drawn(pixels, x, y, color, radius=3):
    xs = range(max(int(round(x)) - radius, 0), min(int(round(x)) + radius + 1, W))
    ys = range(max(int(round(y)) - radius, 0), min(int(round(y)) + radius + 1, H))
    return any(looks_like(pixels[j][i], color) for j in ys for i in xs)


def grid_pixels(pixels):
    n = 0
    for row in pixels[::2]:
        for (r, g, b) in row[::2]:
            if max(r, g, b) - min(r, g, b) < 24 and 80 < (r + g + b) / 3 < 215:
                n += 1
    return n


def look(page, frame):
    url = "file://" + os.path.abspath(page) + f"#still&frame={frame}&w={W}&h={H}"
    dom = chromium(url, "--dump-dom")
    m = re.search(r'<pre id="zel-probe"[^>]*>(.*?)</pre>', dom.stdout, re.S)
    if not m:
        raise RuntimeError(f"no probe in the page (chromium said: {dom.stderr[-2000:]})")
    probe = json.loads(m.group(1).replace("&quot;", '"').replace("&amp;", "&"))
    shot = os.path.join(WORK, f"shot-{os.path.basename(page)}-{frame}.png")
    if os.path.exists(shot):
        os.remove(shot)
    res = chromium(url, f"--screenshot={shot}")
    if not os.path.exists(shot):
        raise RuntimeError(f"no screenshot (chromium said: {res.stderr[-2000:]})")
    return probe, read_png(shot), dom.stdout


os.makedirs(WORK, exist_ok=True)

# A body falls onto the ground and rests there.
falling = os.path.join(WORK, "falling.html")
r = demo("drop", "--steps", "120", "--html", falling)
check(r.returncode == 0 and os.path.exists(falling), "the demo writes a page for a falling body")
if os.path.exists(falling):
    early, pix0, _ = look(falling, 0)
    late, pix1, _ = look(falling, 119)
    b0, b1 = early["bodies"][0], late["bodies"][0]
    check(body_drawn(pix0, b0["x"], b0["y"], b0["color"]),
          "frame 0: the body's colour is where its recorded position projects")
    check(body_drawn(pix1, b1["x"], b1["y"], b1["color"]),
          "last frame: the body's colour is where its recorded position projects")
    check(b1["y"] > b0["y"] + 5, "the body is drawn lower on the page later in the run")
    check(not body_drawn(pix1, b0["x"], b0["y"], b0["color"], radius=1),
          "later, the body is no longer where it started")
    check(grid_pixels(pix0) > 300, "the ground grid is drawn")

# A world without bodies shows the ground and says so.
empty = os.path.join(WORK, "empty.html")
r = demo("empty", "--steps", "2", "--html", empty)
check(r.returncode == 0 and os.path.exists(empty), "the demo writes a page for an empty world")
if os.path.exists(empty):
    probe, pix, dom = look(empty, 0)
    check(probe["bodies"] == [], "the empty page draws no body")
    check("This world has no bodies." in dom and 'id="empty" style="display: block;"' in dom,
          "the empty page says the world has no bodies")
    check(grid_pixels(pix) > 300, "the empty page draws the ground grid")

# Bad invocations fail clearly and leave nothing behind.
bad = os.path.join(WORK, "no-such-dir", "x.html")
r = demo("drop", "--steps", "2", "--html", bad)
check(r.returncode != 0 and "cannot write" in r.stderr and not os.path.exists(bad),
      "an unwritable path exits non-zero with a message and no file")
unknown = os.path.join(WORK, "unknown.html")
r = demo("nosuchscene", "--html", unknown)
check(r.returncode != 0 and "no scene called" in r.stderr and not os.path.exists(unknown),
      "an unknown scene exits non-zero with a message and no file")

print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Opens a MIME HTML archive of a small site in headless Chromium.

Usage: mht_in_chromium.py MHT_FIXTURE_WRITER

Builds a site on disk (a page, its style sheet, three PNG images, one with a
blank in its name, two in a subfolder, one of them named by the style sheet),
writes the archive with the writer, removes the site so that only the archive
holds it, and checks with Chromium that the page shows with its images and its
style: the DOM holds the page's text, and a screenshot has each image's colour
and the colour the style sheet gives a box. Scripts do not run in an archive,
so the pixels are read back from the screenshot (PNG decoded with zlib).

Exit status 77 (skipped) when Chromium is not installed. Chromium runs with a
profile, home and cache in a temporary folder and resolves no host name.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
WIDTH, HEIGHT = 400, 200
TEXT = "Offline copy of the fixture site"

# What each 80x80 cell of the page shows, by its left edge, and its colour.
GREEN = (0, 200, 0)
BLUE = (0, 0, 200)
RED = (200, 0, 0)
MAGENTA = (200, 0, 200)
CELLS = [
    (0, GREEN, "the image with a blank in its name"),
    (100, BLUE, "the image in a subfolder"),
    (200, MAGENTA, "the box coloured by the style sheet"),
    (300, RED, "the style sheet's background image"),
]

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Fixture</title>
<link rel="stylesheet" href="style.css"></head>
<body style="margin:0;background:#fff">
<img id="green" src="green%20dot.png" style="position:absolute;left:0;top:0">
<img id="blue" src="img/blue.png" style="position:absolute;left:100px;top:0">
<div id="box" style="position:absolute;left:200px;top:0;width:80px;height:80px"></div>
<div id="tile" style="position:absolute;left:300px;top:0;width:80px;height:80px"></div>
<p style="position:absolute;left:0;top:120px;margin:0">""" + TEXT + """</p>
</body></html>
"""

STYLE = """#box { background: rgb(200, 0, 200); }
#tile { background-image: url("img/red.png"); }
"""


def png(width, height, rgb):
    """A PNG of one colour."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def read_png(path):
    """(width, height, pixel(x, y) -> (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("unexpected PNG form %r" % (header,))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, lambda x, y: tuple(rows[y][x * bpp:x * bpp + 3])


def run_chromium(chromium, work, extra, url):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.path.join(work, "home"),
        "XDG_CONFIG_HOME": os.path.join(work, "home", ".config"),
        "XDG_CACHE_HOME": os.path.join(work, "home", ".cache"),
        "XDG_DATA_HOME": os.path.join(work, "home", ".local", "share"),
        "TMPDIR": work,
        "LANG": "C.UTF-8",
    }
    command = [
        chromium, "--headless", "--no-sandbox", "--disable-gpu",
        "--host-resolver-rules=MAP * ~NOTFOUND",
        "--user-data-dir=" + os.path.join(work, "profile"),
        "--no-first-run", "--disable-extensions", "--disable-sync",
        "--disable-background-networking", "--disable-component-update",
        "--password-store=basic", "--hide-scrollbars", "--force-device-scale-factor=1",
        "--force-color-profile=srgb", "--window-size=%d,%d" % (WIDTH, HEIGHT),
        "--enable-logging=stderr", "--v=0",
    ] + extra + [url]
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=90)


def console_lines(stderr):
    return "\n".join(line for line in stderr.splitlines() if ":CONSOLE" in line)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    writer = sys.argv[1]
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("chromium is not installed: skipped")
        return SKIP

    with tempfile.TemporaryDirectory(prefix="qv-mht-") as work:
        for folder in ("home/.config", "home/.cache", "home/.local/share", "profile"):
            os.makedirs(os.path.join(work, folder))
        site = os.path.join(work, "site")
        os.makedirs(os.path.join(site, "img"))
        files = [
            (1, "index.html", PAGE.encode()),
            (64, "style.css", STYLE.encode()),
            (2, "green dot.png", png(80, 80, GREEN)),
            (2, "img/blue.png", png(80, 80, BLUE)),
            (2, "img/red.png", png(8, 8, RED)),
        ]
        arguments = []
        for group, name, data in files:
            path = os.path.join(site, name)
            with open(path, "wb") as f:
                f.write(data)
            arguments.append("%d:%s" % (group, path))
        archive = os.path.join(work, "site.mht")
        subprocess.run([writer, archive] + arguments, check=True, timeout=60)
        # Only the archive holds the site now.
        shutil.rmtree(site)
        url = "file://" + archive

        started = time.monotonic()
        dom = run_chromium(chromium, work, ["--dump-dom"], url)
        if TEXT not in dom.stdout or 'id="green"' not in dom.stdout:
            print("the page is not shown; DOM:\n%s\n%s" % (dom.stdout, dom.stderr[-3000:]))
            return 1

        shot = os.path.join(work, "shot.png")
        screen = run_chromium(chromium, work, ["--screenshot=" + shot], url)
        if not os.path.exists(shot):
            print("no screenshot:\n" + screen.stderr[-3000:])
            return 1
        width, height, pixel = read_png(shot)
        print("chromium ran twice in %.1f s; screenshot %dx%d" %
              (time.monotonic() - started, width, height))
        missing = []
        for left, colour, what in CELLS:
            seen = pixel(left + 40, 40)
            if any(abs(s - c) > 8 for s, c in zip(seen, colour)):
                missing.append("%s: %r instead of %r" % (what, seen, colour))
        if missing:
            print("the archive's files are not shown:\n  " + "\n  ".join(missing))
            print("Chromium's console:\n" + console_lines(screen.stderr))
            return 1
    print("the page shows with its images and its style")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Counts, in a mirrored copy of a site, the internal links of every saved HTML
and CSS file that resolve to a saved local file, and those that dangle.
Usage: check_links.py MIRROR SITE

MIRROR is the folder the tool saved into (the copy's root is found as the
shallowest folder holding index.html); SITE is the original site's folder.
A link is internal when it names a file of the original site: relative,
root-relative ("/x") or absolute to the loopback server. Links to files the
original site does not have (404s), external links, in-page links and links
whose target the tool did not save at all are left out. A link resolves when,
read as a local path from the file that holds it, it names a saved file."""
import os
import re
import sys
from urllib.parse import unquote, urlsplit

ATTR = re.compile(rb"""(?:href|src|background)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))""", re.I)
URL = re.compile(rb"""url\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*))\s*\)""", re.I)


def copy_root(mirror):
    best = None
    for folder, _, files in os.walk(mirror):
        if "index.html" in files and (best is None or folder.count(os.sep) < best.count(os.sep)):
            best = folder
    return best or mirror


def links_of(data, css):
    for pattern in ((URL,) if css else (ATTR, URL)):
        for m in pattern.finditer(data):
            raw = next(g for g in m.groups() if g is not None)
            yield raw.decode("utf-8", "replace").strip()


def main():
    mirror, site = sys.argv[1], sys.argv[2]
    root = copy_root(mirror)
    good = bad = 0
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith((".html", ".htm", ".css")):
                continue
            path = os.path.join(folder, name)
            rel_folder = os.path.relpath(folder, root)
            with open(path, "rb") as f:
                data = f.read()
            for link in links_of(data, name.endswith(".css")):
                if not link or link.startswith(("#", "mailto:", "javascript:", "data:")):
                    continue
                parts = urlsplit(link)
                if parts.scheme and parts.hostname not in ("127.0.0.1", "localhost"):
                    continue  # external
                target_path = unquote(parts.path)
                if parts.scheme or target_path.startswith("/"):
                    site_target = os.path.normpath(target_path.lstrip("/"))
                    local = None  # an address or a root path does not resolve offline
                else:
                    site_target = os.path.normpath(os.path.join(rel_folder, target_path))
                    local = os.path.normpath(os.path.join(folder, target_path))
                if not os.path.isfile(os.path.join(site, site_target)):
                    continue  # the site has no such file
                if not os.path.isfile(os.path.join(root, site_target)):
                    continue  # not saved by the tool
                if local and os.path.isfile(local):
                    good += 1
                else:
                    bad += 1
    total = good + bad
    print("%d of %d internal links resolve locally (%.2f%%), %d dangle"
          % (good, total, 100.0 * good / max(total, 1), bad))
    return 0


if __name__ == "__main__":
    sys.exit(main())

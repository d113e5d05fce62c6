#!/usr/bin/env python3
"""Checks that a mirrored copy of a site works offline: every link of every
saved page and style sheet either resolves to a saved local file or is the full
web address of a target that has no local copy (it then still works online).

Usage: check_links.py [--json] [--origin URL] [--tree FILE] [--show N] MIRROR [SITE]

MIRROR is the folder the tool saved into; the copy's root is the shallowest
folder holding index.html (or MIRROR itself). Links read:
  - HTML attributes href, src, background, poster, data, srcset (every
    candidate), data-src, data-srcset, data-original, data-lazy-src;
  - CSS url(), @import and image-set() in .css files, <style> blocks and style
    attributes.
A link is internal when it is relative, root-relative, or an absolute or
protocol-relative address on the origin's host and port (--origin; without it,
any address on 127.0.0.1 or localhost). Internal links fall into three counts:
  local     the link, read as a local path from the file that holds it, names a
            saved file (query and fragment ignored, as a browser does for file:)
  online    a full address (with its scheme) whose target has no local copy
  dangling  everything else, listed by cause
The share is local / (local + dangling). Whether a full address's target has a
local copy comes from --tree (the `quarvel-cli PROJECT --tree` listing: status,
level, address, local path, tab-separated); without it the address's path is
looked up under the copy's root (also with index.html appended).
SITE, the original site's folder, is accepted for older callers and not used.
Exit status: 0, also when links dangle (the caller reads the figures)."""
import html.parser
import json
import os
import re
import sys
from urllib.parse import unquote, urljoin, urlsplit

PAGE_EXTENSIONS = (".html", ".htm", ".xhtml", ".shtml")
LINK_ATTRIBUTES = {"href", "src", "background", "poster", "data", "data-src", "data-original",
                   "data-lazy-src"}
SRCSET_ATTRIBUTES = {"srcset", "data-srcset"}
SKIPPED_SCHEMES = ("mailto:", "javascript:", "data:", "tel:", "about:", "blob:")

CAUSES = {
    "missing": "missing local file",
    "folder": "names a folder, not a file",
    "fragment_in_path": "fragment inside the path",
    "hash_in_name": "'#' of a file name left unescaped",
    "root_relative": "root-relative link (no meaning offline)",
    "local_absolute_path": "absolute path of this machine (works on no other)",
    "protocol_relative": "protocol-relative link (no meaning offline)",
    "full_address_of_copy": "full address of a target that has a local copy",
    "stylesheet_name": "style sheet saved under a name that is not .css",
    "unresolved_full_address": "full address of the origin not found in the tree or copy",
    "malformed": "malformed address",
}

CSS_COMMENT = re.compile(r"/\*.*?\*/", re.S)
CSS_URL = re.compile(r"""url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))\s*\)""", re.I)
CSS_IMPORT = re.compile(r"""@import\s+(?:"([^"]*)"|'([^']*)')""", re.I)
CSS_IMAGE_SET = re.compile(r"(?:-webkit-)?image-set\(", re.I)
CSS_STRING = re.compile(r"""(?:"([^"]*)"|'([^']*)')""")


def srcset_urls(value):
    """The address of every candidate of a srcset list (descriptors dropped)."""
    urls, i, n = [], 0, len(value)
    while i < n:
        while i < n and (value[i].isspace() or value[i] == ","):
            i += 1
        start = i
        while i < n and not value[i].isspace():
            i += 1
        url = value[start:i]
        if url.endswith(","):
            url = url.rstrip(",")
        else:
            depth = 0  # skip the descriptors up to the next comma outside parentheses
            while i < n and (value[i] != "," or depth):
                depth += {"(": 1, ")": -1}.get(value[i], 0)
                i += 1
        if url:
            urls.append(url)
    return urls


def css_links(text):
    """(link, is_import) for every url(), @import "x" and image-set() string of CSS text."""
    text = CSS_COMMENT.sub("", text)
    imports = set()
    for m in CSS_IMPORT.finditer(text):
        yield next(g for g in m.groups() if g is not None), True
    for m in re.finditer(r"@import\s+url\(", text, re.I):
        imports.add(m.end() - 4)
    for m in CSS_URL.finditer(text):
        yield next(g for g in m.groups() if g is not None), m.start() in imports
    for m in CSS_IMAGE_SET.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        inner = CSS_URL.sub("", text[m.end():i - 1])  # url() forms are counted above
        for s in CSS_STRING.finditer(inner):
            yield next(g for g in s.groups() if g is not None), False


class PageLinks(html.parser.HTMLParser):
    """Collects (link, where, is_stylesheet) of an HTML page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.in_style = False

    def handle_starttag(self, tag, attrs):
        values = {k.lower(): v for k, v in attrs if v is not None}
        stylesheet = tag == "link" and "stylesheet" in values.get("rel", "").lower().split()
        for name, value in values.items():
            where = "%s %s" % (tag, name)
            if name in LINK_ATTRIBUTES:
                if tag == "object" and name != "data":
                    continue
                self.links.append((value.strip(), where, stylesheet and name == "href"))
            elif name in SRCSET_ATTRIBUTES:
                self.links.extend((u, where, False) for u in srcset_urls(value))
            elif name == "style":
                self.links.extend((u, where, imp) for u, imp in css_links(value))
        if tag == "style":
            self.in_style = True

    handle_startendtag = handle_starttag

    def handle_endtag(self, tag):
        if tag == "style":
            self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.links.extend((u, "style", imp) for u, imp in css_links(data))


def address_key(address):
    parts = urlsplit(address)
    try:
        port = parts.port or {"http": 80, "https": 443}.get(parts.scheme.lower(), 0)
    except ValueError:
        port = -1
    return (parts.scheme.lower(), (parts.hostname or "").lower(), port,
            unquote(parts.path) or "/", parts.query)


def read_tree(path):
    """Address key -> local file (native path) for every entry with a saved file."""
    saved = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 4 and fields[3] and os.path.isfile(fields[3]):
                try:
                    saved[address_key(fields[2])] = fields[3]
                except ValueError:
                    pass  # not an address a page could name
    return saved


def copy_root(mirror):
    best = None
    for folder, _, files in os.walk(mirror):
        if "index.html" in files and (best is None or folder.count(os.sep) < best.count(os.sep)):
            best = folder
    return best or mirror


class Checker:
    def __init__(self, root, origin, tree):
        self.root, self.origin, self.tree = root, origin, tree
        self.counts = {"local": 0, "online": 0, "dangling": 0, "external": 0, "in_page": 0}
        self.pages = self.style_sheets = 0
        self.dangling = {key: [] for key in CAUSES}
        self.online = []

    def internal_host(self, parts):
        if self.origin:
            o = urlsplit(self.origin)
            return ((parts.hostname or "").lower(), parts.port or 80) == \
                   ((o.hostname or "").lower(), o.port or 80)
        return parts.hostname in ("127.0.0.1", "localhost")

    def local_copy_of(self, address):
        """The local file of a full address, or None."""
        if self.tree is not None:
            return self.tree.get(address_key(address))
        path = unquote(urlsplit(address).path)
        base = unquote(urlsplit(self.origin).path) if self.origin else "/"
        base = base[:base.rfind("/") + 1]
        rel = path[len(base):] if path.startswith(base) else path.lstrip("/")
        for candidate in (rel, os.path.join(rel, "index.html")):
            local = os.path.normpath(os.path.join(self.root, candidate))
            if os.path.isfile(local):
                return local
        return None

    def add(self, cause, file, link, where):
        self.counts["dangling"] += 1
        self.dangling[cause].append({"file": os.path.relpath(file, self.root), "link": link,
                                     "where": where})

    def check(self, file, link, where, stylesheet):
        if not link:
            self.counts["local"] += 1  # the page itself
            return
        if link.startswith("#"):
            if "/" in link:  # a path written into the fragment of an in-page link
                self.add("fragment_in_path", file, link, where)
            else:
                self.counts["in_page"] += 1
            return
        if link.lower().startswith(SKIPPED_SCHEMES):
            return
        try:
            parts = urlsplit(link)
            parts.port  # raises on a port that is not a number
        except ValueError:
            self.add("malformed", file, link, where)
            return
        if parts.scheme or link.startswith("//"):
            if parts.scheme and parts.scheme.lower() not in ("http", "https") \
                    or not self.internal_host(parts):
                self.counts["external"] += 1
                return
            address = urljoin((self.origin or "http://127.0.0.1/"), link)
            if not parts.scheme:
                self.add("protocol_relative", file, link, where)
            elif self.local_copy_of(address):
                self.add("full_address_of_copy", file, link, where)
            elif self.tree is None and self.origin is None:
                self.add("unresolved_full_address", file, link, where)
            else:
                self.counts["online"] += 1
                self.online.append(urlsplit(address)._replace(fragment="").geturl())
            return
        if link.startswith("/"):
            root = os.path.abspath(self.root)
            inside = os.path.commonpath([root, os.path.abspath(unquote(parts.path))]) == root
            self.add("local_absolute_path" if inside else "root_relative", file, link, where)
            return
        local = os.path.normpath(os.path.join(os.path.dirname(file), unquote(parts.path)))
        if os.path.isfile(local):
            if stylesheet and not local.lower().endswith(".css"):
                self.add("stylesheet_name", file, link, where)
            else:
                self.counts["local"] += 1
        elif "/" in parts.fragment:
            self.add("fragment_in_path", file, link, where)
        elif parts.fragment and os.path.isfile(local + "#" + unquote(parts.fragment)):
            self.add("hash_in_name", file, link, where)
        elif os.path.isdir(local):
            self.add("folder", file, link, where)
        else:
            self.add("missing", file, link, where)

    def run(self):
        for folder, dirs, files in os.walk(self.root):
            dirs[:] = sorted(d for d in dirs if d != "hts-cache")
            for name in sorted(files):
                lower = name.lower()
                path = os.path.join(folder, name)
                if lower.endswith(PAGE_EXTENSIONS):
                    self.pages += 1
                    parser = PageLinks()
                    with open(path, encoding="utf-8", errors="replace") as f:
                        parser.feed(f.read())
                    parser.close()
                    for link, where, stylesheet in parser.links:
                        self.check(path, link, where, stylesheet)
                elif lower.endswith(".css"):
                    self.style_sheets += 1
                    with open(path, encoding="utf-8", errors="replace") as f:
                        for link, is_import in css_links(f.read()):
                            self.check(path, link.strip(), "css", is_import)

    def summary(self):
        checked = self.counts["local"] + self.counts["dangling"]
        return {
            "root": self.root,
            "pages": self.pages,
            "style_sheets": self.style_sheets,
            "internal_links": checked + self.counts["online"],
            **self.counts,
            "share_local": round(100.0 * self.counts["local"] / max(checked, 1), 2),
            "online_targets": sorted(set(self.online)),
            "causes": {key: items for key, items in self.dangling.items() if items},
        }


def main(argv):
    args, options = [], {"--json": False, "--origin": None, "--tree": None, "--show": "5"}
    it = iter(argv)
    for a in it:
        if a in ("-h", "--help"):
            print(__doc__)
            return 0
        if a == "--json":
            options[a] = True
        elif a in options:
            options[a] = next(it, None)
        else:
            args.append(a)
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    tree = read_tree(options["--tree"]) if options["--tree"] else None
    checker = Checker(copy_root(args[0]), options["--origin"], tree)
    checker.run()
    s = checker.summary()
    if options["--json"]:
        json.dump(s, sys.stdout, indent=1)
        print()
        return 0
    print("%d of %d internal links resolve locally (%.2f%%), %d dangle; %d are full addresses "
          "of targets without a local copy" % (s["local"], s["local"] + s["dangling"],
                                               s["share_local"], s["dangling"], s["online"]))
    show = int(options["--show"])
    for key, items in s["causes"].items():
        print("  %s: %d" % (CAUSES[key], len(items)))
        for item in items[:show]:
            print("    %s: %s (%s)" % (item["file"], item["link"], item["where"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

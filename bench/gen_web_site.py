#!/usr/bin/env python3
"""Writes a site of N pages built like today's web, for whole-download benchmarks.

Pages sit in ten sections of folders of 100. Every page repeats the site's
navigation (the ten section indexes) and its breadcrumbs, and holds a dozen to
forty links to other pages (its neighbours and pseudo-random others, some with a
query variant such as ?ref=nav), a few links through /go/ (the server answers
301 to the path after it), a few to missing pages (404), a picture with srcset
(1x and 2x) on every third page, a lazy image on every fifth, shared and
per-section style sheets (@import, url() to backgrounds and fonts) and scripts.
The same seed gives the same site. Usage: gen_web_site.py N DIR"""
import os
import random
import sys

SECTIONS = 10
PER_FOLDER = 100


def page_path(i):
    section = i % SECTIONS
    return "/s%d/f%d/page%d.html" % (section, (i // SECTIONS) // PER_FOLDER, i)


def write(root, path, data):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def main():
    n, root = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(20261213)
    png = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 6
    jpg = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 12
    write(root, "/css/base.css", "body { margin: 0; font: 16px/1.5 sans-serif; }\n" * 30)
    write(root, "/css/main.css",
          '@import url("base.css");\n'
          '@font-face { font-family: Site; src: url("../fonts/site.woff2") format("woff2"),'
          ' url(../fonts/site.woff) format("woff"); }\n'
          "header { background: url('../img/header.png') no-repeat; }\n"
          + ".card { padding: 1em; border: 1px solid #ddd; }\n" * 40)
    write(root, "/fonts/site.woff2", b"wOF2" + png)
    write(root, "/fonts/site.woff", b"wOFF" + png)
    write(root, "/img/header.png", png)
    write(root, "/img/logo.svg",
          '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"></svg>\n')
    write(root, "/js/app.js",
          "document.addEventListener('DOMContentLoaded', function () {\n"
          "  var nav = document.querySelector('nav');\n});\n" * 30)
    for s in range(SECTIONS):
        write(root, "/s%d/section.css" % s,
              '@import "/css/base.css";\n.hero { background-image: url("hero.jpg"); }\n')
        write(root, "/s%d/hero.jpg" % s, jpg)
        write(root, "/s%d/section.js" % s, "var section = %d;\n" % s * 20)

    nav = "".join('<li><a href="/s%d/index.html">Section %d</a></li>' % (s, s)
                  for s in range(SECTIONS))

    def page(i, title, section, body):
        crumbs = ('<a href="/index.html">Home</a> &rsaquo; <a href="/s%d/index.html">Section %d'
                  '</a> &rsaquo; %s' % (section, section, title))
        return ("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                "<meta name=\"viewport\" content=\"width=device-width\"><title>%s</title>"
                "<link rel=\"stylesheet\" href=\"/css/main.css\">"
                "<link rel=\"stylesheet\" href=\"/s%d/section.css\">"
                "<link rel=\"icon\" href=\"/img/logo.svg\">"
                "<script src=\"/js/app.js\" defer></script>"
                "<script src=\"/s%d/section.js\" defer></script></head><body>"
                "<header><a href=\"/index.html\"><img src=\"/img/logo.svg\" alt=\"Home\"></a>"
                "<nav><ul>%s</ul></nav></header><div class=\"crumbs\">%s</div>"
                "<main>%s</main><footer><a href=\"/index.html\">Home</a> "
                "<a href=\"/go/index.html\">Start</a></footer></body></html>\n"
                % (title, section, section, nav, crumbs, body))

    for s in range(SECTIONS):
        first = [i for i in range(s, min(n, s + SECTIONS * 20), SECTIONS)]
        body = "<ul>%s</ul>" % "".join('<li><a href="%s">Page %d</a></li>' % (page_path(i), i)
                                        for i in first)
        write(root, "/s%d/index.html" % s, page(s, "Section %d" % s, s, body))
    write(root, "/index.html", page(0, "Home", 0, "<p>Welcome.</p>"))

    for i in range(n):
        section = i % SECTIONS
        targets = [j for j in (i + SECTIONS, i + 2 * SECTIONS, i + 1) if j < n]
        targets += [rng.randrange(n) for _ in range(rng.randint(8, 34))]
        items = []
        for k, j in enumerate(targets):
            href = page_path(j)
            if k % 7 == 3:
                href += "?ref=related"
            elif k % 11 == 5:
                href = "/go" + href
            items.append('<li><a href="%s">Page %d</a></li>' % (href, j))
        if i % 13 == 0:
            items.append('<li><a href="/s%d/missing%d.html">Old page</a></li>' % (section, i))
        media = ""
        folder = os.path.dirname(page_path(i))
        if i % 3 == 0:
            write(root, "%s/pic%d.jpg" % (folder, i), jpg)
            write(root, "%s/pic%d@2x.jpg" % (folder, i), jpg + jpg)
            media += ('<picture><img src="pic%d.jpg" srcset="pic%d.jpg 1x, pic%d@2x.jpg 2x" '
                      'alt=""></picture>' % (i, i, i))
        if i % 5 == 0:
            write(root, "%s/lazy%d.png" % (folder, i), png)
            media += '<img loading="lazy" data-src="lazy%d.png" src="lazy%d.png" alt="">' % (i, i)
        text = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 12 + "</p>"
        body = "<h1>Page %d</h1>%s%s<ul>%s</ul>%s" % (i, media, text, "".join(items), text)
        write(root, page_path(i), page(i, "Page %d" % i, section, body))


if __name__ == "__main__":
    main()

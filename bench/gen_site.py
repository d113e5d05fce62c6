#!/usr/bin/env python3
"""Writes a site of N pages for whole-download benchmarks: index.html, pages in
folders of 1,000 linked as a binary tree (page i links pages 2i+1 and 2i+2 and
back to the index), one image per page, a style sheet per folder (with a background image), and a
shared style sheet and script. Usage: gen_site.py N DIR"""
import os
import sys


def main():
    n, root = int(sys.argv[1]), sys.argv[2]
    os.makedirs(os.path.join(root, "css"), exist_ok=True)
    os.makedirs(os.path.join(root, "js"), exist_ok=True)
    with open(os.path.join(root, "css", "site.css"), "w") as f:
        f.write("body { font-family: sans-serif; margin: 2em; }\n" * 20)
    with open(os.path.join(root, "js", "site.js"), "w") as f:
        f.write("function hello() { return 'hello'; }\n" * 20)
    gif = bytes(range(256)) * 4

    def page_url(i):
        return "/p/%d/%d.html" % (i // 1000, i)

    def links(i):
        return "".join('<li><a href="%s">Page %d</a></li>\n' % (page_url(c), c)
                       for c in (2 * i + 1, 2 * i + 2) if c < n)

    head = ('<link rel="stylesheet" href="/css/site.css"><link rel="stylesheet" href="folder.css">'
            '<script src="/js/site.js"></script>')
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write("<html><head><title>Bench</title>%s</head><body><ul>\n%s</ul></body></html>\n"
                % (head, '<li><a href="%s">Page 0</a></li>' % page_url(0)))
    with open(os.path.join(root, "folder.css"), "w") as f:
        f.write("h1 { color: #036; }\n")
    with open(os.path.join(root, "css", "bg.gif"), "wb") as f:
        f.write(b"GIF89a" + gif)
    for i in range(n):
        folder = os.path.join(root, "p", str(i // 1000))
        if i % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "folder.css"), "w") as f:
                f.write("h1 { color: #%03d; }\nbody { background: url(/css/bg.gif); }\n"
                        % (i // 1000 % 1000))
        with open(os.path.join(folder, "%d.html" % i), "w") as f:
            f.write("<html><head><title>Page %d</title>%s</head><body><h1>Page %d</h1>"
                    '<img src="img%d.gif"><p>%s</p><ul>\n%s<li><a href="/index.html">Home</a></li>'
                    "</ul></body></html>\n" % (i, head, i, i, "Some text. " * 40, links(i)))
        with open(os.path.join(folder, "img%d.gif" % i), "wb") as f:
            f.write(b"GIF89a" + gif)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Update benchmark with known changes: downloads the generated site of N pages
(gen_site.py) from nginx on 127.0.0.1, changes it (every 100th image gets other
bytes of the same length, every 200th page a longer text, every 500th image is
removed, the index links one new page), updates the copy (a second download of
the saved project) and compares `quarvel-cli --changes --json` with what was
changed. Prints one Markdown row per N: the first download's and the update's
wall time, CPU time and peak memory, and the changes expected and found.

Usage: update.py CLI N [N...]   (bench/mirror.sh installs nginx)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mirror import Nginx, generated_site, run_once  # noqa: E402


def change_site(site, n):
    """Changes the site; the addresses (paths) expected new, changed and gone."""
    new, changed, gone = {"/new.html"}, {"/index.html"}, set()
    later = time.time() + 60  # a newer Last-Modified than the copy's
    for i in range(n):
        folder = os.path.join(site, "p", str(i // 1000))
        image = os.path.join(folder, "img%d.gif" % i)
        url = "/p/%d/" % (i // 1000)
        if i % 500 == 250:
            os.remove(image)
            gone.add(url + "img%d.gif" % i)
        elif i % 100 == 50:
            with open(image, "r+b") as f:
                f.seek(10)
                f.write(b"\xff\xfe")
            os.utime(image, (later, later))
            changed.add(url + "img%d.gif" % i)
        if i % 200 == 100:
            page = os.path.join(folder, "%d.html" % i)
            with open(page, "a") as f:
                f.write("<!-- changed -->\n")
            os.utime(page, (later, later))
            changed.add(url + "%d.html" % i)
    index = os.path.join(site, "index.html")
    with open(index) as f:
        text = f.read()
    with open(index, "w") as f:
        f.write(text.replace("</ul>", '<li><a href="/new.html">New</a></li></ul>'))
    os.utime(index, (later, later))
    with open(os.path.join(site, "new.html"), "w") as f:
        f.write("<html><body>new</body></html>\n")
    return new, changed, gone


def paths(changes, key):
    return {"/" + c["address"].split("/", 3)[3] for c in changes[key]}


def main():
    cli, sizes = os.path.abspath(sys.argv[1]), [int(n) for n in sys.argv[2:]]
    work = os.environ.get("WORK") or tempfile.mkdtemp(prefix="qvupdate-")
    print("| pages | files | first: wall s | CPU s | peak MB | update: wall s | CPU s | peak MB "
          "| new | changed | gone | as expected |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for n in sizes:
        site = os.path.join(work, "site-%d" % n)
        shutil.rmtree(site, ignore_errors=True)
        shutil.copytree(generated_site(work, n), site)
        server = Nginx(site, work)
        out = os.path.join(work, "out-%d" % n)
        shutil.rmtree(out, ignore_errors=True)
        project = os.path.join(out, "bench.qvp")
        try:
            url = "http://127.0.0.1:%d/index.html" % server.port
            first = run_once([cli, "-q", "-o", out, "-p", project, "--set", "QV_THREADS=5",
                              "--set", "QV_LIM_FQ=0", url])
            new, changed, gone = change_site(site, n)
            update = run_once([cli, "-q", project, "-D"])
            result = subprocess.run([cli, project, "--changes", "--json"], capture_output=True,
                                    text=True, check=True)
            changes = json.loads(result.stdout)
            found = (paths(changes, "new"), paths(changes, "changed"), paths(changes, "gone"))
            ok = found == (new, changed, gone)
            files = sum(changes["counts"].values())
            print("| %d | %d | %.2f | %.2f | %.0f | %.2f | %.2f | %.0f | %d | %d | %d | %s |"
                  % (n, files, first[0], first[1], first[2], update[0], update[1], update[2],
                     len(found[0]), len(found[1]), len(found[2]), "yes" if ok else
                     "NO (expected %d/%d/%d)" % (len(new), len(changed), len(gone))),
                  flush=True)
        finally:
            server.stop()


if __name__ == "__main__":
    main()

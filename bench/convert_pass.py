#!/usr/bin/env python3
"""Convert Links pass benchmark: mirrors a generated site of N pages from nginx on
127.0.0.1 without link conversion, then times `quarvel-cli PROJECT -CONV` (every
downloaded page and style sheet converted) on a fresh copy of that mirror, RUNS
times. Prints pages per second (median), CPU time, the files rewritten, the share
of internal links that work offline afterwards and, when strace is present, the
file opens, reads and writes of the pass per page.

Usage: convert_pass.py CLI N [N...]     Environment: RUNS (3), WORK (a temporary folder)."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mirror import HERE, Nginx, generated_site, run_once  # noqa: E402


def syscalls_per_page(cmd, pages):
    if not shutil.which("strace"):
        return "-"
    out = subprocess.run(["strace", "-f", "-c", "-e", "trace=openat,read,write,renameat2,rename"]
                         + cmd, capture_output=True, text=True).stderr
    counts = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[-1] in ("openat", "read", "write", "renameat2", "rename"):
            counts[parts[-1]] = int(parts[3] if len(parts) == 6 else parts[-2])
    return " ".join("%s %.1f" % (k, v / pages) for k, v in sorted(counts.items()))


def main():
    cli, sizes = os.path.abspath(sys.argv[1]), [int(n) for n in sys.argv[2:]]
    runs = int(os.environ.get("RUNS", "3"))
    work = os.environ.get("WORK") or tempfile.mkdtemp(prefix="qvconv-")
    print("| pages | files rewritten | wall s | CPU s | pages/s | links offline | syscalls/page |")
    print("|---|---|---|---|---|---|---|")
    for n in sizes:
        site = generated_site(work, n)
        mirror = os.path.join(work, "mirror-%d" % n)
        shutil.rmtree(mirror, ignore_errors=True)
        server = Nginx(site, work)
        try:
            subprocess.run([cli, "-q", "-o", mirror, "-p", os.path.join(mirror, "bench.qvp"),
                            "--set", "QV_THREADS=5", "--set", "QV_UPDLINKS=0",
                            "http://127.0.0.1:%d/index.html" % server.port], check=False)
        finally:
            server.stop()
        out = os.path.join(work, "out")
        results = []
        for _ in range(runs):
            shutil.rmtree(out, ignore_errors=True)
            shutil.copytree(mirror, out, symlinks=True)
            cmd = [cli, os.path.join(out, "bench.qvp"), "-CONV"]
            wall, cpu, _ = run_once(cmd + ["-q"])
            results.append((wall, cpu))
        shutil.rmtree(out, ignore_errors=True)
        shutil.copytree(mirror, out, symlinks=True)
        rewritten = 0
        for line in subprocess.run(cmd, capture_output=True, text=True).stdout.splitlines():
            if "files rewritten" in line:
                rewritten = int(line.split(", ")[-1].split()[0])
        check = subprocess.run([sys.executable, os.path.join(HERE, "check_links.py"), out, site],
                               capture_output=True, text=True).stdout.split("(")[-1].split(")")[0]
        shutil.rmtree(out, ignore_errors=True)
        shutil.copytree(mirror, out, symlinks=True)
        calls = syscalls_per_page(cmd, max(rewritten, 1))
        wall = statistics.median(r[0] for r in results)
        cpu = statistics.median(r[1] for r in results)
        print("| %d | %d | %.2f | %.2f | %.0f | %s | %s |"
              % (n, rewritten, wall, cpu, rewritten / wall, check, calls), flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Whole-download benchmark: generates a site of N pages, serves it on 127.0.0.1
with nginx (the ceiling) and with a server that adds 30 ms to every response,
and mirrors it with quarvel-cli and the peer tools at each connection count.
Prints one Markdown table row per case: the median of RUNS runs of wall time,
CPU time, peak memory and files saved.

Usage: mirror.py CLI N [N...]
Environment: RUNS (3), CONNS ("5 20"), TOOLS ("quarvel wget2 httrack"; also "wget2-k",
wget2 converting links),
SERVERS ("nginx delay"), WORK (a temporary folder)."""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    def __init__(self, site, work):
        self.port = free_port()
        conf = os.path.join(work, "nginx.conf")
        user = "user root;\n" if os.getuid() == 0 else ""
        with open(conf, "w") as f:
            f.write("%sworker_processes 4;\ndaemon off;\npid %s/nginx.pid;\n"
                    "error_log %s/nginx-error.log;\nevents { worker_connections 4096; }\n"
                    "http { access_log off; client_body_temp_path %s; proxy_temp_path %s;\n"
                    "  fastcgi_temp_path %s; uwsgi_temp_path %s; scgi_temp_path %s;\n"
                    "  keepalive_requests 100000; types { text/html html; text/css css;\n"
                    "  application/javascript js; image/gif gif; image/png png; image/jpeg jpg;\n"
                    "  image/svg+xml svg; font/woff woff; font/woff2 woff2; }\n"
                    "  server { listen 127.0.0.1:%d; root %s;\n"
                    "    location /go/ { rewrite ^/go/(.*)$ /$1 permanent; } } }\n"
                    % ((user,) + (work,) * 7 + (self.port, site)))
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", work],
                                     stderr=subprocess.DEVNULL)
        wait_for_port(self.port)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class DelayServer:
    def __init__(self, site, delay_ms=30):
        self.proc = subprocess.Popen([sys.executable,
                                      os.path.join(HERE, "..", "scripts", "serve_folder.py"),
                                      site, str(delay_ms)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def wait_for_port(port):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server on port %d did not start" % port)


def generated_site(work, n):
    """The generated site of n pages in work, made on first use: the plain one, or
    with SITE=web the one built like today's web (gen_web_site.py)."""
    kind = os.environ.get("SITE", "plain")
    generator = "gen_web_site.py" if kind == "web" else "gen_site.py"
    site = os.path.join(work, "site-%s-%d" % (kind, n))
    if not os.path.exists(os.path.join(site, "index.html")):
        subprocess.run([sys.executable, os.path.join(HERE, generator), str(n), site],
                       check=True)
    return site


def command(tool, cli, url, out, conns):
    if tool == "quarvel":
        return [cli, "-q", "-o", out, "-p", os.path.join(out, "bench.qvp"),
                "--set", "QV_THREADS=%d" % conns, "--set", "QV_LIM_FQ=0", url]
    if tool in ("wget2", "wget2-k"):
        return ["wget2", "-q", "-r", "-l", "inf", "-np", "--max-threads=%d" % conns,
                "-P", out, url] + (["-k"] if tool == "wget2-k" else [])
    if tool == "httrack":
        return ["httrack", url, "-O", out, "-c%d" % conns, "-%c1000", "-A1000000000",
                "--disable-security-limits", "-s0", "-q", "-Q", "-r9999"]
    raise ValueError(tool)


def saved_files(out):
    """Every file a tool saved of the site (query variants and redirect pages
    included), not its own bookkeeping (project, log, cache)."""
    count = 0
    for folder, dirs, files in os.walk(out):
        dirs[:] = [d for d in dirs if d not in ("hts-cache", "_QVReport")]
        count += sum(1 for f in files if not f.endswith((".qvp", ".log", ".qvp.bak")))
    return count


def run_once(cmd):
    start = time.monotonic()
    pid = os.posix_spawnp(cmd[0], cmd, os.environ)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def main():
    cli, sizes = os.path.abspath(sys.argv[1]), [int(n) for n in sys.argv[2:]]
    runs = int(os.environ.get("RUNS", "3"))
    conns_list = [int(c) for c in os.environ.get("CONNS", "5 20").split()]
    tools = os.environ.get("TOOLS", "quarvel wget2 httrack").split()
    servers = os.environ.get("SERVERS", "nginx delay").split()
    work = os.environ.get("WORK") or tempfile.mkdtemp(prefix="qvbench-")
    print("| server | pages | conns | tool | wall s | CPU s | CPU ms/file | peak MB | files "
          "| links offline |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for n in sizes:
        site = generated_site(work, n)
        for server_name in servers:
            server = Nginx(site, work) if server_name == "nginx" else DelayServer(site)
            url = "http://127.0.0.1:%d/index.html" % server.port
            try:
                for conns in conns_list:
                    # The tools take turns, so a slower spell of the machine
                    # falls on all of them alike.
                    results = {tool: [] for tool in tools}
                    for _ in range(runs):
                        for tool in tools:
                            out = os.path.join(work, "out-" + tool)
                            shutil.rmtree(out, ignore_errors=True)
                            os.makedirs(out)
                            wall, cpu, peak = run_once(command(tool, cli, url, out, conns))
                            results[tool].append((wall, cpu, peak, saved_files(out)))
                    for tool in tools:
                        out = os.path.join(work, "out-" + tool)
                        wall = statistics.median(r[0] for r in results[tool])
                        cpu = statistics.median(r[1] for r in results[tool])
                        peak = statistics.median(r[2] for r in results[tool])
                        files = statistics.median(r[3] for r in results[tool])
                        # The last run's copy: how many internal links work offline.
                        check = subprocess.run(
                            [sys.executable, os.path.join(HERE, "check_links.py"), "--origin",
                             url, out],
                            capture_output=True, text=True).stdout.split("(")[-1].split(")")[0]
                        print("| %s | %d | %d | %s | %.2f | %.2f | %.3f | %.0f | %d | %s |"
                              % (server_name, n, conns, tool, wall, cpu,
                                 1000.0 * cpu / max(files, 1), peak, files, check), flush=True)
            finally:
                server.stop()


if __name__ == "__main__":
    main()

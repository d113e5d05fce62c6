#!/usr/bin/python3
"""Opens the pages of a mirrored copy in headless Chromium with the network off
and counts the subresource loads that fail, page by page. Run by hand; needs
Debian's chromium (apt-get install chromium) and the Python standard library.

Usage:
  browser_check.py [options] MIRROR          every .html/.htm page under MIRROR
  browser_check.py [options] --modern CLI    downloads the site of
      tests/fixtures/modern/ with the quarvel-cli binary CLI (default settings,
      a temporary folder and home), stops the server, then checks that copy
Options:
  --scales 1,2     device scale factors to load every page at (1x and 2x
                   candidates of srcset and image-set); default 1,2
  --file-access    start Chromium with --allow-file-access-from-files, which
                   lifts its rule that a file: page may not fetch other file:
                   URLs for subtitles, fonts and manifests
  --json           print the summary as JSON (with every request of every page)
  --keep DIR       with --modern: download into DIR and keep it

Chromium runs with a fresh profile in a temporary folder, every host name
mapped to nothing, a proxy on the discard port of 127.0.0.1, and the network
emulated offline on every page; the DevTools protocol is spoken over
--remote-debugging-pipe. A failed load is counted as:
  missing     a file: URL with no file behind it (the copy's fault)
  type        a style sheet loaded from a file whose name gives another type
              (the browser does not apply it)
  blocked     a file: URL the browser refused by its file: rules (see --file-access)
  online      an http(s) address (a target without a local copy; expected to fail offline)
  other       anything else
The goal for a good copy: no missing, type or other failure. Exit status 1 when
there is one. Error lines of the browser's console are listed as well."""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE_TIMEOUT = 15.0  # seconds for one page to load
SETTLE = 0.5  # seconds to wait after the load event for late requests


class Chromium:
    """A headless Chromium driven over --remote-debugging-pipe."""

    def __init__(self, profile, scale, file_access):
        self.commands_r, self.commands_w = os.pipe()
        self.replies_r, self.replies_w = os.pipe()
        args = ["chromium", "--headless", "--remote-debugging-pipe", "--no-sandbox",
                "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
                "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-default-apps", "--disable-extensions",
                "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9",
                "--force-device-scale-factor=%s" % scale, "--window-size=1000,800",
                "about:blank"]
        if file_access:
            args.insert(1, "--allow-file-access-from-files")
        actions = [(os.POSIX_SPAWN_DUP2, self.commands_r, 3),
                   (os.POSIX_SPAWN_DUP2, self.replies_w, 4),
                   (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
        self.pid = os.posix_spawnp("chromium", args, os.environ, file_actions=actions)
        os.close(self.commands_r)
        os.close(self.replies_w)
        self.messages = queue.Queue()
        self.next_id = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        buffer = b""
        while True:
            data = os.read(self.replies_r, 65536)
            if not data:
                self.messages.put(None)
                return
            buffer += data
            while b"\0" in buffer:
                message, buffer = buffer.split(b"\0", 1)
                self.messages.put(json.loads(message))

    def send(self, method, params=None, session=None, timeout=10.0):
        """Sends a command; returns its result and the events that came before it."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.commands_w, json.dumps(message).encode() + b"\0")
        events, deadline = [], time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                m = self.messages.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            if m is None:
                raise RuntimeError("chromium closed its pipe")
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m.get("result", {}), events
            events.append(m)
        raise RuntimeError("%s: no answer in %.0f s" % (method, timeout))

    def events_until(self, done, timeout):
        """Events until done(event) is true or the time is up, then for SETTLE more."""
        events, deadline, settle_end = [], time.monotonic() + timeout, None
        while True:
            end = settle_end if settle_end is not None else deadline
            left = end - time.monotonic()
            if left <= 0:
                return events, settle_end is not None
            try:
                m = self.messages.get(timeout=left)
            except queue.Empty:
                continue
            if m is None:
                return events, False
            events.append(m)
            if settle_end is None and done(m):
                settle_end = time.monotonic() + SETTLE

    def close(self):
        try:
            os.write(self.commands_w, json.dumps({"id": 0, "method": "Browser.close"}).encode()
                     + b"\0")
        except OSError:
            pass
        for _ in range(50):  # up to five seconds, then kill our own process
            if os.waitpid(self.pid, os.WNOHANG)[0] == self.pid:
                break
            time.sleep(0.1)
        else:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        os.close(self.commands_w)
        self.reader.join(timeout=5)
        os.close(self.replies_r)


def check_page(browser, path):
    """Loads one page; returns its failed loads as (kind, url, reason) and the load count."""
    target, _ = browser.send("Target.createTarget", {"url": "about:blank"})
    attached, _ = browser.send("Target.attachToTarget",
                               {"targetId": target["targetId"], "flatten": True})
    session = attached["sessionId"]
    events = []
    for method, params in (("Network.enable", {}), ("Page.enable", {}), ("Log.enable", {}),
                           ("Network.emulateNetworkConditions",
                            {"offline": True, "latency": 0, "downloadThroughput": -1,
                             "uploadThroughput": -1})):
        events += browser.send(method, params, session)[1]
    url = "file://" + quote(os.fsencode(os.path.abspath(path)))  # names need not be UTF-8
    events += browser.send("Page.navigate", {"url": url}, session)[1]
    more, loaded = browser.events_until(
        lambda m: m.get("method") == "Page.loadEventFired" and m.get("sessionId") == session,
        PAGE_TIMEOUT)
    events += more
    urls, failures, console = {}, [], []
    for m in events:
        if m.get("sessionId") != session:
            continue
        p = m.get("params", {})
        if m.get("method") == "Network.requestWillBeSent":
            urls[p["requestId"]] = (p["request"]["url"], p.get("type", ""))
        elif m.get("method") == "Log.entryAdded" and p["entry"].get("level") == "error":
            console.append(p["entry"].get("text", ""))
        elif m.get("method") == "Network.responseReceived" and p.get("type") == "Stylesheet" \
                and p["response"].get("mimeType") != "text/css":
            # loaded, but a browser applies no style sheet of another type
            failures.append(("type", p["response"]["url"],
                             "Stylesheet of type " + p["response"].get("mimeType", "")))
        elif m.get("method") == "Network.loadingFailed":
            failed_url, kind_of = urls.get(p["requestId"], ("?", ""))
            if failed_url == url or p.get("canceled"):
                continue  # the page itself; or a load the page dropped on its own
            reason = p.get("errorText", "") + (" " + p["blockedReason"] if p.get("blockedReason")
                                              else "")
            if p.get("corsErrorStatus"):
                reason += " cors:" + p["corsErrorStatus"].get("corsError", "")
            if failed_url.startswith(("http:", "https:")):
                kind = "online"
            elif failed_url.startswith("file:") and "FILE_NOT_FOUND" in reason:
                kind = "missing"
            elif failed_url.startswith("file:"):
                kind = "blocked"
            else:
                kind = "other"
            failures.append((kind, failed_url, "%s %s" % (kind_of, reason.strip())))
    if not loaded:
        failures.append(("other", url, "no load event in %.0f s" % PAGE_TIMEOUT))
    browser.send("Target.closeTarget", {"targetId": target["targetId"]})
    return failures, sorted(u for u, _ in urls.values() if u != url and not u.startswith("data:")), console


def pages_of(mirror):
    found = []
    for folder, dirs, files in os.walk(mirror):
        dirs[:] = sorted(d for d in dirs if not d.startswith(("hts-", "_QV")))
        found += [os.path.join(folder, f) for f in sorted(files)
                  if f.lower().endswith((".html", ".htm"))]
    return found


def download_modern(cli, work):
    """Mirrors the fixture site with quarvel-cli into work/copy; the server is stopped after."""
    servers = subprocess.Popen(["/usr/bin/python3",
                                os.path.join(HERE, "..", "tests", "fixtures", "servers.py")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        port = json.loads(servers.stdout.readline())["modern"]
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "config"), exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        copy = os.path.join(work, "copy")
        subprocess.run([cli, "-q", "-o", copy, "-p", os.path.join(work, "modern.qvp"),
                        "http://127.0.0.1:%d/index.html" % port], env=env, timeout=120)
    finally:
        servers.stdin.close()
        servers.wait(timeout=10)
    return copy


def main(argv):
    options = {"--scales": "1,2", "--modern": None, "--keep": None}
    flags, args = set(), []
    it = iter(argv)
    for a in it:
        if a in options:
            options[a] = next(it, None)
        elif a in ("--file-access", "--json"):
            flags.add(a)
        else:
            args.append(a)
    if not args and not options["--modern"]:
        print(__doc__, file=sys.stderr)
        return 2
    if not shutil.which("chromium"):
        print("chromium is not installed (apt-get install chromium)", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="qvbrowser-")
    try:
        if options["--modern"]:
            target = options["--keep"] or work
            os.makedirs(target, exist_ok=True)
            mirror = download_modern(os.path.abspath(options["--modern"]), target)
        else:
            mirror = args[0]
        pages = pages_of(mirror)
        summary = {"mirror": mirror, "pages": len(pages), "loads": 0,
                   "failed": {"missing": 0, "type": 0, "blocked": 0, "online": 0, "other": 0},
                   "failures": [], "console_errors": [], "requests": {}}
        for scale in options["--scales"].split(","):
            profile = tempfile.mkdtemp(dir=work, prefix="profile-")
            browser = Chromium(profile, scale, "--file-access" in flags)
            try:
                for page in pages:
                    failures, loads, console = check_page(browser, page)
                    summary["loads"] += len(loads)
                    summary["requests"].setdefault(os.path.relpath(page, mirror), []).extend(
                        "%sx %s" % (scale, u) for u in loads)
                    summary["console_errors"] += [{"scale": scale,
                                                   "page": os.path.relpath(page, mirror),
                                                   "text": text} for text in console]
                    for kind, url, reason in failures:
                        summary["failed"][kind] += 1
                        summary["failures"].append({"scale": scale, "kind": kind,
                                                    "page": os.path.relpath(page, mirror),
                                                    "url": url, "reason": reason})
            finally:
                browser.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if "--json" in flags:
        json.dump(summary, sys.stdout, indent=1)
        print()
    else:
        f = summary["failed"]
        print("%d pages at scale %s: %d requests, failed: %d missing, %d type, %d blocked, "
              "%d online, %d other; %d console errors"
              % (summary["pages"], options["--scales"], summary["loads"], f["missing"], f["type"],
                 f["blocked"], f["online"], f["other"], len(summary["console_errors"])))
        for item in summary["failures"]:
            print("  %sx %-7s %s: %s (%s)" % (item["scale"], item["kind"], item["page"],
                                             item["url"], item["reason"]))
        for item in summary["console_errors"]:
            print("  %sx console %s: %s" % (item["scale"], item["page"], item["text"][:200]))
    f = summary["failed"]
    return 1 if f["missing"] or f["type"] or f["other"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

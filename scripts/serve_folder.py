#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 at a free port, optionally adding a delay before
every response (a real site's latency). Prints the port, then serves until its
standard input closes. Usage: serve_folder.py DIR [DELAY_MS]"""
import functools
import http.server
import sys
import threading
import time


def main():
    folder = sys.argv[1]
    delay = int(sys.argv[2]) / 1000.0 if len(sys.argv) > 2 else 0.0

    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body go out in two writes; with Nagle on, every body would
        # wait for the client's delayed ACK (40 ms), which real servers avoid.
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def send_head(self):
            if delay:
                time.sleep(delay)
            # /go/PATH moves permanently to /PATH (the benchmark sites' redirects).
            if self.path.startswith("/go/"):
                self.send_response(301)
                self.send_header("Location", self.path[3:])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return None
            return super().send_head()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(Handler, directory=folder))
    server.daemon_threads = True
    server.request_queue_size = 128
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()

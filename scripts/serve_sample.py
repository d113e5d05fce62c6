#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 at a free port; prints the port, then serves
until stdin closes or the process is terminated."""
import functools
import http.server
import sys
import threading


def main():
    folder = sys.argv[1]
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # the caller closes our stdin (or ends) to stop the server
    server.shutdown()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""An HTTP proxy on 127.0.0.1 that lets nothing through, for the tests that start the program: pointed at by
https_proxy, it takes the update check the page makes at each load, which would otherwise go to the release
address on the internet. Every request is answered 403 and its request line noted.

usage: refusing_proxy.py LOG    prints its port on its first line, then appends each request line to LOG
"""
import socketserver
import sys
import threading


class _Refuse(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline(65536).decode("latin-1").rstrip("\r\n")
        while self.rfile.readline(65536) not in (b"\r\n", b"\n", b""):
            pass
        self.server.note(line)
        self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


class RefusingProxy(socketserver.ThreadingTCPServer):
    """Serves on a thread of its own from construction until close(); `requests` holds the request lines seen."""

    daemon_threads = True

    def __init__(self, on_request=None):
        super().__init__(("127.0.0.1", 0), _Refuse)
        self.url = "http://127.0.0.1:%d" % self.server_address[1]
        self._lock = threading.Lock()
        self._requests = []
        self._on_request = on_request
        self._thread = threading.Thread(target=self.serve_forever, daemon=True)
        self._thread.start()

    def note(self, line):
        with self._lock:
            self._requests.append(line)
            if self._on_request:
                self._on_request(line)

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    def close(self):
        self.shutdown()
        self._thread.join()
        self.server_close()


def main():
    with open(sys.argv[1], "a") as log:
        def write(line):
            log.write(line + "\n")
            log.flush()
        proxy = RefusingProxy(write)
        print(proxy.server_address[1], flush=True)
        threading.Event().wait()  # until killed


if __name__ == "__main__":
    main()

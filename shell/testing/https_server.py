#!/usr/bin/python3
"""Serves a directory over HTTPS on 127.0.0.1 at a free port, which it prints on its first line.

usage: https_server.py <directory> <cert.pem> <key.pem>

/trickle/<path> serves <path> as well, but one byte every 0.2 s: a server slow enough to pass any low-speed
limit, too slow to finish.
"""
import functools
import http.server
import os
import ssl
import sys
import time


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if not self.path.startswith('/trickle/'):
            return super().do_GET()
        path = os.path.join(self.directory, self.path[len('/trickle/'):])
        try:
            with open(path, 'rb') as f:
                body = f.read()
        except OSError:
            return self.send_error(404)
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        try:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(0.2)
        except (OSError, ssl.SSLError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    directory, cert, key = sys.argv[1:4]
    server = Server(('127.0.0.1', 0), functools.partial(Quiet, directory=directory))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()

"""HTTPS server on 127.0.0.1 for the cloud client tests, with a throw-away certificate authority.

Usage: https_server.py DIR. Makes DIR/ca.pem (the authority to trust) and a certificate for 127.0.0.1 signed
by it, prints "port N" once it listens, and serves until killed or its standard input closes. Every request is appended to
DIR/requests.jsonl as {"method", "path", "headers": [[name, value]...], "body_hex", "peer_port"}.

What a request gets is chosen by the first segment of its path; the rest of the path is free:
  /reply/STATUS/HEX/...  STATUS with the body HEX (hex digits; "-" for an empty body)
  /pcm/N/...             200 with N bytes, byte i being (i * 7 + 3) % 256
  /cut/STATUS/...        STATUS, a head announcing 100 bytes, then 10 bytes and the connection closed
  /endless/STATUS/...    STATUS, a head announcing a terabyte, then bytes until the client goes away
  /hang/...              no answer; {"event": "closed", "path"} is appended once the client goes away
  /hang-first/STATUS/HEX/...  the first request of that path as /hang, every later one as /reply
"""

import http.server
import json
import os
import select
import ssl
import subprocess
import sys
import threading


def make_certificates(d):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "2",
        "-subj", "/CN=zt throw-away test CA")
    run("req", *ec, "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr", "-subj", "/CN=127.0.0.1")
    with open(f"{d}/server.ext", "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
        "-CAcreateserial", "-out", f"{d}/server.pem", "-days", "2", "-extfile", f"{d}/server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body go out as separate writes; with Nagle on, the body would wait for a delayed ACK.
    disable_nagle_algorithm = True
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self, entry):
        with self.log_lock, open(self.server.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record({"method": self.command, "path": self.path, "headers": list(self.headers.items()),
                     "body_hex": body.hex(), "peer_port": self.client_address[1]})
        parts = self.path.split("?")[0].split("/")
        kind = parts[1] if len(parts) > 1 else ""
        if kind == "reply":
            self.answer(int(parts[2]), b"" if parts[3] == "-" else bytes.fromhex(parts[3]))
        elif kind == "pcm":
            self.answer(200, bytes((i * 7 + 3) % 256 for i in range(int(parts[2]))))
        elif kind == "cut":
            self.send_response(int(parts[2]))
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif kind == "endless":
            self.send_response(int(parts[2]))
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            block = b"x" * (1 << 16)
            try:
                while True:
                    self.wfile.write(block)
            except (ssl.SSLError, OSError):
                pass
            self.close_connection = True
        elif kind == "hang-first" and self.server.first_of(self.path) is False:
            self.answer(int(parts[2]), b"" if parts[3] == "-" else bytes.fromhex(parts[3]))
        elif kind in ("hang", "hang-first"):
            self.wait_for_close()
            self.record({"event": "closed", "path": self.path})
            self.close_connection = True
        else:
            self.answer(404, b"no such case")

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def wait_for_close(self):
        sock = self.connection
        while True:
            select.select([sock], [], [], 1.0)
            try:
                if sock.recv(1) == b"":
                    return
            except ssl.SSLWantReadError:
                continue
            except (ssl.SSLError, OSError):
                return


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    seen_paths = set()
    seen_lock = threading.Lock()

    def first_of(self, path):
        with self.seen_lock:
            first = path not in self.seen_paths
            self.seen_paths.add(path)
            return first

    def handle_error(self, request, client_address):
        pass


def main():
    d = sys.argv[1]
    make_certificates(d)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{d}/server.pem", f"{d}/server.key")
    server = Server(("127.0.0.1", 0), Handler)
    server.log_path = os.path.join(d, "requests.jsonl")
    server.socket = context.wrap_socket(server.socket, server_side=True)
    # The test holds the other end of standard input: when it goes, even killed, so does the server.
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), os._exit(0)), daemon=True).start()
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

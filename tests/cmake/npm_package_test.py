"""The build's pinned npm packages (cmake/npm-package.cmake), fetched by a small project of their own: the tarball
comes through the machine's npm as its configuration says (here, a registry on loopback), is checked against its
pin before anything is unpacked, and is unpacked once when two configures wait for each other. A download cache
that cannot be made says what to set.

Usage: npm_package_test.py CMAKE. Needs npm on PATH, as the build does.
"""
import base64
import fcntl
import hashlib
import http.server
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

CMAKE = "cmake"
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "npm-package")
MODULE = os.path.realpath(os.path.join(HERE, "..", "..", "cmake", "npm-package.cmake"))
NAME, VERSION = "zt-fixture", "1.0.0"


def package_tarball(text):
    files = {"package/package.json": json.dumps({"name": NAME, "version": VERSION}).encode(),
             "package/hello.txt": text.encode()}
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        for path, data in files.items():
            info = tarfile.TarInfo(path)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


class Registry:
    """An npm registry on loopback that serves one package version with the given tarball."""

    def __init__(self, tarball):
        registry = self
        self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                registry.requests.append(self.path)
                if self.path == f"/{NAME}":
                    body, kind = json.dumps(registry.packument()).encode(), "application/json"
                elif self.path == registry.tarball_path:
                    body, kind = tarball, "application/octet-stream"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.tarball = tarball
        self.tarball_path = f"/{NAME}/-/{NAME}-{VERSION}.tgz"
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def packument(self):
        integrity = "sha512-" + base64.b64encode(hashlib.sha512(self.tarball).digest()).decode()
        dist = {"tarball": self.url.rstrip("/") + self.tarball_path, "integrity": integrity}
        return {"name": NAME, "dist-tags": {"latest": VERSION},
                "versions": {VERSION: {"name": NAME, "version": VERSION, "dist": dist}}}

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class NpmPackageTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="zt-npm-package-")
        self.addCleanup(shutil.rmtree, self.top)
        self.use_dir("test")

    def use_dir(self, name):
        self.dir = os.path.join(self.top, name)
        self.tools = os.path.join(self.dir, "tools")
        self.downloads = os.path.join(self.dir, "cache", "zorvik-translator")
        self.unpacked = os.path.join(self.tools, f"{NAME}-{VERSION}", "package")

    def configure(self, registry_url, sha512, build="build", trace_lock=False, home=None):
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(self.dir, "cache"), npm_config_registry=registry_url,
                   npm_config_cache=os.path.join(self.dir, "npm-cache"), npm_config_fetch_retries="0",
                   npm_config_noproxy="127.0.0.1")
        if home is not None:
            env["HOME"] = home
            del env["XDG_CACHE_HOME"]
        command = [CMAKE, "-S", FIXTURE, "-B", os.path.join(self.dir, build), f"-DZT_TOOLS_DIR={self.tools}",
                   f"-DZT_TEST_NAME={NAME}", f"-DZT_TEST_VERSION={VERSION}", f"-DZT_TEST_SHA512={sha512}"]
        if trace_lock:
            command += ["--trace-expand", f"--trace-source={MODULE}"]
        process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def run_configure(self, registry_url, sha512, home=None):
        process = self.configure(registry_url, sha512, home=home)
        out, err = process.communicate(timeout=240)
        return process.returncode, out + err

    def leftovers(self):
        return [f for f in os.listdir(self.downloads) if f.endswith(".part")] if os.path.isdir(self.downloads) else []

    def test_fetches_through_the_npm_configuration_and_unpacks_only_the_pinned_tarball(self):
        served = package_tarball("hello")
        for name, pin, fetched in [("pinned", hashlib.sha512(served).hexdigest(), True),
                                   ("another", hashlib.sha512(package_tarball("other")).hexdigest(), False)]:
            with self.subTest(name):
                self.use_dir(name)
                registry = Registry(served)
                try:
                    code, output = self.run_configure(registry.url, pin)
                finally:
                    registry.close()
                self.assertIn(registry.tarball_path, registry.requests, output)
                self.assertEqual(self.leftovers(), [], output)
                if fetched:
                    self.assertEqual(code, 0, output)
                    with open(os.path.join(self.unpacked, "hello.txt")) as f:
                        self.assertEqual(f.read(), "hello")
                    self.assertTrue(os.path.isfile(os.path.join(self.downloads, f"{NAME}-{VERSION}.tgz")))
                else:
                    self.assertNotEqual(code, 0, output)
                    self.assertIn("does not have the pinned SHA-512", output)
                    self.assertFalse(os.path.exists(os.path.dirname(self.unpacked)), output)
                    self.assertEqual(os.listdir(self.downloads), [], output)

    def test_an_unreachable_registry_says_what_to_configure_with_npms_own_error(self):
        # Bound but not listening: every connection is refused.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        self.addCleanup(closed.close)
        code, output = self.run_configure(f"http://127.0.0.1:{closed.getsockname()[1]}/", "0" * 128)
        self.assertNotEqual(code, 0, output)
        # CMake wraps the message; npm's own lines begin "npm ERR!" (npm 9) or "npm error" (npm 11).
        words = " ".join(output.split())
        for said in [f"Could not fetch {NAME}@{VERSION}", "code ECONNREFUSED", "npm config set registry",
                     "npm config set https-proxy", "npm config set cafile"]:
            self.assertIn(said, words)
        self.assertEqual(self.leftovers(), [], output)

    def test_a_home_that_cannot_be_written_says_what_to_set(self):
        # A file in HOME's place: no folder can be made in it, whoever runs the test.
        home = os.path.join(self.dir, "home")
        os.makedirs(self.dir)
        with open(home, "w"):
            pass
        code, output = self.run_configure("http://127.0.0.1:9/", "0" * 128, home=home)
        self.assertNotEqual(code, 0, output)
        words = " ".join(output.split())
        for said in [f"folder {home}/.cache/zorvik-translator",
                     "set XDG_CACHE_HOME to a writable folder, and npm_config_cache to another for npm's own cache"]:
            self.assertIn(said, words)
        self.assertNotIn("file problem", words)

    def test_configures_that_wait_for_each_other_unpack_once(self):
        tarball = package_tarball("hello")
        os.makedirs(self.downloads)
        with open(os.path.join(self.downloads, f"{NAME}-{VERSION}.tgz"), "wb") as f:
            f.write(tarball)
        os.makedirs(self.tools)
        # Both find nothing unpacked and then wait for the lock, which this test holds until they do.
        with open(os.path.join(self.tools, ".lock"), "w") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX)
            sha512 = hashlib.sha512(tarball).hexdigest()
            configures = [self.configure("http://127.0.0.1:9/", sha512, build=f"build-{i}", trace_lock=True)
                          for i in range(2)]
            waiting = [threading.Event() for _ in configures]
            stderr_lines = [[] for _ in configures]

            def read_trace(process, event, lines):
                for line in process.stderr:
                    lines.append(line)
                    if "file(LOCK " in line:
                        event.set()
                event.set()

            readers = [threading.Thread(target=read_trace, args=(p, e, lines), daemon=True)
                       for p, e, lines in zip(configures, waiting, stderr_lines)]
            for reader in readers:
                reader.start()
            for event in waiting:
                self.assertTrue(event.wait(timeout=120), "a configure never reached the lock")
            fcntl.lockf(lock, fcntl.LOCK_UN)
        outputs = []
        for process, reader, lines in zip(configures, readers, stderr_lines):
            out = process.stdout.read()
            process.wait(timeout=120)
            reader.join()
            process.stdout.close()
            process.stderr.close()
            outputs.append(out + "".join(line for line in lines if "npm-package.cmake(" not in line))
            self.assertEqual(process.returncode, 0, outputs[-1])
        unpacked = sum(out.count(f"Unpacking {NAME}@{VERSION}") for out in outputs)
        self.assertEqual(unpacked, 1, "\n".join(outputs))
        self.assertTrue(os.path.isfile(os.path.join(self.unpacked, "hello.txt")))


if __name__ == "__main__":
    CMAKE = sys.argv.pop(1)
    unittest.main()

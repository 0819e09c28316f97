"""kelmora-serve as its clients meet it: every route and error, the answers against
kelmora-lookup --format jsonl on the same numbers, slow and broken clients beside good ones,
the connection limit, and SIGTERM with a request in flight.

Usage: serve_test.py KELMORA_SERVE KELMORA_LOOKUP
Only the standard library of Debian's python3."""

import http.client
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SERVE = LOOKUP = None


class Service:
    """One kelmora-serve on a free loopback port."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(
            [SERVE, "--listen", "127.0.0.1:0", "--threads", "2", *args],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        line = self.proc.stderr.readline()
        match = re.search(r"listening on http://127\.0\.0\.1:(\d+)", line)
        if not match:
            self.proc.kill()
            raise RuntimeError("no address logged: " + line)
        self.port = int(match.group(1))
        self.log = []
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def _drain(self):
        for line in self.proc.stderr:
            self.log.append(line)

    def connect(self, timeout=10):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None):
        conn = self.connect()
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def raw(self, data, timeout=10):
        """Sends bytes as they are; returns what comes back until the service closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            out = b""
            while True:
                try:
                    got = s.recv(65536)
                except ConnectionResetError:
                    break
                if not got:
                    break
                out += got
            return out

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=30)
        self.reader.join(timeout=5)
        self.proc.stderr.close()
        return code


def cli_answers(lines_bytes):
    """kelmora-lookup --format jsonl on the bytes as its input, read as UTF-8 as the service
    reads a text body: one dict per record."""
    run = subprocess.run([LOOKUP, "--format", "jsonl", "--no-progress", "--encoding", "utf-8"],
                         input=lines_bytes, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # 1: a record it warned about (not UTF-8, too long) is still answered.
    if run.returncode not in (0, 1):
        raise RuntimeError("kelmora-lookup failed: " + run.stderr.decode())
    out = run.stdout
    return [json.loads(line) for line in out.decode("utf-8").splitlines()]


# One of every kind the lookup tells apart, and texts it refuses.
KINDS = [
    "13800138000",            # mobile, found
    "+86 138-0013-8000",      # mobile, written with the country code
    "１３８００１３８０００",  # full-width digits
    "19999999999",            # a well-formed mobile the data may not hold
    "010-12345678",           # landline
    "0755 1234 5678 转 8001",  # landline with an extension
    "4008123123",             # 400
    "8008101234",             # 800
    "110",                    # emergency
    "10086",                  # carrier service
    "12345",                  # public service
    "95588",                  # enterprise service
    "10690000123456",         # SMS port
    "+852 2123 4567",         # abroad
    "+999 1234",              # no such country code
    "12",                     # no kind begins so
    "hello",                  # not a number
    "",                       # nothing
]


def lookup_many(numbers):
    data = "".join(n + "\n" for n in numbers).encode("utf-8")
    return cli_answers(data)


class ApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--max-body", "100000")

    @classmethod
    def tearDownClass(cls):
        code = cls.service.stop()
        if code != 0:
            raise AssertionError("kelmora-serve exited with %d" % code)

    def test_get_answers_every_kind_as_the_cli_does(self):
        expected = lookup_many(KINDS)
        for number, want in zip(KINDS, expected):
            with self.subTest(number=number):
                query = "/v1/lookup?number=" + "".join(
                    "%%%02X" % b for b in number.encode("utf-8"))
                status, headers, body = self.service.request("GET", query)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], "application/json")
                self.assertEqual(json.loads(body), want)
                # Same names in the same order, as the CLI writes them.
                self.assertEqual(list(json.loads(body)), list(want))

    def test_query_is_form_encoded(self):
        # + is a space as browsers and the URL classes of Java, Go, PHP and JS send it.
        status, _, body = self.service.request(
            "GET", "/v1/lookup?x=1&number=%2B86+138+0013+8000&y")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["input"], "+86 138 0013 8000")
        self.assertEqual(json.loads(body)["number"], "13800138000")

    def test_post_json_array_answers_in_order(self):
        status, headers, body = self.service.request(
            "POST", "/v1/lookup", json.dumps(KINDS).encode("utf-8"),
            {"Content-Type": "application/json; charset=utf-8"})
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(json.loads(body), lookup_many(KINDS))
        status, _, body = self.service.request(
            "POST", "/v1/lookup", b"[]", {"Content-Type": "application/json"})
        self.assertEqual((status, json.loads(body)), (200, []))

    def test_post_text_streams_ndjson(self):
        data = "\r\n".join(KINDS).encode("utf-8")  # CR LF line ends, the last without one
        status, headers, body = self.service.request(
            "POST", "/v1/lookup", data, {"Content-Type": "text/plain"})
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/x-ndjson")
        self.assertEqual(headers.get("Transfer-Encoding"), "chunked")
        got = [json.loads(line) for line in body.decode("utf-8").splitlines()]
        self.assertEqual(got, cli_answers(data))

    def test_other_routes(self):
        status, _, body = self.service.request("GET", "/v1/version")
        self.assertEqual(status, 200)
        version = json.loads(body)
        cli_version = subprocess.run([LOOKUP, "--version"], stdout=subprocess.PIPE,
                                     text=True, check=True).stdout.splitlines()[0].split()[-1]
        self.assertEqual(version["version"], cli_version)
        self.assertRegex(version["data_date"], r"^\d{4}-\d\d-\d\d$")
        self.assertEqual(self.service.request("GET", "/healthz")[:1], (200,))
        self.assertEqual(json.loads(self.service.request("GET", "/healthz")[2]), {"status": "ok"})
        status, _, body = self.service.request("GET", "/openapi.json")
        self.assertEqual(status, 200)
        doc = json.loads(body)
        self.assertTrue(doc["openapi"].startswith("3."))
        self.assertEqual(sorted(doc["paths"]), sorted(
            ["/v1/lookup", "/v1/version", "/healthz", "/metrics", "/openapi.json"]))
        # The schema names the fields the answers have.
        answer = json.loads(self.service.request("GET", "/v1/lookup?number=110")[2])
        self.assertEqual(doc["components"]["schemas"]["Answer"]["required"], list(answer))

    def test_metrics_count_requests_numbers_and_latency(self):
        def metrics():
            status, headers, body = self.service.request("GET", "/metrics")
            self.assertEqual(status, 200)
            self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"))
            values = {}
            for line in body.decode().splitlines():
                if line and not line.startswith("#"):
                    name, value = line.rsplit(" ", 1)
                    values[name] = float(value)
            return values
        before = metrics()
        self.service.request("GET", "/v1/lookup?number=13800138000")
        self.service.request("GET", "/nowhere")
        self.service.request("POST", "/v1/lookup", b'["110","x"]',
                             {"Content-Type": "application/json"})
        after = metrics()

        def grew(name):
            return after.get(name, 0) - before.get(name, 0)
        self.assertEqual(grew('kelmora_http_requests_total{route="/v1/lookup",status="200"}'), 2)
        self.assertEqual(grew('kelmora_http_requests_total{route="other",status="404"}'), 1)
        self.assertEqual(grew('kelmora_numbers_total{status="found",kind="mobile"}'), 1)
        self.assertEqual(grew('kelmora_numbers_total{status="found",kind="emergency"}'), 1)
        self.assertEqual(grew('kelmora_numbers_total{status="invalid",kind="none"}'), 1)
        # The histogram saw these requests (and the /metrics before them), its buckets rising.
        self.assertGreaterEqual(grew("kelmora_http_request_duration_seconds_count"), 4)
        buckets = [v for k, v in after.items() if k.startswith(
            "kelmora_http_request_duration_seconds_bucket")]
        self.assertEqual(buckets, sorted(buckets))

    def test_errors(self):
        json_type = {"Content-Type": "application/json"}
        cases = [
            # method, path, body, headers, status, words the error must hold
            ("GET", "/v1/lookup", None, {}, 400, "no number"),
            ("GET", "/v1/lookup?number=1&number=2", None, {}, 400, "more than once"),
            ("GET", "/v1/lookup?number=%G1", None, {}, 400, "% not followed"),
            ("GET", "/v1/lookup?number=%FF", None, {}, 400, "not UTF-8"),
            ("POST", "/v1/lookup", b'["13800138000", "1', json_type, 400, "cut short"),
            ("POST", "/v1/lookup", b'["13800138000",', json_type, 400, "cut short"),
            ("POST", "/v1/lookup", b'["1",, "2"]', json_type, 400, "not valid JSON"),
            ("POST", "/v1/lookup", b'{"number": "1"}', json_type, 400, "an object, not a JSON array"),
            ("POST", "/v1/lookup", b'"13800138000"', json_type, 400, "a string, not a JSON array"),
            ("POST", "/v1/lookup", b'["1", "2", 3]', json_type, 400, "item 2 (from 0) is a number"),
            ("POST", "/v1/lookup", b'["1", null]', json_type, 400, "item 1 (from 0) is null"),
            ("POST", "/v1/lookup", b'["1", ["2"]]', json_type, 400, "item 1 (from 0) is an array"),
            ("POST", "/v1/lookup", b'["\xff\xfe"]', json_type, 400, "not UTF-8"),
            ("POST", "/v1/lookup", b"", json_type, 400, "empty"),
            ("POST", "/v1/lookup", b"[]", {"Content-Type": "text/csv"}, 415, "Content-Type"),
            ("POST", "/v1/lookup", b"[]", {}, 415, "Content-Type"),
            ("GET", "/", None, {}, 404, "no such path"),
            ("GET", "/v1/lookup/", None, {}, 404, "no such path"),
            ("GET", "/../etc/passwd", None, {}, 404, "no such path"),
            ("PUT", "/v1/lookup", b"[]", json_type, 405, "GET, POST"),
            ("DELETE", "/healthz", None, {}, 405, "GET"),
            ("POST", "/metrics", b"", {}, 405, "GET"),
            ("GET", "/v1/lookup?number=1", None, {"X-Big": "x" * 20000}, 431, "16384 bytes"),
            ("POST", "/v1/lookup", b"[" + b'"1",' * 30000 + b'"1"]', json_type, 413,
             "over 100000 bytes"),
        ]
        for method, path, body, headers, status, words in cases:
            with self.subTest(method=method, path=path, body=(body or b"")[:40]):
                try:
                    got, got_headers, got_body = self.service.request(method, path, body, headers)
                except (BrokenPipeError, ConnectionResetError):
                    self.fail("connection broken instead of an answer")
                self.assertEqual(got, status, got_body)
                self.assertEqual(got_headers["Content-Type"], "application/json")
                self.assertIn(words, json.loads(got_body)["error"])
                if status == 405:
                    self.assertEqual(got_headers["Allow"], words)

    def test_oversized_length_is_refused_before_the_body(self):
        # Only the header is sent: the 413 must come without the body, and nothing is read.
        reply = self.service.raw(b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\n"
                                 b"Content-Type: application/json\r\n"
                                 b"Content-Length: 1000000000000\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply[:100])
        self.assertIn(b'"error"', reply)

    def test_malformed_http_gets_400_and_the_connection_ends(self):
        cases = [
            b"HELLO\r\n\r\n",
            b"GET /healthz HTTP/9.9\r\n\r\n",
            b"GET /healthz HTTP/1.1\r\nContent-Length: x\r\n\r\n",
            b"POST /v1/lookup HTTP/1.1\r\nContent-Type: text/plain\r\n"
            b"Transfer-Encoding: chunked\r\n\r\nZZ\r\n",
            b"\x00\x01\x02\x03\r\n\r\n",
        ]
        for data in cases:
            with self.subTest(data=data[:30]):
                reply = self.service.raw(data)
                # A broken chunk after the answer's header has gone out can only end the
                # connection; everything else gets a 400 that says why.
                if b"ZZ" in data:
                    self.assertTrue(reply == b"" or reply.startswith(b"HTTP/1.1 200"), reply)
                else:
                    self.assertTrue(reply.startswith(b"HTTP/1.1 400 "), reply[:80])
        self.assertEqual(self.service.request("GET", "/healthz")[0], 200)

    def test_keep_alive_and_pipelining(self):
        data = (b"GET /v1/lookup?number=110 HTTP/1.1\r\nHost: x\r\n\r\n"
                b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                b"Content-Length: 7\r\n\r\n[\"120\"]"
                b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        reply = self.service.raw(data)
        self.assertEqual(reply.count(b"HTTP/1.1 200 OK"), 3, reply)
        self.assertIn(b'"input":"110"', reply)
        self.assertIn(b'"input":"120"', reply)


class DifferentialTest(unittest.TestCase):
    """100,000 numbers posted give what kelmora-lookup gives for them."""

    @classmethod
    def setUpClass(cls):
        rng = random.Random(34)
        prefixes = ["13", "14", "15", "16", "17", "18", "19", "10", "11", "12"]
        numbers = []
        for i in range(100_000):
            pick = i % 10
            if pick < 6:
                numbers.append(rng.choice(prefixes) + "%09d" % rng.randrange(10**9))
            elif pick == 6:
                numbers.append("0%d-%d" % (rng.randrange(10, 1000), rng.randrange(10**7, 10**8)))
            elif pick == 7:
                numbers.append(rng.choice(KINDS))
            elif pick == 8:
                numbers.append("+86 1%d %04d %04d" % (rng.randrange(30, 100),
                                                    rng.randrange(10**4), rng.randrange(10**4)))
            else:
                numbers.append("".join(rng.choice("0123456789 -+#x转") for _ in range(
                    rng.randrange(0, 16))))
        cls.numbers = numbers
        cls.expected = lookup_many(numbers)
        cls.service = Service()

    @classmethod
    def tearDownClass(cls):
        assert cls.service.stop() == 0

    def test_json_array(self):
        status, _, body = self.service.request(
            "POST", "/v1/lookup", json.dumps(self.numbers).encode("utf-8"),
            {"Content-Type": "application/json"})
        self.assertEqual(status, 200)
        got = json.loads(body)
        self.assertEqual(len(got), len(self.expected))
        for i, (a, b) in enumerate(zip(got, self.expected)):
            if a != b:
                self.fail("item %d: %r != %r" % (i, a, b))

    def test_text_stream_with_the_cli_line_rules(self):
        # Line ends of every kind, a byte order mark, bytes that are not UTF-8, and a line
        # over the longest kept: the same records as the CLI's.
        parts = [b"\xef\xbb\xbf"]
        ends = [b"\n", b"\r\n", b"\r"]
        for i, n in enumerate(self.numbers):
            parts.append(n.encode("utf-8") + ends[i % 3])
            if i == 5000:
                parts.append(b"1380013\xff8000\n")
            if i == 50000:
                parts.append(b"1" * (5 << 20) + b"\n")
        data = b"".join(parts)
        expected = cli_answers(data)
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=30) as s:
            head = (b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                    b"Content-Length: %d\r\n\r\n" % len(data))

            def send():
                s.sendall(head)
                for at in range(0, len(data), 1 << 16):  # the answers flow while we send
                    s.sendall(data[at:at + (1 << 16)])
            sender = threading.Thread(target=send)
            sender.start()
            resp = http.client.HTTPResponse(s)
            resp.begin()
            body = resp.read()
            sender.join()
        self.assertEqual(resp.status, 200)
        got = [json.loads(line) for line in body.decode("utf-8").splitlines()]
        for i, (a, b) in enumerate(zip(got, expected)):
            if a != b:  # the first difference: a diff of the whole lists takes ages
                self.fail("record %d: %r != %r" % (i, a, b))
        self.assertEqual(len(got), len(expected))


class RobustnessTest(unittest.TestCase):
    def probe(self, service):
        """Seconds for one /healthz on a new connection."""
        start = time.monotonic()
        status = service.request("GET", "/healthz")[0]
        self.assertEqual(status, 200)
        return time.monotonic() - start

    def test_slow_and_broken_clients_do_not_hold_the_others(self):
        service = Service("--header-timeout", "2")
        try:
            held = []
            # More slow clients than threads: each sends a header byte now and then.
            for _ in range(16):
                s = socket.create_connection(("127.0.0.1", service.port))
                s.sendall(b"GET /healthz HTTP/1.1\r\nHo")
                held.append(s)
            # A body promised and never sent, and one sent a byte at a time.
            for length in (b"1000", b"50"):
                s = socket.create_connection(("127.0.0.1", service.port))
                s.sendall(b"POST /v1/lookup HTTP/1.1\r\nContent-Type: application/json\r\n"
                          b"Content-Length: " + length + b"\r\n\r\n[")
                held.append(s)
            # A stream whose client never reads its answers.
            s = socket.create_connection(("127.0.0.1", service.port))
            s.sendall(b"POST /v1/lookup HTTP/1.1\r\nContent-Type: text/plain\r\n"
                      b"Transfer-Encoding: chunked\r\n\r\n")
            s.setblocking(False)
            chunk = b"10000\r\n" + (b"13800138000\n" * 5461 + b"1234") + b"\r\n"
            try:
                for _ in range(200):
                    s.send(chunk)
            except BlockingIOError:
                pass
            held.append(s)
            times = [self.probe(service) for _ in range(10)]
            self.assertLess(statistics.median(times), 0.1, times)
            self.assertLess(max(times), 1.0, times)
            # The slow header is cut off after the header timeout: the connection ends.
            slow = held[0]
            slow.settimeout(10)
            start = time.monotonic()
            self.assertEqual(slow.recv(100), b"")
            self.assertLess(time.monotonic() - start, 5)
            for s in held:
                s.close()
        finally:
            self.assertEqual(service.stop(), 0)

    def test_connection_limit(self):
        service = Service("--max-connections", "3")
        try:
            held = [socket.create_connection(("127.0.0.1", service.port)) for _ in range(3)]
            time.sleep(0.2)  # accepted and counted
            reply = service.raw(b"GET /healthz HTTP/1.1\r\n\r\n")
            self.assertTrue(reply.startswith(b"HTTP/1.1 503 "), reply)
            self.assertIn(b"too many connections", reply)
            for s in held:
                s.close()
            time.sleep(0.2)
            self.assertEqual(service.request("GET", "/healthz")[0], 200)
        finally:
            self.assertEqual(service.stop(), 0)

    def test_sigterm_finishes_the_request_in_flight(self):
        service = Service()
        idle = socket.create_connection(("127.0.0.1", service.port))  # between requests
        s = socket.create_connection(("127.0.0.1", service.port), timeout=10)
        s.sendall(b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                  b"Content-Length: 24\r\n\r\n13800138000\n")
        resp = http.client.HTTPResponse(s)
        resp.begin()  # the answer has started: the request is in flight
        self.assertEqual(resp.status, 200)
        service.proc.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        # No new connection is taken, the idle one is closed...
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", service.port), timeout=2).recv(1)
        idle.settimeout(5)
        self.assertEqual(idle.recv(10), b"")
        # ...and the one in flight gets its whole answer.
        s.sendall(b"010-1234567\n")
        lines = resp.read().decode().splitlines()
        self.assertEqual([json.loads(line)["input"] for line in lines],
                         ["13800138000", "010-1234567"])
        self.assertEqual(service.proc.wait(timeout=10), 0)
        service.stop()  # only collects what it logged: a second SIGTERM would end it at once
        s.close()
        idle.close()


class OptionsTest(unittest.TestCase):
    def test_bad_options_are_usage_errors(self):
        cases = [["--listen", "localhost:80"], ["--listen", "1.2.3.4"],
                 ["--listen", "[::1]:99999"], ["--threads", "0"], ["--threads", "x"],
                 ["--max-body"], ["--frobnicate"]]
        for args in cases:
            with self.subTest(args=args):
                run = subprocess.run([SERVE, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, timeout=10)
                self.assertEqual(run.returncode, 2)
                self.assertIn("kelmora-serve:", run.stderr)

    def test_address_in_use_is_an_error(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            run = subprocess.run([SERVE, "--listen", "127.0.0.1:%d" % port],
                                 stderr=subprocess.PIPE, text=True, timeout=10)
            self.assertEqual(run.returncode, 1)
            self.assertIn("cannot listen on 127.0.0.1:%d" % port, run.stderr)

    def test_ipv6_and_several_addresses(self):
        if not socket.has_ipv6:
            self.skipTest("no IPv6")
        proc = subprocess.Popen([SERVE, "--listen", "127.0.0.1:0", "--listen", "[::1]:0"],
                                stderr=subprocess.PIPE, text=True)
        try:
            lines = [proc.stderr.readline(), proc.stderr.readline()]
            port6 = int(re.search(r"\[::1\]:(\d+)", lines[1]).group(1))
            conn = http.client.HTTPConnection("::1", port6, timeout=10)
            conn.request("GET", "/v1/lookup?number=13800138000")
            self.assertEqual(json.loads(conn.getresponse().read())["city"], "北京")
            conn.close()
        finally:
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=10), 0)
            proc.stderr.close()

    def test_help_and_version(self):
        out = subprocess.run([SERVE, "--help"], stdout=subprocess.PIPE, text=True, check=True)
        self.assertIn("--listen ADDR:PORT", out.stdout)
        out = subprocess.run([SERVE, "--version"], stdout=subprocess.PIPE, text=True, check=True)
        self.assertRegex(out.stdout, r"^kelmora-serve \d+\.\d+\.\d+\ndata 2025-02-01 \(.+\)\n$")


class CorrectionsTest(unittest.TestCase):
    """--corrections FILE, read again on SIGHUP; a file with a fault keeps the ones in use."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.path = os.path.join(self.dir, "fix.csv")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, text, encoding="utf-8"):
        with open(self.path, "wb") as f:
            f.write(text.encode(encoding))

    def answer(self, service, number):
        status, _, body = service.request("GET", "/v1/lookup?number=" + number)
        self.assertEqual(status, 200)
        return json.loads(body)

    def wait_for_log(self, service, text):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if any(text in line for line in service.log):
                return
            time.sleep(0.02)
        self.fail(f"no log line with {text!r}: {service.log}")

    def test_loaded_reloaded_and_a_bad_file_keeps_the_old(self):
        self.write("prefix,province,city\n1380013,广东,深圳\n")
        service = Service("--corrections", self.path)
        try:
            a = self.answer(service, "13800138000")
            self.assertEqual((a["province"], a["city"], a["area_code"], a["source"]),
                             ("广东", "深圳", "0755", "correction"))
            self.assertEqual(self.answer(service, "13900000000")["source"], "data")
            # The same rows in GBK, as Excel saves them, moved elsewhere.
            self.write("prefix,province,city\n1380013,上海,上海\n", "gbk")
            service.proc.send_signal(signal.SIGHUP)
            self.wait_for_log(service, "SIGHUP: 1 corrected prefixes")
            a = self.answer(service, "13800138000")
            self.assertEqual((a["city"], a["area_code"], a["source"]), ("上海", "021", "correction"))
            # A fault: the log names its line, the corrections in use stay.
            self.write("prefix,province,city\n1380013,上海,上海\n1380014,北平,北京\n")
            service.proc.send_signal(signal.SIGHUP)
            self.wait_for_log(service, "fix.csv:3: province '北平' is not one of the data's")
            self.assertEqual(self.answer(service, "13800138000")["city"], "上海")
            status, _, body = service.request("GET", "/metrics")
            metrics = body.decode()
            self.assertIn('kelmora_corrections_reloads_total{result="ok"} 1', metrics)
            self.assertIn('kelmora_corrections_reloads_total{result="failed"} 1', metrics)
        finally:
            self.assertEqual(service.stop(), 0)

    def test_a_bad_file_at_start_is_an_error(self):
        self.write("prefix,city\n138001,北京\n")
        out = subprocess.run([SERVE, "--listen", "127.0.0.1:0", "--corrections", self.path],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertEqual(out.returncode, 2)
        self.assertIn("fix.csv:2: prefix '138001' is not seven digits", out.stderr)
        self.assertNotIn("listening", out.stderr)
        out = subprocess.run([SERVE, "--corrections", os.path.join(self.dir, "absent.csv")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertEqual(out.returncode, 2)
        self.assertIn("absent.csv", out.stderr)


if __name__ == "__main__":
    SERVE, LOOKUP = sys.argv[1], sys.argv[2]
    os.environ.setdefault("PYTHONUNBUFFERED", "1")
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""Route table, cross-origin policy and request bodies through the real server."""
import gzip
import socket
import time
import unittest
import zlib

from harness import HOST, PORT, Velmar, main, raw_exchange, request

VARY = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers"
JSON = {"Content-Type": "application/json"}


class HttpCore(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = Velmar(env={"PATH": "/nonexistent"})  # no job can start a real program

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def assert_empty(self, answer, status):
        self.assertEqual(answer.status, status, answer)
        self.assertEqual(answer.body, b"")
        self.assertEqual(answer.headers.get("content-length"), "0")
        self.assertNotIn("content-type", answer.headers)

    def test_unmatched_paths_and_refused_methods_answer_404(self):
        for method, path in [("GET", "/download"), ("POST", "/ws"), ("GET", "/open-dir"),
                             ("POST", "/download/"), ("PUT", "/lossless-cut"), ("GET", "/"),
                             ("GET", "/staticx"), ("DELETE", "/download")]:
            with self.subTest(method=method, path=path):
                answer = request(method, path)
                self.assert_empty(answer, 404)
                self.assertEqual(answer.headers["vary"], VARY)
                self.assertIn("date", answer.headers)
                self.assertNotIn("server", answer.headers)

    def test_query_is_ignored_for_matching(self):
        answer = request("POST", "/download?x=1", JSON, b"{}")
        self.assertEqual(answer.status, 400)
        self.assertTrue(answer.text.startswith("Json deserialize error: missing field `video_url`"))

    def test_allowed_origins_are_echoed(self):
        for origin in ["http://127.0.0.1:49333", "http://127.0.0.1:9000", "moz-extension://4f7c-anything/x"]:
            with self.subTest(origin=origin):
                answer = request("POST", "/download", dict(JSON, Origin=origin), b"{}")
                self.assertEqual(answer.status, 400)  # reached the body reader
                self.assertEqual(answer.headers["access-control-allow-origin"], origin)
                self.assertEqual(answer.headers["vary"], VARY)
                self.assertNotIn("access-control-allow-credentials", answer.headers)
                self.assertNotIn("access-control-max-age", answer.headers)

    def test_refused_origin_never_reaches_the_route(self):
        for origin in ["http://localhost:49333", "http://127.0.0.1:49333/", "null"]:
            with self.subTest(origin=origin):
                answer = request("POST", "/download", dict(JSON, Origin=origin), b'{"video_url":"u"}')
                self.assertEqual(answer.status, 400)
                self.assertEqual(answer.text, "Origin is not allowed to make this request")
                self.assertEqual(answer.headers["vary"], VARY)
                self.assertNotIn("content-type", answer.headers)
                self.assertNotIn("access-control-allow-origin", answer.headers)
        self.assertNotIn("Downloading: u", self.app.stdout_lines)

    def test_preflight(self):
        ok = request("OPTIONS", "/download", {"Origin": "http://127.0.0.1:9000",
                                              "Access-Control-Request-Method": "POST",
                                              "Access-Control-Request-Headers": "content-type"})
        self.assert_empty(ok, 200)
        self.assertEqual(ok.headers["access-control-allow-origin"], "http://127.0.0.1:9000")
        self.assertEqual(sorted(ok.headers["access-control-allow-methods"].split(", ")),
                         sorted(["GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "CONNECT", "PATCH", "TRACE"]))
        self.assertEqual(ok.headers["access-control-allow-headers"], "content-type")
        self.assertEqual(ok.headers["vary"], VARY)

        cases = [
            ({"Access-Control-Request-Method": "POST"}, "Request header `Origin` is required but was not provided"),
            ({"Origin": "http://localhost", "Access-Control-Request-Method": "POST"},
             "Origin is not allowed to make this request"),
            ({"Origin": "http://127.0.0.1:9000", "Access-Control-Request-Method": "PROPFIND"},
             "Requested method is not allowed"),
        ]
        for headers, text in cases:
            with self.subTest(text=text, headers=headers):
                answer = request("OPTIONS", "/nowhere", headers)
                self.assertEqual((answer.status, answer.text), (400, text))
                self.assertNotIn("vary", answer.headers)
                self.assertNotIn("content-type", answer.headers)

    def test_options_without_a_method_token_is_an_ordinary_request(self):
        answer = request("OPTIONS", "/download", {"Origin": "http://127.0.0.1:9000",
                                                  "Access-Control-Request-Method": "PO ST"})
        self.assert_empty(answer, 404)
        self.assertEqual(answer.headers["access-control-allow-origin"], "http://127.0.0.1:9000")

    def test_compressed_bodies_arrive_decoded(self):
        body = b'{\n"video_url": 5}'
        expected = "Json deserialize error: invalid type: integer `5`, expected a string at line 2 column 14"
        for encoding, packed in [("gzip", gzip.compress(body)), ("deflate", zlib.compress(body)),
                                 ("GZIP ", gzip.compress(body))]:
            with self.subTest(encoding=encoding):
                answer = request("POST", "/download", dict(JSON, **{"Content-Encoding": encoding}), packed)
                self.assertEqual((answer.status, answer.text), (400, expected))

    def test_corrupt_compressed_body(self):
        answer = request("POST", "/download", dict(JSON, **{"Content-Encoding": "gzip"}), b"not gzip at all")
        self.assertEqual(answer.status, 400)
        self.assertTrue(answer.text.startswith("Error that occur during reading payload: "), answer.text)

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        with socket.create_connection((HOST, PORT), timeout=10) as s:
            s.sendall(b"GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n")
            data = b""
            deadline = time.time() + 5
            while data.count(b"HTTP/1.1 404") < 2 and time.time() < deadline:
                data += s.recv(4096)
            self.assertEqual(data.count(b"HTTP/1.1 404 Not Found\r\n"), 2)

    def test_malformed_and_oversized_requests(self):
        self.assertTrue(raw_exchange(b"NOT HTTP\r\n\r\n").startswith(b"HTTP/1.1 400 "))
        many = b"".join(b"X-H%d: v\r\n" % i for i in range(100))
        self.assertTrue(raw_exchange(b"GET / HTTP/1.1\r\nHost: x\r\n" + many + b"\r\n").startswith(b"HTTP/1.1 431 "))
        long_target = b"/" + b"a" * (70 * 1024)
        self.assertTrue(raw_exchange(b"GET " + long_target + b" HTTP/1.1\r\nHost: x\r\n\r\n").startswith(b"HTTP/1.1 400 "))

    def test_incomplete_head_times_out_with_408(self):
        start = time.time()
        answer = raw_exchange(b"GET / HTTP/1.1\r\nHost: x\r\n", timeout=15)
        self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer)
        self.assertLess(time.time() - start, 10)


if __name__ == "__main__":
    main()

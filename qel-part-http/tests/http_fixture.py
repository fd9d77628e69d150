#!/usr/bin/env python3
"""HTTP fixture for the network transport tests, on 127.0.0.1 only.

Paths: /echo (method, headers and body as JSON), /status/<code>, /redirect/<code>?to=<path>, /loop (redirects to itself), /cookie/set,
/cookie/echo, /basic and /digest (user "ann", password "secret"), /etag (304 for a matching If-None-Match),
/chunked?count=N&size=S&delay=MS (a chunked body, MS milliseconds between chunks).
/token answers the --token argument (so the tests know the port is this server's). The --silent-port socket takes
connections and never answers.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import socket
import threading
import time
import urllib.parse

USER, PASSWORD, REALM = "ann", "secret", "fixture"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and status not in (204, 304):
            self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = url.path.strip("/").split("/")
        body = self.read_body()
        name = parts[0]
        if name == "echo":
            payload = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
            }
            self.reply(200, json.dumps(payload).encode(), [("Content-Type", "application/json")])
        elif name == "status":
            self.reply(int(parts[1]), b"status body")
        elif name == "redirect":
            self.reply(int(parts[1]), b"moved", [("Location", query.get("to", "/echo"))])
        elif name == "token":
            self.reply(200, self.server.token.encode())
        elif name == "loop":
            self.reply(302, b"again", [("Location", "/loop")])
        elif name == "cookie" and parts[1] == "set":
            self.reply(200, b"set", [("Set-Cookie", "session=abc123; Path=/")])
        elif name == "cookie":
            self.reply(200, (self.headers.get("Cookie") or "").encode())
        elif name == "basic":
            expected = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            if self.headers.get("Authorization") == expected:
                self.reply(200, b"welcome")
            else:
                self.reply(401, b"denied", [("WWW-Authenticate", f'Basic realm="{REALM}"')])
        elif name == "digest":
            if self.digest_ok():
                self.reply(200, b"welcome")
            else:
                nonce = base64.b64encode(os.urandom(12)).decode()
                challenge = f'Digest realm="{REALM}", qop="auth", algorithm=MD5, nonce="{nonce}", opaque="op"'
                self.reply(401, b"denied", [("WWW-Authenticate", challenge)])
        elif name == "etag":
            if self.headers.get("If-None-Match") == '"v1"':
                self.reply(304, b"", [("ETag", '"v1"')])
            else:
                self.reply(200, b"tagged", [("ETag", '"v1"')])
        elif name == "chunked":
            count, size = int(query.get("count", "4")), int(query.get("size", "100"))
            delay = int(query.get("delay", "0")) / 1000.0
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                for i in range(count):
                    chunk = bytes([ord("a") + i % 26]) * size
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    self.wfile.flush()
                    if delay:
                        time.sleep(delay)
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
        else:
            self.reply(404, b"no such fixture")

    def digest_ok(self):
        header = self.headers.get("Authorization") or ""
        if not header.startswith("Digest "):
            return False
        fields = {}
        for item in split_fields(header[len("Digest "):]):
            key, _, value = item.partition("=")
            fields[key.strip().lower()] = value.strip().strip('"')
        md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
        ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
        ha2 = md5(f"{self.command}:{fields.get('uri', '')}")
        expected = md5(f"{ha1}:{fields.get('nonce')}:{fields.get('nc')}:{fields.get('cnonce')}:auth:{ha2}")
        return fields.get("username") == USER and fields.get("response") == expected and fields.get("uri") == self.path

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = handle_any


def split_fields(text):
    """Splits a comma-separated parameter list, keeping commas inside quotes."""
    items, current, quoted, escaped = [], "", False, False
    for char in text:
        if escaped:
            current += char
            escaped = False
        elif char == "\\" and quoted:
            escaped = True
        elif char == '"':
            quoted = not quoted
            current += char
        elif char == "," and not quoted:
            items.append(current)
            current = ""
        else:
            current += char
    if current.strip():
        items.append(current)
    return items




def silent(listener):
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--silent-port", type=int, required=True)
    parser.add_argument("--token", required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.silent_port))
    listener.listen(16)
    threading.Thread(target=silent, args=(listener,), daemon=True).start()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.token = args.token
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A web server of the tests, on loopback only: plain HTTP, HTTPS with the
test root's server certificate, and HTTPS with a certificate nobody trusts.

It writes the ports it got to DIR/ports.txt ("http N", "https N",
"untrusted N", "cdn N" for the HTTPS listener of a second host name given
with --cdn-host, with its own certificate, and "site N" for the HTTPS
listener on the fixed port that a test build of the program uses as its
maker's site, given with --site-port) and, for every request whose query has t=TOKEN, the raw bytes
of the request to DIR/records/TOKEN.raw (the last one) and appends them to
DIR/records/TOKEN.all; DIR/records/TOKEN.end appears when that request's
connection has ended.

Paths (the query gives the numbers):
  /body?hex=C3A9              200 with exactly those bytes
  /size?n=N                   200 with N bytes of the pattern (byte i = i % 251)
  /letters?n=N                200 with N letters (byte i = 'a' + i % 26)
  /empty                      200 with an empty body
  /short?n=N&sent=M           Content-Length N, M bytes sent, then the connection closes
  /status?code=C              status C with a short body
  /redirect?to=URL            302 to URL ("http:PATH" means this server's plain port,
                              "other:PATH" the same port under the host name 127.0.0.1,
                              "https:PATH" its HTTPS port, "site:PATH" its site port,
                              "cdn:PATH" its second HTTPS host, given with --cdn-host);
                              code=C answers C instead of 302
  /setcookie?name=N&path=P    200 "ok" with a lasting Set-Cookie: N=1; path=P
  /drip?n=N&piece=B&ms=T      Content-Length N, then B bytes of the pattern every T ms
  /stall?ms=T                 reads the request, then sends nothing for T ms and closes
  /stallbody?n=N&sent=M&ms=T  headers and M of N bytes, then nothing for T ms
  /range?n=N                  206 from the Range header's first byte, else 200
  /norange?n=N                200 with the whole body whatever the Range header says
  /disposition?name=X&n=N     200 with Content-Disposition: attachment; filename="X"
  /proxyauth                  407 with Proxy-Authenticate unless Proxy-Authorization came
                              (always=1: every time); the server also serves as the proxy
  /echo                       200 "ok"
  /site/NAME                  200 with the file DIR/site/NAME, else 404
  /common/update.php          200 with DIR/site/update.xml, else 404; every request is
                              recorded under the token "update"; when DIR/site/update.stall
                              exists, its number of milliseconds pass before the answer;
                              when DIR/site/update.redirect exists, the answer is a 302 to
                              the address it names (short forms as for /redirect)
  /services/tessel/report.php 200 "ok"; every request is recorded under the token "report";
                              when DIR/site/report.answer exists, its first line changes the
                              answer: "302 URL" or "307 URL" redirects there ("http:PATH" means
                              this server's plain port), "cookie TEXT" adds Set-Cookie: TEXT;
                              the last one's form, as Python's email package reads it, goes to
                              DIR/records/report.form: one line per part in their order, "NAME
                              TAB FILENAME TAB CONTENT-IN-HEX" ("-" for no filename parameter)
"""
import email.parser
import email.policy
import argparse
import os
import socket
import socketserver
import ssl
import threading
import time
import urllib.parse

PATTERN = bytes(i % 251 for i in range(251 * 4096))


def pattern(start, count):
    out = bytearray()
    offset = start % 251
    while count > 0:
        piece = PATTERN[offset:offset + min(count, len(PATTERN) - offset)]
        out += piece
        count -= len(piece)
        offset = 0
    return bytes(out)


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.settimeout(120)
        if self.server.context is not None:
            try:
                self.request = self.server.context.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError):
                self.request = None

    def read_request(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0") or 0)
        while len(rest) < length:
            chunk = self.request.recv(65536)
            if not chunk:
                break
            rest += chunk
        return lines[0], headers, head + b"\r\n\r\n" + rest

    def record(self, token, raw):
        safe = "".join(c for c in token if c.isalnum() or c in "-_")
        if not safe:
            return
        folder = os.path.join(self.server.folder, "records")
        with open(os.path.join(folder, safe + ".all"), "ab") as out:
            out.write(raw)
        temporary = os.path.join(folder, safe + ".tmp%d" % threading.get_ident())
        with open(temporary, "wb") as out:
            out.write(raw)
        os.replace(temporary, os.path.join(folder, safe + ".raw"))

    def record_form(self, token, headers, raw):
        # A parser that is not the program's: the standard library's MIME
        # reader, given the request's own Content-Type.
        body = raw.partition(b"\r\n\r\n")[2]
        kind = headers.get("content-type", "").encode("latin-1")
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + kind + b"\r\n\r\n" + body)
        lines = []
        if message.is_multipart():
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                filename = part.get_param("filename", header="content-disposition")
                content = part.get_payload(decode=True) or b""
                lines.append("%s\t%s\t%s\n" % (name, "-" if filename is None else filename, content.hex()))
        folder = os.path.join(self.server.folder, "records")
        temporary = os.path.join(folder, token + ".form.tmp%d" % threading.get_ident())
        with open(temporary, "w") as out:
            out.write("".join(lines))
        os.replace(temporary, os.path.join(folder, token + ".form"))

    def send(self, status, reason, body=b"", extra=(), length=None):
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        head += "Content-Length: %d\r\n" % (len(body) if length is None else length)
        for line in extra:
            head += line + "\r\n"
        head += "Connection: close\r\n\r\n"
        self.request.sendall(head.encode("latin-1") + body)

    def send_pattern(self, status, reason, start, count, extra=()):
        self.send(status, reason, b"", extra, length=count)
        sent = 0
        while sent < count:
            piece = pattern(start + sent, min(count - sent, 251 * 1024))
            self.request.sendall(piece)
            sent += len(piece)

    def send_report_answer(self):
        answer = os.path.join(self.server.folder, "site", "report.answer")
        words = []
        if os.path.isfile(answer):
            with open(answer) as source:
                words = source.readline().strip().split(" ", 1)
        if len(words) == 2 and words[0] in ("302", "307"):
            to = words[1]
            if to.startswith("http:/"):
                to = "http://localhost:%d%s" % (self.server.ports["http"], to[5:])
            reason = "Found" if words[0] == "302" else "Temporary Redirect"
            self.send(int(words[0]), reason, b"", ["Location: " + to])
        elif len(words) == 2 and words[0] == "cookie":
            self.send(200, "OK", b"ok", ["Set-Cookie: " + words[1]])
        else:
            self.send(200, "OK", b"ok")

    def resolve(self, to):
        """The address a short redirect target names."""
        if to.startswith("http:/"):
            return "http://localhost:%d%s" % (self.server.ports["http"], to[5:])
        if to.startswith("other:/"):
            return "http://127.0.0.1:%d%s" % (self.server.ports["http"], to[6:])
        if to.startswith("https:/"):
            return "https://localhost:%d%s" % (self.server.ports["https"], to[6:])
        if to.startswith("cdn:/"):
            return "https://%s:%d%s" % (self.server.cdn_host, self.server.ports["cdn"], to[4:])
        if to.startswith("site:/") and "site" in self.server.ports:
            return "https://localhost:%d%s" % (self.server.ports["site"], to[5:])
        return to

    def handle(self):
        if self.request is None:
            return
        try:
            parsed = self.read_request()
        except (OSError, ssl.SSLError, ValueError):
            return
        if parsed is None:
            return
        first, headers, raw = parsed
        parts = first.split(" ")
        target = parts[1] if len(parts) > 1 else "/"
        url = urllib.parse.urlsplit(target)
        query = dict(urllib.parse.parse_qsl(url.query))
        if "t" in query:
            self.record(query["t"], raw)
        try:
            self.answer(query, headers, raw, url)
        finally:
            if "t" in query:
                # The moment this connection ended (the client closed it or
                # the answer was sent): records/TOKEN.end.
                self.record_end(query["t"])

    def record_end(self, token):
        safe = "".join(c for c in token if c.isalnum() or c in "-_")
        with open(os.path.join(self.server.folder, "records", safe + ".end"), "w") as out:
            out.write("%.3f\n" % time.time())

    def answer(self, query, headers, raw, url):
        number = lambda name, default=0: int(query.get(name, default))
        path = url.path
        try:
            if path == "/common/update.php" or path.startswith("/site/"):
                if path == "/common/update.php":
                    self.record("update", raw)
                    name = "update.xml"
                    stall = os.path.join(self.server.folder, "site", "update.stall")
                    if os.path.isfile(stall):
                        with open(stall) as milliseconds:
                            time.sleep(int(milliseconds.read().strip() or "0") / 1000.0)
                    moved = os.path.join(self.server.folder, "site", "update.redirect")
                    if os.path.isfile(moved):
                        with open(moved) as location:
                            self.send(302, "Found", b"", ["Location: " + self.resolve(location.read().strip())])
                        return
                else:
                    name = path[len("/site/"):]
                file = os.path.join(self.server.folder, "site", os.path.basename(name))
                if os.path.basename(name) != name or not os.path.isfile(file):
                    self.send(404, "Not Found", b"no such file")
                else:
                    with open(file, "rb") as source:
                        self.send(200, "OK", source.read())
            elif path == "/services/tessel/report.php":
                self.record("report", raw)
                self.record_form("report", headers, raw)
                self.send_report_answer()
            elif path == "/body":
                self.send(200, "OK", bytes.fromhex(query.get("hex", "")))
            elif path == "/size":
                self.send_pattern(200, "OK", 0, number("n"))
            elif path == "/letters":
                self.send(200, "OK", bytes(97 + i % 26 for i in range(number("n"))))
            elif path == "/empty":
                self.send(200, "OK")
            elif path == "/short":
                self.send(200, "OK", pattern(0, number("sent")), length=number("n"))
            elif path == "/status":
                code = number("code", 404)
                self.send(code, "Status", b"status %d" % code)
            elif path == "/redirect":
                self.send(number("code", 302), "Redirect", b"", ["Location: " + self.resolve(query.get("to", "/"))])
            elif path == "/setcookie":
                self.send(200, "OK", b"ok", ["Set-Cookie: %s=1; path=%s; expires=Wed, 01 Jan 2031 00:00:00 GMT"
                                             % (query.get("name", "folvane"), query.get("path", "/"))])
            elif path == "/drip":
                total, piece = number("n"), max(1, number("piece", 1))
                self.send(200, "OK", b"", length=total)
                sent = 0
                while sent < total:
                    time.sleep(number("ms", 100) / 1000.0)
                    self.request.sendall(pattern(sent, min(piece, total - sent)))
                    sent += piece
            elif path == "/stall":
                time.sleep(number("ms", 30000) / 1000.0)
            elif path == "/stallbody":
                self.send(200, "OK", pattern(0, number("sent")), length=number("n"))
                time.sleep(number("ms", 30000) / 1000.0)
            elif path in ("/range", "/norange"):
                total = number("n")
                wanted = headers.get("range", "")
                start = 0
                if path == "/range" and wanted.startswith("bytes=") and wanted[6:].split("-")[0].isdigit():
                    start = int(wanted[6:].split("-")[0])
                if start > 0 and start < total:
                    self.send_pattern(206, "Partial Content", start, total - start,
                                      ["Content-Range: bytes %d-%d/%d" % (start, total - 1, total)])
                else:
                    self.send_pattern(200, "OK", 0, total)
            elif path == "/disposition":
                self.send_pattern(200, "OK", 0, number("n", 100),
                                  ['Content-Disposition: attachment; filename="%s"' % query.get("name", "x.bin"),
                                   "Content-Type: application/x-folvane-test"])
            elif path == "/proxyauth":
                if "proxy-authorization" in headers and query.get("always") != "1":
                    self.send(200, "OK", b"ok")
                else:
                    self.send(407, "Proxy Authentication Required", b"who?",
                              ['Proxy-Authenticate: Basic realm="folvane"'])
            else:
                self.send(200, "OK", b"ok")
        except (OSError, ssl.SSLError):
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, folder, ports, context, port=0, cdn_host=""):
        super().__init__(("127.0.0.1", port), Handler)
        self.cdn_host = cdn_host
        self.folder = folder
        self.ports = ports
        self.context = context


def tls_context(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, name + ".crt"), os.path.join(folder, name + ".key"))
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--site-port", type=int, default=0)
    parser.add_argument("--cdn-host", default="")
    arguments = parser.parse_args()
    folder = arguments.folder
    os.makedirs(os.path.join(folder, "records"), exist_ok=True)
    ports = {}
    cdn = arguments.cdn_host
    servers = {
        "http": Server(folder, ports, None, cdn_host=cdn),
        "https": Server(folder, ports, tls_context(folder, "server"), cdn_host=cdn),
        "untrusted": Server(folder, ports, tls_context(folder, "untrusted"), cdn_host=cdn),
    }
    if cdn:
        servers["cdn"] = Server(folder, ports, tls_context(folder, "cdn"), cdn_host=cdn)
    if arguments.site_port:
        servers["site"] = Server(folder, ports, tls_context(folder, "server"), arguments.site_port, cdn_host=cdn)
    for name, server in servers.items():
        ports[name] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    temporary = os.path.join(folder, "ports.tmp")
    with open(temporary, "w") as out:
        for name in servers:
            out.write("%s %d\n" % (name, ports[name]))
    os.replace(temporary, os.path.join(folder, "ports.txt"))
    threading.Event().wait()


if __name__ == "__main__":
    main()

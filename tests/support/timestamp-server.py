#!/usr/bin/env python3
"""An RFC 3161 time-stamp service of the tests, on loopback only, over plain
HTTP: every POST body is taken as a time-stamp query and answered with the
reply that `openssl ts -reply` makes from it with the configuration
CONFIG (its default section names the signer's certificate and key).

Usage: timestamp-server.py CONFIG PORTFILE
Writes its port to PORTFILE once it listens; counts the replies it made in
PORTFILE.count.
"""
import http.server
import os
import subprocess
import sys
import tempfile


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        query = self.rfile.read(length)
        with tempfile.TemporaryDirectory() as folder:
            query_file = os.path.join(folder, "query.tsq")
            reply_file = os.path.join(folder, "reply.tsr")
            with open(query_file, "wb") as out:
                out.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", self.server.config,
                                   "-queryfile", query_file, "-out", reply_file],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
            reply = open(reply_file, "rb").read() if made and os.path.isfile(reply_file) else b""
        if not reply:
            self.send_response(500)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
        with open(self.server.port_file + ".count", "a") as count:
            count.write("1\n")

    def log_message(self, *arguments):
        pass


def main():
    config, port_file = sys.argv[1], sys.argv[2]
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.config = os.path.abspath(config)
    server.port_file = port_file
    temporary = port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write("%d\n" % server.server_address[1])
    os.replace(temporary, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()

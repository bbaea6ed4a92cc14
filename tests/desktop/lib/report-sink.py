#!/usr/bin/env python3
"""HTTPS sink for the probe page: every GET /report?... becomes one JSON line
{"origin": <Origin header>, "params": {...}} in the output file.

usage: report-sink.py serve PORT CERT KEY OUTPUT
       report-sink.py last OUTPUT     prints the newest report as KEY=VALUE lines
                                      (origin first), nothing when there is none
"""
import http.server
import json
import ssl
import sys
import urllib.parse


def last(output):
    try:
        with open(output, encoding="utf-8") as f:
            lines = [line for line in f if line.strip()]
    except FileNotFoundError:
        return
    if not lines:
        return
    report = json.loads(lines[-1])
    print(f"origin={report.get('origin')}")
    for key, value in report["params"].items():
        print(f"{key}={value}")


def serve(port, cert, key, output):

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            origin = self.headers.get("Origin")
            if url.path == "/report":
                params = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
                with open(output, "a", encoding="utf-8") as out:
                    out.write(json.dumps({"origin": origin, "params": params}) + "\n")
            self.send_response(204)
            if origin:
                self.send_header("Access-Control-Allow-Origin", origin)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1:2] == ["last"]:
        last(sys.argv[2])
    else:
        serve(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5])

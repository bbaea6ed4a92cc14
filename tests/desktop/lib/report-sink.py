#!/usr/bin/env python3
"""HTTPS sink for the probe page: every GET /report?... becomes one JSON line
{"origin": <Origin header>, "params": {...}} in the output file.

It also stands for "another origin" in the trust-boundary test:
- GET /command answers the JSON held in OUTPUT.command once (then removes the
  file), or 204 when there is none; the probe page runs it without user input;
- GET of any *.html path serves a foreign page that calls the host bridge, if
  it can, and reports page=foreign with each answer;
- every GET other than /report and /command is appended (its path and query)
  to OUTPUT.fetched, so a test can tell whether a page was ever requested.

usage: report-sink.py serve PORT CERT KEY OUTPUT
       report-sink.py last OUTPUT     prints the newest report as KEY=VALUE lines
                                      (origin first), nothing when there is none
"""
import http.server
import json
import os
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


# A page of another origin: what it gets from the host bridge, should the
# window ever show it.
FOREIGN_PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>foreign</title></head><body>foreign
<script>
(async () => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorlan;
  const calls = {
    command: ['command.invoke', { command: 'get_platform', args: {} }],
    visible: ['window.is_visible', {}],
    opener: ['opener.open_url', { url: 'https://127.0.0.1:7499/from-foreign.html' }],
    updater: ['updater.check', {}],
  };
  const params = new URLSearchParams({ page: 'foreign', url: location.href });
  for (const [key, [op, args]] of Object.entries(calls)) {
    let answer = 'no bridge';
    if (handler) {
      answer = await handler.postMessage({ op, args }).then(
        () => 'accepted',
        (error) => 'refused: ' + error.message,
      );
    }
    params.set(key, answer);
  }
  fetch('/report?' + params);
})();
</script></body></html>
"""


def serve(port, cert, key, output):

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            origin = self.headers.get("Origin")
            body, content_type = None, None
            if url.path == "/report":
                params = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
                with open(output, "a", encoding="utf-8") as out:
                    out.write(json.dumps({"origin": origin, "params": params}) + "\n")
            elif url.path == "/command":
                try:
                    with open(output + ".command", "rb") as f:
                        body = f.read()
                    os.remove(output + ".command")
                    content_type = "application/json"
                except FileNotFoundError:
                    pass
            else:
                with open(output + ".fetched", "a", encoding="utf-8") as out:
                    out.write(self.path + "\n")
                if url.path.endswith(".html"):
                    body, content_type = FOREIGN_PAGE, "text/html; charset=utf-8"
            self.send_response(204 if body is None else 200)
            if origin:
                self.send_header("Access-Control-Allow-Origin", origin)
            if body is not None:
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if body is not None:
                self.wfile.write(body)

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

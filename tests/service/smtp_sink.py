#!/usr/bin/python3
"""A local SMTP server for the mail tests.

Listens on 127.0.0.1 at a free port and prints "listening PORT" once ready; then
prints one JSON line per accepted message: {"mail_from", "rcpt_tos", "data",
"tls", "user"}. Ends when its standard input closes.

  --tls none        plain SMTP, no STARTTLS offered
  --tls starttls    STARTTLS offered and required before MAIL
  --tls implicit    TLS from the first byte (smtps)
  --auth USER:PASS  require AUTH with these credentials (only over TLS)
  --reject-rcpt     refuse every recipient with 550
"""

import argparse
import asyncio
import json
import logging
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, reject_rcpt, implicit_tls):
        self.reject_rcpt = reject_rcpt
        self.implicit_tls = implicit_tls

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.reject_rcpt:
            return "550 5.1.1 No such mailbox here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        user = None
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            user = session.auth_data.login.decode()
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.content.decode("utf-8", "replace"),
            "tls": self.implicit_tls or session.ssl is not None,
            "user": user,
        }
        print(json.dumps(record), flush=True)
        return "250 OK"


def main():
    # The sink's own warnings about the test setups would only clutter the output.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    ap = argparse.ArgumentParser()
    ap.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--auth")
    ap.add_argument("--reject-rcpt", action="store_true")
    args = ap.parse_args()

    context = None
    if args.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    authenticator = None
    if args.auth:
        want_user, want_password = args.auth.split(":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            good = (
                isinstance(auth_data, LoginPassword)
                and auth_data.login.decode() == want_user
                and auth_data.password.decode() == want_password
            )
            return AuthResult(success=good, handled=False, auth_data=auth_data)

    implicit = args.tls == "implicit"
    sink = Sink(args.reject_rcpt, implicit)

    def factory():
        return SMTP(
            sink,
            hostname="sink.test",
            tls_context=context if args.tls == "starttls" else None,
            require_starttls=args.tls == "starttls",
            authenticator=authenticator,
            auth_required=authenticator is not None,
            auth_require_tls=not implicit,
        )

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", 0, ssl=context if implicit else None)
    )
    port = server.sockets[0].getsockname()[1]
    print(f"listening {port}", flush=True)

    stdin_closed = loop.create_future()

    def on_stdin():
        if not sys.stdin.buffer.read1(4096):
            loop.remove_reader(sys.stdin.fileno())
            stdin_closed.set_result(None)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    loop.run_until_complete(stdin_closed)
    server.close()
    loop.run_until_complete(server.wait_closed())


if __name__ == "__main__":
    main()

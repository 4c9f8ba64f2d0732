#!/usr/bin/env python3
# CGI script of the HTTP transport tests.  The query chooses the answer:
#   status=N           the status of the answer (204 sends no body)
#   big=N              a body of N bytes "x"
#   text=T&enc=E       T encoded in charset E, declared in Content-Type unless declare=0
#   hex=H&enc=E        the bytes H (hexadecimal) as they are, declared as charset E likewise
# Without big or text it echoes what it received: method, request headers, credentials
# and the body (length, SHA-256 and, when short, hexadecimal), one KEY=value per line.
import hashlib
import os
import sys
import urllib.parse

query = dict(urllib.parse.parse_qsl(os.environ.get("QUERY_STRING", ""), keep_blank_values=True))
length = int(os.environ.get("CONTENT_LENGTH") or 0)
body = sys.stdin.buffer.read(length) if length else b""
out = sys.stdout.buffer
status = query.get("status", "200")


def head(content_type):
    out.write(("Status: %s\r\n" % status).encode())
    if content_type:
        out.write(("Content-Type: %s\r\n" % content_type).encode())
    out.write(b"\r\n")


if status == "204":
    head(None)
elif "big" in query:
    head("text/plain; charset=utf-8")
    left = int(query["big"])
    chunk = b"x" * 65536
    while left > 0:
        out.write(chunk[: min(left, len(chunk))])
        left -= len(chunk)
elif "text" in query or "hex" in query:
    enc = query.get("enc", "utf-8")
    head("text/plain" if query.get("declare") == "0" else "text/plain; charset=" + enc)
    out.write(bytes.fromhex(query["hex"]) if "hex" in query else query["text"].encode(enc))
else:
    lines = ["METHOD=" + os.environ.get("REQUEST_METHOD", "")]
    for key in sorted(os.environ):
        if key.startswith("HTTP_") or key in ("CONTENT_TYPE", "REMOTE_USER", "AUTH_TYPE"):
            lines.append(key + "=" + os.environ[key])
    lines.append("BODY_LEN=%d" % len(body))
    lines.append("BODY_SHA256=" + hashlib.sha256(body).hexdigest())
    if len(body) <= 4096:
        lines.append("BODY_HEX=" + body.hex())
    head("text/plain; charset=utf-8")
    out.write("\n".join(lines).encode("utf-8", "surrogateescape"))

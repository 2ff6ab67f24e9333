#!/usr/bin/python3
"""The tests' local HTTP and HTTPS server on 127.0.0.1.

One process, threaded, keep-alive, listening on 127.0.0.1 only, on ports it picks itself:

  http             plain HTTP
  https            TLS, server certificate for 127.0.0.1/localhost signed by the test CA (ca.pem)
  https_untrusted  TLS, certificate signed by a second CA that no test ever trusts
  closed           a port held bound but never listening: every connection is refused

Every answer is chosen by the URL alone, so that parallel tests can share the server. The only
state is the per-tag counters that /stats reads back.

URL grammar
-----------
    URL     = "/" *(OPTION "/") ACTION ["?" OPTION *("&" OPTION)]
    OPTION  = NAME "=" VALUE | FLAG          (percent-decoded; the query's options win)

Options may stand as leading path segments as well as in the query, because a client that sends
only the URL's path still has to get the answer the test asked for.

ACTION:
  status/<code>            answer <code> with the body "status <code>\n"
  bytes/<n>[/<name>]       <n> body bytes of the pattern: byte i is (i + seed) % 251
  file/<unix path>         the file's bytes; only below a --root given on the command line
  echo[/<anything>]        the request as received, byte for byte (request line, headers, the
                           blank line, then the decoded body), as text/plain
  redirect/<code>/<rest>   <code> with "Location: /<rest>" (the query kept); see scheme=
  stall/<ms>               read the request, then send nothing for <ms> ms and close
  stats/<tag>              "requests=R connections=C active=A peak=P\n" for <tag>: requests that
                           carried tag=<tag>, distinct connections they came on, requests of the
                           tag in progress now (may lag the client by a moment), and the most
                           ever in progress at once; all 0 for an unknown tag
  ping                     "ok\n"
  A trailing segment with a dot after bytes/<n> or stats/<tag> is only a file name for the URL.

OPTION (any action, combined freely):
  tag=<t>          count this request under <t> (see stats)
  status=<code>    the answer's status (default 200)
  seed=<s>         pattern seed for bytes (default 0)
  nolength         no Content-Length; the body ends when the connection closes
  chunked          Transfer-Encoding: chunked, one chunk per piece
  cut=<k>          announce the whole length but end the body at byte <k> of the whole, then
                   close (an answer to a range that starts at or after <k> is not cut)
  abort            close with a reset (RST) instead of an orderly close wherever the server closes
  chunk=<b>        send the body in pieces of <b> bytes (default 65536)
  pause=<ms>       wait <ms> ms before each piece after the first (a slow body)
  delay=<ms>       wait <ms> ms before the status line
  stall=<ms>       at byte <at> of the whole, send nothing for <ms> ms, then go on (an answer to
                   a range that starts at or after a non-zero <at> does not stall)
  at=<k>           where stall= stops (default 0: right after the headers)
  ranges           take "Range: bytes=a-b", "a-" and "-n": 206 with Content-Range, or 416 with
                   "Content-Range: bytes */<length>" when the range starts at or past the end;
                   "If-Range" that differs from the answer's ETag or Last-Modified gets the
                   whole body with 200; every answer says "Accept-Ranges: bytes"
  etag=<v>         ETag: "<v>" (etag=W/<v> gives the weak W/"<v>")
  modified=<s>     Last-Modified: <s> seconds after 1970, as an HTTP date
  flip=<k>         byte <k> of the whole body is sent inverted (a body that changed)
  Any option but header= may list values for the requests of its tag, one after the other:
  cut=5000,- cuts the tag's first request and no later one ("-" leaves the option out), and
  the last value stands for every request after it; without tag= the first value counts.
  close            answer with "Connection: close" and close afterwards
  scheme=<s>       redirect: Location is absolute, http or https on this server's own port
  header=<N:V>     one extra response header (repeatable; percent-encode it in the URL)
  type=<mime>      Content-Type (default application/octet-stream, text/plain for texts)
  sign=<key>       file: instead of the file, its signature as `openssl dgst -sha256 -sign <key>`
                   writes it (DER); <key> is a PEM private key below a --root (put it in the
                   query: ?sign=/path/key.pem)

Examples:  /status/404   /bytes/1048576/Kivaro-1.2.zip   /nolength/bytes/5000
           /cut=1000/bytes/5000   /chunk=100/pause=50/bytes/1000   /stall/10000
           /tag=r1/ranges/etag=v1/cut=2500,-/bytes/5000 (cut once, then resumable)
           /tag=reuse1/bytes/10 then /stats/reuse1   /redirect/302/bytes/10   /echo?x=1

Commands
--------
  http_server.py serve --dir D [--root R ...] [--watch-pid P] [--idle-exit S]
      runs in the foreground; certificates in D (made with openssl on first use), the ports in
      D/ports.txt, a request log in D/server.log. Ends on SIGTERM/SIGINT, when process P has
      gone, or after S seconds without a request (default 1800).
  http_server.py start --dir D [--root R ...]
      starts "serve" detached, watching the caller's parent (ctest), waits for its ports and
      prints them. An earlier server of D is stopped first.
  http_server.py stop --dir D
      ends the server recorded in D/ports.txt.

ports.txt holds key=value lines: pid, http, https, https_untrusted, closed, ca (Unix path),
ca_win (the same as Z:\\...), untrusted_ca, untrusted_ca_win, dir.
"""

import argparse
import os
import select
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus

HOST = "127.0.0.1"
PATTERN_PERIOD = 251
PATTERN_BLOCK = bytes(range(PATTERN_PERIOD))
DEFAULT_PIECE = 65536
KEEPALIVE_IDLE_S = 300
MAX_LINE = 65536
FLAGS = {"nolength", "chunked", "abort", "close", "ranges"}
ACTIONS = {"status", "bytes", "file", "echo", "redirect", "stall", "stats", "ping"}


class BadUrl(Exception):
    pass


def windows_path(unix_path):
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def pattern(offset, length, seed):
    """Bytes offset..offset+length of the body that bytes/<n>?seed=<seed> sends."""
    start = (offset + seed) % PATTERN_PERIOD
    reps = (start + length) // PATTERN_PERIOD + 1
    return (PATTERN_BLOCK * reps)[start:start + length]


# ----------------------------------------------------------------------------------------------
# Certificates

# Wine 8's name check looks only at DNS names, so the address is also written as one; Windows
# and OpenSSL match the IP entry.
SUBJECT_ALT_NAME = "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost"


def make_certificates(directory):
    """Two CAs and one server certificate under each, made once and kept for later runs."""
    openssl = "/usr/bin/openssl"
    pairs = {"": "Kivaro Test CA", "untrusted_": "Kivaro Untrusted Test CA"}
    stamp = os.path.join(directory, "certificates.made")
    made_for = open(stamp).read() if os.path.exists(stamp) else ""
    for prefix, ca_name in pairs.items():
        ca_key = os.path.join(directory, prefix + "ca.key")
        ca_pem = os.path.join(directory, prefix + "ca.pem")
        key = os.path.join(directory, prefix + "server.key")
        pem = os.path.join(directory, prefix + "server.pem")
        if made_for == SUBJECT_ALT_NAME and all(
                os.path.exists(p) for p in (ca_key, ca_pem, key, pem)):
            continue
        ext = os.path.join(directory, prefix + "server.ext")
        csr = os.path.join(directory, prefix + "server.csr")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=%s\n" % SUBJECT_ALT_NAME)
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
        subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                        "-keyout", ca_key, "-out", ca_pem, "-days", "3650", "-subj",
                        "/CN=" + ca_name, "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
        subprocess.run([openssl, "req", "-newkey", "rsa:2048", "-nodes", "-sha256",
                        "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"], **quiet)
        subprocess.run([openssl, "x509", "-req", "-sha256", "-in", csr, "-CA", ca_pem,
                        "-CAkey", ca_key, "-set_serial", str(int(time.time() * 1000)),
                        "-days", "825", "-extfile", ext, "-out", pem], **quiet)
        os.remove(csr)
        os.remove(ext)
    with open(stamp, "w") as f:
        f.write(SUBJECT_ALT_NAME)


def tls_context(directory, prefix):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(directory, prefix + "server.pem"),
                        os.path.join(directory, prefix + "server.key"))
    return ctx


# ----------------------------------------------------------------------------------------------
# Per-tag counters, the only state

class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.tags = {}
        self.last_activity = time.monotonic()

    def begin(self, tag, connection_id):
        """The request's number among its tag's requests (1 for the first, and without a tag)."""
        with self.lock:
            self.last_activity = time.monotonic()
            if tag is None:
                return 1
            t = self.tags.setdefault(tag, {"requests": 0, "connections": set(), "active": 0,
                                           "peak": 0})
            t["requests"] += 1
            t["connections"].add(connection_id)
            t["active"] += 1
            t["peak"] = max(t["peak"], t["active"])
            return t["requests"]

    def end(self, tag):
        with self.lock:
            self.last_activity = time.monotonic()
            if tag is not None:
                self.tags[tag]["active"] -= 1

    def line(self, tag):
        with self.lock:
            t = self.tags.get(tag, {"requests": 0, "connections": (), "active": 0, "peak": 0})
            return "requests=%d connections=%d active=%d peak=%d\n" % (
                t["requests"], len(t["connections"]), t["active"], t["peak"])


# ----------------------------------------------------------------------------------------------
# Request parsing

class Request:
    def __init__(self, method, target, version, head, headers, body):
        self.method = method
        self.target = target
        self.version = version
        self.head = head          # the raw bytes up to and including the blank line
        self.headers = headers    # lower-case name -> list of values
        self.body = body

    def header(self, name):
        values = self.headers.get(name.lower())
        return values[-1] if values else None


def read_request(rfile):
    """One request from the stream; None when the client closed between requests."""
    line = rfile.readline(MAX_LINE)
    while line in (b"\r\n", b"\n"):   # stray CRLF after a previous body is allowed
        line = rfile.readline(MAX_LINE)
    if not line:
        return None
    head = bytearray(line)
    parts = line.decode("latin-1").rstrip("\r\n").split()
    if len(parts) != 3:
        raise BadUrl("malformed request line %r" % line)
    headers = {}
    while True:
        h = rfile.readline(MAX_LINE)
        if not h:
            return None
        head += h
        if h in (b"\r\n", b"\n"):
            break
        name, _, value = h.decode("latin-1").partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    body = b""
    if "chunked" in ",".join(headers.get("transfer-encoding", [])).lower():
        pieces = []
        while True:
            size = int(rfile.readline(MAX_LINE).split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while rfile.readline(MAX_LINE) not in (b"\r\n", b"\n", b""):
                    pass
                break
            pieces.append(rfile.read(size))
            rfile.readline(MAX_LINE)
        body = b"".join(pieces)
    elif headers.get("content-length"):
        body = rfile.read(int(headers["content-length"][-1]))
    return Request(parts[0], parts[1], parts[2], bytes(head), headers, body)


def parse_target(target):
    """(action, arguments, options) of a request target; options is name -> list of values."""
    split = urllib.parse.urlsplit(target)
    segments = split.path.split("/")[1:]
    options = {}
    i = 0
    while i < len(segments):
        seg = urllib.parse.unquote(segments[i])
        if seg in ACTIONS:
            break
        if seg == "":
            i += 1
            continue
        name, eq, value = seg.partition("=")
        if not eq and name not in FLAGS:
            raise BadUrl("unknown action or option %r" % seg)
        options.setdefault(name, []).append(value)
        i += 1
    if i == len(segments):
        raise BadUrl("no action in %r" % split.path)
    action = urllib.parse.unquote(segments[i])
    raw_rest = segments[i + 1:]
    for name, value in urllib.parse.parse_qsl(split.query, keep_blank_values=True):
        if name in options and name != "header":
            options[name] = []
        options.setdefault(name, []).append(value)
    return action, raw_rest, options, split.query


def for_request(options, number):
    """The options as the tag's request <number> sees them: each list gives its value."""
    chosen = {}
    for name, values in options.items():
        if name != "header" and values and "," in values[-1]:
            items = values[-1].split(",")
            value = items[min(number, len(items)) - 1]
            if value != "-":
                chosen[name] = [value]
        elif not (values and values[-1] == "-"):
            chosen[name] = values
    return chosen


def http_date(seconds):
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(seconds))


def requested_range(request, length, validator):
    """(first, end) of the body the request asks for, None for the whole, or "unsatisfiable"."""
    text = request.header("range")
    if not text or not text.startswith("bytes=") or "," in text:
        return None
    condition = request.header("if-range")
    if condition is not None and condition not in validator:
        return None
    first, _, last = text[len("bytes="):].partition("-")
    try:
        if first == "":
            first, end = max(0, length - int(last)), length
        else:
            first = int(first)
            end = min(length, int(last) + 1) if last else length
    except ValueError:
        return None
    if first >= length:
        return "unsatisfiable"
    return first, end


def opt_int(options, name, default=None):
    values = options.get(name)
    if not values or values[-1] == "":
        return default
    try:
        return int(values[-1])
    except ValueError:
        raise BadUrl("%s=%r is not a number" % (name, values[-1]))


def opt_str(options, name, default=None):
    values = options.get(name)
    return values[-1] if values else default


def int_arg(rest, index, what):
    if len(rest) <= index:
        raise BadUrl("missing %s" % what)
    try:
        return int(urllib.parse.unquote(rest[index]))
    except ValueError:
        raise BadUrl("%s %r is not a number" % (what, rest[index]))


# ----------------------------------------------------------------------------------------------
# Bodies: (length, reader(offset, length) -> bytes)

def bytes_body(n, seed):
    return n, lambda offset, length: pattern(offset, length, seed)


def served_path(server, path):
    real = os.path.realpath(path)
    if not any(real == r or real.startswith(r.rstrip("/") + "/") for r in server.roots):
        raise PermissionError("%s is outside the served roots %s" % (real, server.roots))
    return real


def file_body(server, rest):
    real = served_path(server, "/" + "/".join(urllib.parse.unquote(s) for s in rest))
    size = os.path.getsize(real)

    def read(offset, length):
        with open(real, "rb") as f:
            f.seek(offset)
            return f.read(length)
    return size, read


def signature_of(server, rest, key):
    path = served_path(server, "/" + "/".join(urllib.parse.unquote(s) for s in rest))
    r = subprocess.run(["openssl", "dgst", "-sha256", "-sign", served_path(server, key), path],
                       capture_output=True)
    if r.returncode != 0:
        raise OSError("openssl could not sign %s: %s" % (path, r.stderr.decode(errors="replace")))
    return r.stdout


def text_body(data):
    return len(data), lambda offset, length: data[offset:offset + length]


# ----------------------------------------------------------------------------------------------
# The connection handler

class ClientGone(Exception):
    pass


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.connection_id = self.server.next_connection_id()
        self.sock = self.request

    def handle(self):
        try:
            if self.server.tls is not None:
                self.sock.settimeout(10)
                self.sock = self.server.tls.wrap_socket(self.sock, server_side=True)
            self.sock.settimeout(KEEPALIVE_IDLE_S)
            rfile = self.sock.makefile("rb")
            while True:
                try:
                    request = read_request(rfile)
                except BadUrl as e:
                    self.send_simple(400, str(e) + "\n", close=True)
                    return
                if request is None:
                    return
                if not self.serve(request):
                    return
        except (ConnectionError, socket.timeout, ssl.SSLError, ClientGone, OSError) as e:
            self.server.log("conn#%d %s" % (self.connection_id, type(e).__name__ + ": " + str(e)))

    def finish(self):
        try:
            self.sock.close()
        except OSError:
            pass

    # Sleeps up to ms milliseconds; ends early with ClientGone when the client closes.
    def wait(self, ms):
        deadline = time.monotonic() + ms / 1000.0
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            readable, _, _ = select.select([self.sock], [], [], left)
            if readable:
                try:
                    data = self.sock.recv(4096)
                except ssl.SSLWantReadError:
                    continue
                if not data:
                    raise ClientGone("client closed during a wait")

    def send(self, data):
        self.sock.sendall(data)

    def close_now(self, abort):
        if abort:
            # A zero linger turns the close into a reset.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.sock.close()
        else:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def send_simple(self, status, text, close=False):
        data = text.encode("utf-8")
        head = "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n%s\r\n" % (
            status, reason(status), len(data), "Connection: close\r\n" if close else "")
        self.send(head.encode("latin-1") + data)

    # Answers one request; False when the connection is to be closed.
    def serve(self, request):
        tag = None
        try:
            action, rest, options, query = parse_target(request.target)
            tag = opt_str(options, "tag")
        except BadUrl as e:
            self.server.stats.begin(None, self.connection_id)
            self.server.log("conn#%d %s %s -> 400 %s" % (self.connection_id, request.method,
                                                         request.target, e))
            self.send_simple(400, "bad test URL: %s\n" % e)
            return True
        number = self.server.stats.begin(tag, self.connection_id)
        try:
            return self.answer(request, action, rest, for_request(options, number), query)
        finally:
            self.server.stats.end(tag)

    def answer(self, request, action, rest, options, query):
        status = opt_int(options, "status", 200)
        content_type = "application/octet-stream"
        extra = []
        try:
            if action == "status":
                status = int_arg(rest, 0, "status code")
                length, read = text_body(("status %d\n" % status).encode())
                content_type = "text/plain"
            elif action == "bytes":
                length, read = bytes_body(int_arg(rest, 0, "byte count"),
                                          opt_int(options, "seed", 0))
            elif action == "file" and "sign" in options:
                length, read = text_body(signature_of(self.server, rest, opt_str(options, "sign")))
            elif action == "file":
                length, read = file_body(self.server, rest)
            elif action == "echo":
                length, read = text_body(request.head + request.body)
                content_type = "text/plain"
            elif action == "redirect":
                status = int_arg(rest, 0, "redirect code")
                location = "/" + "/".join(rest[1:]) + ("?" + query if query else "")
                scheme = opt_str(options, "scheme")
                if scheme:
                    port = self.server.ports.get(scheme)
                    if port is None:
                        raise BadUrl("scheme=%s is not served here" % scheme)
                    location = "%s://%s:%d%s" % (scheme, HOST, port, location)
                extra.append("Location: " + location)
                length, read = text_body(("redirect to %s\n" % location).encode())
                content_type = "text/plain"
            elif action == "stall":
                ms = int_arg(rest, 0, "stall time")
                self.server.log("conn#%d %s %s -> stall %d ms" % (
                    self.connection_id, request.method, request.target, ms))
                self.wait(ms)
                self.close_now("abort" in options)
                return False
            elif action == "stats":
                length, read = text_body(self.server.stats.line(
                    urllib.parse.unquote(rest[0]) if rest else "").encode())
                content_type = "text/plain"
            elif action == "ping":
                length, read = text_body(b"ok\n")
                content_type = "text/plain"
        except BadUrl as e:
            self.send_simple(400, "bad test URL: %s\n" % e)
            return True
        except (OSError, PermissionError) as e:
            self.server.log("conn#%d %s -> 404 %s" % (self.connection_id, request.target, e))
            self.send_simple(404, "%s\n" % e)
            return True
        content_type = opt_str(options, "type", content_type)
        for h in options.get("header", []):
            extra.append(urllib.parse.unquote(h))
        return self.deliver(request, status, content_type, extra, length, read, options)

    def deliver(self, request, status, content_type, extra, length, read, options):
        nolength = "nolength" in options
        chunked = "chunked" in options and not nolength
        cut = opt_int(options, "cut")
        abort = "abort" in options
        piece = max(1, opt_int(options, "chunk", DEFAULT_PIECE))
        pause = opt_int(options, "pause", 0)
        stall = opt_int(options, "stall", 0)
        stall_at = opt_int(options, "at", 0)
        flip = opt_int(options, "flip")
        wants_close = ("close" in options or nolength or cut is not None
                       or (request.header("connection") or "").lower() == "close"
                       or request.version == "HTTP/1.0")
        delay = opt_int(options, "delay", 0)
        if delay:
            self.wait(delay)

        validator = []
        etag = opt_str(options, "etag")
        if etag is not None:
            weak = etag.startswith("W/")
            validator.append(('W/"%s"' if weak else '"%s"') % etag[2 if weak else 0:])
            extra.append("ETag: " + validator[-1])
        modified = opt_int(options, "modified")
        if modified is not None:
            validator.append(http_date(modified))
            extra.append("Last-Modified: " + validator[-1])
        first, end = 0, length
        if "ranges" in options:
            extra.append("Accept-Ranges: bytes")
            wanted = requested_range(request, length, validator) if status == 200 else None
            if wanted == "unsatisfiable":
                self.server.log("conn#%d %s %s -> 416 (%s)" % (
                    self.connection_id, request.method, request.target, request.header("range")))
                body = b"range not satisfiable\n"
                head = "HTTP/1.1 416 %s\r\nContent-Range: bytes */%d\r\nContent-Length: %d\r\n" \
                       "%s\r\n" % (reason(416), length, len(body), "".join(e + "\r\n" for e in extra))
                self.send(head.encode("latin-1") + body)
                return True
            if wanted is not None:
                first, end = wanted
                status = 206
                extra.append("Content-Range: bytes %d-%d/%d" % (first, end - 1, length))

        head = ["HTTP/1.1 %d %s" % (status, reason(status)), "Content-Type: " + content_type]
        if chunked:
            head.append("Transfer-Encoding: chunked")
        elif not nolength:
            head.append("Content-Length: %d" % (end - first))
        head.extend(extra)
        if wants_close:
            head.append("Connection: close")
        self.send(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))

        # Positions are bytes of the whole body; `sent` runs from `first`.
        # A range that starts at or after the cut is the resume the cut asks for: sent whole.
        send_end = end if cut is None or (first > 0 and first >= cut) else min(cut, end)
        sent = first
        if request.method == "HEAD":
            send_end = first
        stalled = not stall or 0 < first and stall_at <= first
        first_piece = True
        while sent < send_end or not stalled:
            if not stalled and sent >= min(stall_at, send_end):
                self.wait(stall)
                stalled = True
                continue
            stop = min(send_end, sent + piece)
            if not stalled:
                stop = min(stop, stall_at)
            if pause and not first_piece:
                self.wait(pause)
            first_piece = False
            data = read(sent, stop - sent)
            if flip is not None and sent <= flip < stop:
                data = data[:flip - sent] + bytes([data[flip - sent] ^ 0xFF]) + data[flip - sent + 1:]
            if chunked:
                data = b"%x\r\n" % len(data) + data + b"\r\n"
            self.send(data)
            sent = stop
        if chunked and send_end == end and request.method != "HEAD":
            self.send(b"0\r\n\r\n")
        self.server.log("conn#%d %s %s -> %d, %d of %d bytes from %d%s" % (
            self.connection_id, request.method, request.target, status, sent - first, length,
            first, ", close" if wants_close else ""))
        if wants_close:
            self.close_now(abort)
            return False
        return True


def reason(status):
    try:
        return HTTPStatus(status).phrase
    except ValueError:
        return "Status"


# ----------------------------------------------------------------------------------------------
# The servers

class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    block_on_close = False
    request_queue_size = 256
    allow_reuse_address = False

    def __init__(self, shared, tls):
        self.tls = tls
        self.shared = shared
        socketserver.TCPServer.__init__(self, (HOST, 0), Handler)

    def __getattr__(self, name):
        return getattr(self.shared, name)


class Shared:
    def __init__(self, directory, roots):
        self.directory = directory
        self.roots = [os.path.realpath(r) for r in roots]
        self.stats = Stats()
        self.ports = {}
        self.ids = 0
        self.id_lock = threading.Lock()
        self.log_lock = threading.Lock()
        self.log_file = open(os.path.join(directory, "server.log"), "a", buffering=1)

    def next_connection_id(self):
        with self.id_lock:
            self.ids += 1
            return self.ids

    def log(self, text):
        with self.log_lock:
            self.log_file.write("%s %s\n" % (time.strftime("%H:%M:%S"), text))


def process_start_time(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except OSError:
        return None


def serve(args):
    directory = os.path.abspath(args.dir)
    os.makedirs(directory, exist_ok=True)
    make_certificates(directory)
    shared = Shared(directory, args.root or [])
    servers = {"http": Server(shared, None),
               "https": Server(shared, tls_context(directory, "")),
               "https_untrusted": Server(shared, tls_context(directory, "untrusted_"))}
    # Bound, never listening: connections to it are refused, and no one else can take it.
    closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    closed.bind((HOST, 0))
    for name, s in servers.items():
        shared.ports[name] = s.server_address[1]
    shared.ports["closed"] = closed.getsockname()[1]

    port_file = os.path.join(directory, "ports.txt")
    info = dict(shared.ports)
    info.update(pid=os.getpid(), dir=directory,
                ca=os.path.join(directory, "ca.pem"),
                ca_win=windows_path(os.path.join(directory, "ca.pem")),
                untrusted_ca=os.path.join(directory, "untrusted_ca.pem"),
                untrusted_ca_win=windows_path(os.path.join(directory, "untrusted_ca.pem")))
    tmp = port_file + ".%d" % os.getpid()
    with open(tmp, "w") as f:
        for k in ("pid", "http", "https", "https_untrusted", "closed", "ca", "ca_win",
                  "untrusted_ca", "untrusted_ca_win", "dir"):
            f.write("%s=%s\n" % (k, info[k]))
    for s in servers.values():
        threading.Thread(target=s.serve_forever, daemon=True).start()
    os.replace(tmp, port_file)
    shared.log("serving %s (pid %d, roots %s)" % (
        " ".join("%s=%d" % kv for kv in shared.ports.items()), os.getpid(), shared.roots))

    def leave(reason_text):
        shared.log("exiting: " + reason_text)
        try:
            with open(port_file) as f:
                if ("pid=%d\n" % os.getpid()) in f.read():
                    os.remove(port_file)
        except OSError:
            pass
        os._exit(0)

    signal.signal(signal.SIGTERM, lambda *_: leave("SIGTERM"))
    signal.signal(signal.SIGINT, lambda *_: leave("SIGINT"))
    watched = args.watch_pid
    watched_start = process_start_time(watched) if watched else None
    while True:
        time.sleep(1)
        if watched and process_start_time(watched) != watched_start:
            leave("process %d has ended" % watched)
        if time.monotonic() - shared.stats.last_activity > args.idle_exit:
            leave("idle for %d s" % args.idle_exit)


def read_port_file(directory):
    try:
        with open(os.path.join(directory, "ports.txt")) as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except OSError:
        return {}


def stop(args):
    info = read_port_file(args.dir)
    pid = int(info.get("pid", "0"))
    if pid:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                ours = b"http_server.py" in f.read()
        except OSError:
            ours = False
        if ours:
            os.kill(pid, signal.SIGTERM)
            for _ in range(50):
                if process_start_time(pid) is None:
                    break
                time.sleep(0.1)
            else:
                os.kill(pid, signal.SIGKILL)
            print("stopped the test server (pid %d)" % pid)
    try:
        os.remove(os.path.join(args.dir, "ports.txt"))
    except OSError:
        pass
    return 0


def start(args):
    directory = os.path.abspath(args.dir)
    os.makedirs(directory, exist_ok=True)
    stop(args)
    command = [sys.executable, os.path.abspath(__file__), "serve", "--dir", directory,
               "--watch-pid", str(args.watch_pid or os.getppid()),
               "--idle-exit", str(args.idle_exit)]
    for r in args.root or []:
        command += ["--root", r]
    # Detached and off the caller's pipes: ctest waits for the end of a test's output, and
    # the server must not hold it.
    with open(os.path.join(directory, "server.out"), "ab") as out:
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                start_new_session=True, close_fds=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        info = read_port_file(directory)
        if info.get("pid") == str(proc.pid):
            print("test server pid %s: http %s, https %s, https_untrusted %s, closed %s" % (
                info["pid"], info["http"], info["https"], info["https_untrusted"],
                info["closed"]))
            print("port file %s" % os.path.join(directory, "ports.txt"))
            return 0
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    sys.stderr.write("the test server did not start; see %s\n" %
                     os.path.join(directory, "server.out"))
    return 1


def main():
    parser = argparse.ArgumentParser(description="the tests' local HTTP/HTTPS server")
    parser.add_argument("command", choices=["serve", "start", "stop"])
    parser.add_argument("--dir", required=True, help="certificates, ports.txt and logs")
    parser.add_argument("--root", action="append", help="a directory /file/ may serve from")
    parser.add_argument("--watch-pid", type=int, default=0, help="end when this process ends")
    parser.add_argument("--idle-exit", type=int, default=1800, help="end after S idle seconds")
    args = parser.parse_args()
    if args.command == "serve":
        serve(args)
        return 0
    return start(args) if args.command == "start" else stop(args)


if __name__ == "__main__":
    sys.exit(main())

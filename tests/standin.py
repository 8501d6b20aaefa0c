#!/usr/bin/python3
"""A stand-in for the morvane service, for tests and the demo.

It listens on 127.0.0.1 as an HTTPS CONNECT proxy, ends each tunnel itself
and speaks TLS inside it (ALPN h2 and http/1.1, or http/1.1 only) with a
certificate for the requested host, signed by a throwaway CA made when the
stand-in starts. It also listens as a SOCKS4, 4a and 5 proxy, which hands
each connection to the same TLS side. Every request is recorded with the
reply it got; what it answers is decided by a handler that the test (or the
demo) sets, as a Reply: status, header fields, body, and faults (values such
as Truncate(20), Stall(), Refuse("goaway"); see the stages below).
"""

from __future__ import annotations

import _ssl
import argparse
import ctypes
import dataclasses
import datetime
import gzip
import ipaddress
import json
import os
import select
import socket
import socketserver
import ssl
import struct
import sys
import tempfile
import threading
import time
import warnings
import weakref
from typing import Callable, Optional

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID


# A reply is data: a status, header fields, a body, and the faults that bend
# how it goes on the wire. Each fault is a small value with one writer per
# protocol (its http1 and h2 methods; a fault that one protocol cannot carry
# says so when it is asked to). The order in which faults act is stated here
# once: each fault acts at one stage, a reply holds at most one fault per
# stage, and the writers of both protocols walk the stages in this order:
#
#   BEFORE   what the connection does before it answers (PostHandshake,
#            Hold);
#   ANSWER   whether a reply comes at all: the request turned away (Refuse,
#            Drop), never answered (Silent), bytes of the fault's own instead
#            of a reply (Raw), or a flood instead of the header (Flood with
#            before_header);
#   FRAMING  how the header frames the body (Lengths, Unannounced, Chunked);
#            by default one Content-Length, the body's;
#   BODY     how the body goes out (Truncate, Endless, Flood, and HTTP/2's
#            ResetWithHead, EndStreamAt, H2Ending); by default all of it,
#            ended as the framing ends it;
#   END      what the connection does once the reply is out (Close, Stall);
#            by default it serves the next request, or, after a body that
#            only the close ends, closes with a TLS close_notify.
#
# A writer that ends the connection ends the reply there: no later stage
# acts. Adding a fault is one value with its stage and its two writers.
BEFORE, ANSWER, FRAMING, BODY, END = range(5)
STAGES = ("BEFORE", "ANSWER", "FRAMING", "BODY", "END")
ENDS = True  # what a writer returns when it has ended the connection


class Fault:
    """One way a reply departs from a sound one (see the stages above)."""

    stage: int

    def http1(self, wire: "_Http1Reply"):
        raise ValueError(f"{self!r} has no HTTP/1.1 form")

    def h2(self, wire: "_H2Reply"):
        raise ValueError(f"{self!r} has no HTTP/2 form")


@dataclasses.dataclass(frozen=True)
class Reply:
    """What the service answers to one request."""

    status: int = 200
    body: bytes = b""
    headers: tuple = ()  # (name, value) pairs, sent in order
    faults: tuple = ()  # Fault values, at most one per stage

    def __post_init__(self):
        object.__setattr__(self, "headers", tuple(self.headers))
        object.__setattr__(self, "faults", tuple(self.faults))
        stages = [fault.stage for fault in self.faults]
        if len(set(stages)) != len(stages):
            raise ValueError(f"two faults at one stage: {self.faults!r}")

    def fault(self, stage: int) -> Optional[Fault]:
        """The reply's fault at `stage`, if any."""
        return next((f for f in self.faults if f.stage == stage), None)

    def with_faults(self, *faults: Fault) -> "Reply":
        return dataclasses.replace(self, faults=self.faults + faults)


def gzip_reply(body: bytes, **fields) -> Reply:
    """A reply whose body is `body` gzip-encoded, as the header says."""
    headers = tuple(fields.pop("headers", ())) + (("Content-Encoding", "gzip"),)
    return Reply(body=gzip.compress(body), headers=headers, **fields)


# BEFORE

@dataclasses.dataclass(frozen=True)
class PostHandshake(Fault):
    """A TLS 1.3 post-handshake message sent before the reply: "tickets"
    (two new session tickets) or "key_update" (a KeyUpdate that asks the
    client to update its keys too)."""

    message: str
    stage = BEFORE

    def http1(self, wire):
        _send_post_handshake(wire.tls, self.message)

    def h2(self, wire):
        _send_post_handshake(wire.tls, self.message)


@dataclasses.dataclass(frozen=True)
class Hold(Fault):
    """The reply waits, the request read, until `go` is set (or `limit`
    seconds have passed): a test can act between a run's start and its
    status line."""

    go: threading.Event
    limit: float = 30.0
    stage = BEFORE

    def http1(self, wire):
        self.go.wait(self.limit)

    def h2(self, wire):
        self.go.wait(self.limit)


# ANSWER

@dataclasses.dataclass(frozen=True)
class Refuse(Fault):
    """HTTP/2: the stream turned away unprocessed. "reset": a
    RST_STREAM(REFUSED_STREAM), and the connection goes on; "goaway": a
    GOAWAY(NO_ERROR) whose last stream id (0) is below the stream's, then
    the connection closes."""

    how: str = "reset"
    stage = ANSWER

    def h2(self, wire):
        if self.how == "reset":
            wire.conn.reset_stream(wire.stream_id, h2.errors.ErrorCodes.REFUSED_STREAM)
            return wire.finished()
        if self.how == "goaway":
            wire.conn.close_connection(h2.errors.ErrorCodes.NO_ERROR, last_stream_id=0)
            wire.tls.sendall(wire.conn.data_to_send())
            _close_cleanly(wire.tls)
            return ENDS
        raise ValueError(f"unknown refusal {self.how!r}")


@dataclasses.dataclass(frozen=True)
class Drop(Fault):
    """The request taken, and no reply: the connection ends with a TLS
    close_notify, never having announced it (no Connection: close, no
    GOAWAY)."""

    stage = ANSWER

    def http1(self, wire):
        _close_cleanly(wire.tls)
        return ENDS

    def h2(self, wire):
        _close_cleanly(wire.tls)
        return ENDS


class _Quiet(Fault):
    """The connection goes quiet, once what is due has gone out: it stays
    open, and nothing more comes or is read."""

    def http1(self, wire):
        return _go_quiet()

    def h2(self, wire):
        wire.tls.sendall(wire.conn.data_to_send())
        return _go_quiet()


@dataclasses.dataclass(frozen=True)
class Silent(_Quiet):
    """No answer at all: the connection stays open, and nothing comes."""

    stage = ANSWER


@dataclasses.dataclass(frozen=True)
class Raw(Fault):
    """HTTP/1.1: these bytes instead of a reply, then a close without TLS
    close_notify."""

    data: bytes
    stage = ANSWER

    def http1(self, wire):
        wire.tls.sendall(self.data)
        _hang_up(wire.tls)
        return ENDS


FLOODS = ("ping", "window-update", "priority", "empty-data", "padded-data", "key-update",
          "tickets")


@dataclasses.dataclass(frozen=True)
class Flood(Fault):
    """Sent at full speed, until the client goes away, in place of the body
    (or, with before_header, of the header): what carries no body byte.
    "ping", "window-update", "priority", "empty-data" or "padded-data"
    (HTTP/2 frames; the last three only in place of the body),
    "key-update" (TLS 1.3 KeyUpdates asking for one back) or "tickets" (TLS
    1.3 NewSessionTickets). Over HTTP/1.1, before_header sends the status
    line first."""

    kind: str
    before_header: bool = False

    def __post_init__(self):
        if self.kind not in FLOODS:
            raise ValueError(f"unknown flood {self.kind!r}")

    @property
    def stage(self):
        return ANSWER if self.before_header else BODY

    def http1(self, wire):
        if self.before_header:
            wire.tls.sendall(f"HTTP/1.1 {wire.reply.status} OK\r\n".encode())
        _flood(wire.tls, self.kind)
        return ENDS

    def h2(self, wire):
        wire.tls.sendall(wire.conn.data_to_send())
        # Before the header the flood stands alone; in place of the body its
        # DATA frames go on the reply's stream, whose windows conn keeps.
        conn = None if self.before_header else wire.conn
        _flood(wire.tls, self.kind, conn, wire.stream_id)
        return ENDS


# FRAMING

class Framing(Fault):
    """Which fields frame the body (the http1 and h2 writers give them), how
    a piece of the body goes out, and how the body ends (ENDS when that ends
    the connection)."""

    stage = FRAMING
    ends_with_the_close = False  # HTTP/1.1: only the close ends the body

    def piece(self, data: bytes) -> bytes:
        return data

    def end(self, wire):
        return None


@dataclasses.dataclass(frozen=True)
class Lengths(Framing):
    """Exactly these Content-Length values, each as a field of its own, in
    place of the body's length (the body itself goes out unchanged); None:
    the body's length (the framing of a sound reply)."""

    values: Optional[tuple] = None

    def fields(self, body: bytes) -> list:
        values = [str(len(body))] if self.values is None else list(self.values)
        return [("Content-Length", value) for value in values]

    def http1(self, wire):
        return self.fields(wire.reply.body)

    def h2(self, wire):
        return self.fields(wire.reply.body)


@dataclasses.dataclass(frozen=True)
class Unannounced(Framing):
    """No length: over HTTP/1.1 the body ends where the connection closes
    (Connection: close), over HTTP/2 with its stream (END_STREAM)."""

    ends_with_the_close = True

    def http1(self, wire):
        return [("Connection", "close")]

    def h2(self, wire):
        return []


@dataclasses.dataclass(frozen=True)
class Chunked(Framing):
    """HTTP/1.1: the body as one chunk, then, as `ending` says, the last
    chunk ("last-chunk"), nothing ("none"), or the last chunk followed by
    trailer fields without end, until the client goes away
    ("endless-trailers")."""

    ending: str = "last-chunk"

    def http1(self, wire):
        return [("Transfer-Encoding", "chunked")]

    def piece(self, data: bytes) -> bytes:
        return b"%x\r\n%s\r\n" % (len(data), data) if data else b""

    def end(self, wire):
        if self.ending == "last-chunk":
            wire.tls.sendall(b"0\r\n\r\n")
        elif self.ending == "endless-trailers":
            wire.tls.sendall(b"0\r\n")
            _flood(wire.tls, "trailers")
            return ENDS
        elif self.ending != "none":
            raise ValueError(f"unknown chunked ending {self.ending!r}")
        return None


SOUND_FRAMING = Lengths()


# BODY

@dataclasses.dataclass(frozen=True)
class Truncate(Fault):
    """Only the first `size` bytes of the body, the framing announcing it
    all; the body never ends (what follows is the END stage's)."""

    size: int
    stage = BODY

    def http1(self, wire):
        wire.tls.sendall(wire.framing.piece(wire.reply.body[: self.size]))

    def h2(self, wire):
        wire.queue(wire.reply.body[: self.size], end_stream=False)


ENDLESS_CHUNK = b"x" * 65536


@dataclasses.dataclass(frozen=True)
class Endless(Fault):
    """Body bytes after the header, without end, until the client goes
    away (as fast as HTTP/2 flow control allows)."""

    stage = BODY

    def http1(self, wire):
        while True:
            wire.tls.sendall(wire.framing.piece(ENDLESS_CHUNK))

    def h2(self, wire):
        wire.endless = True


@dataclasses.dataclass(frozen=True)
class ResetWithHead(Fault):
    """HTTP/2: the header (announcing the whole body) and a
    RST_STREAM(INTERNAL_ERROR) in one write, and no body."""

    stage = BODY

    def h2(self, wire):
        wire.conn.reset_stream(wire.stream_id, h2.errors.ErrorCodes.INTERNAL_ERROR)
        wire.tls.sendall(wire.conn.data_to_send())
        return wire.finished()


@dataclasses.dataclass(frozen=True)
class EndStreamAt(Fault):
    """HTTP/2: the header (announcing the whole body), then only `size`
    bytes of it with END_STREAM, all in one write."""

    size: int
    stage = BODY

    def h2(self, wire):
        wire.conn.send_data(wire.stream_id, wire.reply.body[: self.size], end_stream=True)
        wire.tls.sendall(wire.conn.data_to_send())
        return wire.finished()


H2_ENDINGS = ("push-promise-after-the-body", "push-promise-with-the-body",
              "goaway-with-the-end", "goaway-before-the-end")


@dataclasses.dataclass(frozen=True)
class H2Ending(Fault):
    """HTTP/2: how the body (one frame's worth) ends, each step in a TLS
    record of its own unless said. "push-promise-after-the-body": no
    END_STREAM, then PUSH_PROMISE frames, which the client never allowed (a
    protocol error); "push-promise-with-the-body": the same in one record.
    "goaway-with-the-end": END_STREAM on the DATA frame and a GOAWAY that
    keeps the stream, in one record; "goaway-before-the-end": that GOAWAY,
    then the DATA frame with END_STREAM. Then the connection waits a second
    for the client to go away, and closes."""

    kind: str
    stage = BODY

    def __post_init__(self):
        if self.kind not in H2_ENDINGS:
            raise ValueError(f"unknown HTTP/2 ending {self.kind!r}")

    def h2(self, wire):
        wire.tls.sendall(wire.conn.data_to_send())
        _h2_end_body(wire.conn, wire.tls, wire.stream_id, wire.reply.body, self.kind)
        return ENDS


# END

@dataclasses.dataclass(frozen=True)
class Close(Fault):
    """Once the reply is out, the connection ends, never having announced
    it (no Connection: close, no GOAWAY): with a TLS close_notify, or,
    without `notify`, a bare close, as anyone on the way could cut it."""

    notify: bool = True
    stage = END

    def http1(self, wire):
        return self._close(wire.tls)

    def h2(self, wire):
        wire.tls.sendall(wire.conn.data_to_send())
        return self._close(wire.tls)

    def _close(self, tls):
        if self.notify:
            _close_cleanly(tls)
        else:
            _hang_up(tls)
        return ENDS


@dataclasses.dataclass(frozen=True)
class Stall(_Quiet):
    """Once what the reply sends is out, the connection goes quiet: it
    stays open, and nothing more comes or is read."""

    stage = END


QUIET_SECONDS = 120  # far past every limit of the client's


def _go_quiet():
    time.sleep(QUIET_SECONDS)
    return ENDS


class _Http1Reply:
    """Writes one reply on an HTTP/1.1 connection, stage by stage."""

    def __init__(self, tls: ssl.SSLSocket, reply: Reply):
        self.tls = tls
        self.reply = reply
        self.framing = reply.fault(FRAMING) or SOUND_FRAMING

    def write(self):
        """Returns ENDS when the connection has ended."""
        reply = self.reply
        for stage in (BEFORE, ANSWER):
            fault = reply.fault(stage)
            if fault is not None and fault.http1(self) is ENDS:
                return ENDS
        head = f"HTTP/1.1 {reply.status} {_reason(reply.status)}\r\n"
        for name, value in list(reply.headers) + self.framing.http1(self):
            head += f"{name}: {value}\r\n"
        self.tls.sendall((head + "\r\n").encode("latin-1"))
        body = reply.fault(BODY)
        if body is None:
            self.tls.sendall(self.framing.piece(reply.body))
            if self.framing.end(self) is ENDS:
                return ENDS
        elif body.http1(self) is ENDS:
            return ENDS
        end = reply.fault(END)
        if end is not None:
            return end.http1(self)
        if self.framing.ends_with_the_close:
            _close_cleanly(self.tls)
            return ENDS
        return None


class _H2Reply:
    """Writes one reply on an HTTP/2 stream, stage by stage: start() up to
    the body, then send_more() as flow control lets the body out, and the
    END stage once it is all out."""

    def __init__(self, conn, tls: ssl.SSLSocket, stream_id: int, reply: Reply):
        self.conn = conn
        self.tls = tls
        self.stream_id = stream_id
        self.reply = reply
        self.framing = reply.fault(FRAMING) or SOUND_FRAMING
        self.pending = b""  # body bytes still to send
        self.end_stream = True  # whether END_STREAM follows them
        self.endless = False
        self.done = False  # nothing more to send on the stream

    def queue(self, data: bytes, end_stream: bool):
        self.pending, self.end_stream = data, end_stream

    def finished(self):
        self.done = True
        return None

    def start(self):
        """Returns ENDS when the connection has ended."""
        reply = self.reply
        for stage in (BEFORE, ANSWER):
            fault = reply.fault(stage)
            if fault is not None:
                if fault.h2(self) is ENDS:
                    return ENDS
                if self.done:
                    return None
        fields = [(":status", str(reply.status))]
        fields += [(n.lower(), v) for n, v in list(reply.headers) + self.framing.h2(self)]
        self.conn.send_headers(self.stream_id, fields)
        body = reply.fault(BODY)
        if body is None:
            self.queue(reply.body, end_stream=True)
            return None
        return body.h2(self)

    def send_more(self):
        """Sends what flow control allows; once the body is out, acts the
        END stage. Returns ENDS when the connection has ended."""
        if self.done:
            return None
        if self.endless:
            while _h2_send(self.conn, self.tls, self.stream_id, ENDLESS_CHUNK, False) == len(
                    ENDLESS_CHUNK):
                pass
            return None
        sent = _h2_send(self.conn, self.tls, self.stream_id, self.pending, self.end_stream)
        self.pending = self.pending[sent:]
        if self.pending:
            return None
        self.done = True
        end = self.reply.fault(END)
        return end.h2(self) if end is not None else None


@dataclasses.dataclass
class Request:
    """One request as the service received it, and what it answered."""

    protocol: str  # "h2" or "http/1.1"
    host: str  # the host the tunnel was opened for
    method: str
    path: str
    headers: list  # (name, value) pairs in order, as received
    raw_lines: list  # HTTP/1.1 only: the header lines as sent
    earlier: int = 0  # how many requests came before this one on its connection
    answer: Optional[Reply] = None  # the reply the handler gave

    @property
    def refused(self) -> bool:
        """Turned away unanswered (Refuse, Drop): the request never reached
        the service as far as the client can tell."""
        return self.answer is not None and isinstance(self.answer.fault(ANSWER), (Refuse, Drop))

    def header(self, name: str) -> Optional[str]:
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


@dataclasses.dataclass
class SocksRequest:
    """One SOCKS request as the proxy received it."""

    protocol: str  # "socks4", "socks4a" or "socks5"
    address_type: str  # "ipv4", "ipv6" or "domain": how the target was written
    host: str  # the target: a name, or an address in its usual text form
    port: int
    # The credentials as the bytes came: SOCKS5's RFC 1929 user name and
    # password (None when no username/password login took place), or the
    # SOCKS4 user id (and no password).
    user: Optional[bytes] = None
    password: Optional[bytes] = None


def default_handler(request: Request) -> Reply:
    return Reply(status=404, body=b'{"error":"no such endpoint"}')


class Authority:
    """A throwaway CA that issues a certificate for any host on demand."""

    def __init__(self, directory: str):
        self.directory = directory
        self.key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "stand-in test CA")])
        now = datetime.datetime.now(datetime.timezone.utc)
        self.cert = (
            x509.CertificateBuilder()
            .subject_name(name)
            .issuer_name(name)
            .public_key(self.key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(
                x509.KeyUsage(True, False, False, False, False, True, True, False, False),
                critical=True,
            )
            .add_extension(
                x509.SubjectKeyIdentifier.from_public_key(self.key.public_key()), critical=False
            )
            .sign(self.key, hashes.SHA256())
        )
        self.ca_file = os.path.join(directory, "ca.pem")
        with open(self.ca_file, "wb") as out:
            out.write(self.cert.public_bytes(serialization.Encoding.PEM))
        self._contexts: dict = {}
        self._files: dict = {}
        self._lock = threading.Lock()

    def issue(self, host: str, cn_only: bool = False, rsa_key: bool = False) -> tuple:
        """A key and a certificate for host, signed by this CA. The host is
        named in the subject CN and, unless cn_only, in a subjectAltName (an
        IP address entry when host is one)."""
        if rsa_key:
            key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        else:
            key = ec.generate_private_key(ec.SECP256R1())
        now = datetime.datetime.now(datetime.timezone.utc)
        builder = (
            x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host)]))
            .issuer_name(self.cert.subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
        )
        if not cn_only:
            try:
                name = x509.IPAddress(ipaddress.ip_address(host))
            except ValueError:
                name = x509.DNSName(host)
            builder = builder.add_extension(x509.SubjectAlternativeName([name]), critical=False)
        cert = (
            builder.add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(
                x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False
            )
            .add_extension(
                x509.AuthorityKeyIdentifier.from_issuer_public_key(self.key.public_key()),
                critical=False,
            )
            .sign(self.key, hashes.SHA256())
        )
        return key, cert

    def context_by_name(self, alpn: tuple, named: list, cn_only: bool = False,
                        tls_version: Optional[ssl.TLSVersion] = None) -> ssl.SSLContext:
        """A server context that presents a certificate for whatever host the
        client names in its hello (SNI), and stores that name in named[0]."""
        self.context("localhost", alpn, cn_only, tls_version)  # makes the fallback's files
        cert_file, key_file = self._files[("localhost", alpn, cn_only, tls_version)]
        # The protocol version is settled before the name is seen, so the
        # first context already carries the same limits.
        context = _server_context(cert_file, key_file, alpn, tls_version)

        def choose(tls_object, server_name, _context):
            named[0] = server_name or "localhost"
            tls_object.context = self.context(named[0], alpn, cn_only, tls_version)

        context.sni_callback = choose
        return context

    def context(self, host: str, alpn: tuple, cn_only: bool = False,
                tls_version: Optional[ssl.TLSVersion] = None) -> ssl.SSLContext:
        """A server context presenting a certificate for host; with
        tls_version, one that speaks that protocol version only (with an RSA
        key, so that the old versions' RSA key exchange can be offered)."""
        with self._lock:
            cache_key = (host, alpn, cn_only, tls_version)
            if cache_key not in self._contexts:
                key, cert = self.issue(host, cn_only=cn_only, rsa_key=tls_version is not None)
                stem = os.path.join(self.directory, f"{host}-{len(self._contexts)}")
                with open(stem + ".key", "wb") as out:
                    out.write(
                        key.private_bytes(
                            serialization.Encoding.PEM,
                            serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption(),
                        )
                    )
                with open(stem + ".crt", "wb") as out:
                    out.write(cert.public_bytes(serialization.Encoding.PEM))
                self._contexts[cache_key] = _server_context(
                    stem + ".crt", stem + ".key", alpn, tls_version)
                self._files[cache_key] = (stem + ".crt", stem + ".key")
            return self._contexts[cache_key]


def _server_context(cert_file: str, key_file: str, alpn: tuple,
                    tls_version: Optional[ssl.TLSVersion]) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    if alpn:
        context.set_alpn_protocols(list(alpn))
    if tls_version is not None:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            context.minimum_version = tls_version
            context.maximum_version = tls_version
        # Security level 0 lets this OpenSSL offer what such an old server
        # offers: plain RSA key exchange with SHA-1 MACs.
        context.set_ciphers("AES128-SHA:AES256-SHA:@SECLEVEL=0")
    return context


class StandIn:
    """The proxy and the service behind it; start() runs it in threads."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="vessel-standin-")
        self.authority = Authority(self._tmp.name)
        stranger_dir = os.path.join(self._tmp.name, "stranger")
        os.mkdir(stranger_dir)
        self.stranger = Authority(stranger_dir)  # a CA that nobody trusts
        self.ca_file = self.authority.ca_file
        self.requests: list = []
        self.tunnels: list = []  # hosts CONNECT asked for
        self.connect_requests: list = []  # the (name, value) header fields of each CONNECT
        self.handshakes: list = []  # the host of each service TLS handshake completed
        self.socks_requests: list = []  # a SocksRequest for each request the SOCKS proxy read
        self._lock = threading.Lock()
        self._server: Optional[socketserver.ThreadingTCPServer] = None
        self._https_proxy: Optional[socket.socket] = None
        self._socks: Optional[socket.socket] = None
        self.port = 0
        self.https_proxy_port = 0
        self.socks_port = 0
        self.reset()

    def reset(self):
        self.handler: Callable[[Request], Reply] = default_handler
        self.alpn: tuple = ("h2", "http/1.1")
        self.untrusted = False  # serve a certificate from an unknown CA
        self.cn_only = False  # name the host in the certificate's subject CN only, no SAN
        # Speak only this protocol version (ssl.TLSVersion.TLSv1, ...), with an
        # RSA certificate and RSA key exchange; None: what this OpenSSL offers.
        self.tls_version: Optional[ssl.TLSVersion] = None
        # The service's handshake: "stall", the tunnel opened and then no TLS
        # answer at all; "hang-up", the client's hello read and the
        # connection closed; None, a sound handshake.
        self.handshake_fault: Optional[str] = None
        # The proxies: "refuse", each answers a request for a tunnel with a
        # refusal in its own protocol (CONNECT: 403; SOCKS5: "connection not
        # allowed by ruleset"; SOCKS4: "rejected or failed"); "tls-stall",
        # the HTTPS proxy accepts a connection and never answers its TLS.
        self.proxy_fault: Optional[str] = None
        with self._lock:
            self.requests.clear()
            self.tunnels.clear()
            self.connect_requests.clear()
            self.handshakes.clear()
            self.socks_requests.clear()

    def _answer(self, request: Request) -> Reply:
        """Records the request, and gives the handler's reply to it."""
        with self._lock:
            self.requests.append(request)
        request.answer = self.handler(request)
        return request.answer

    def start(self) -> "StandIn":
        standin = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                # Small writes must not wait for delayed acknowledgements.
                self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                try:
                    standin._serve_proxy_client(self.request)
                except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
                    pass

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self._server = Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        self._https_proxy = socket.create_server(("127.0.0.1", 0))
        self.https_proxy_port = self._https_proxy.getsockname()[1]
        self._accept_on(self._https_proxy, self._serve_https_proxy_client)
        self._socks = socket.create_server(("127.0.0.1", 0))
        self.socks_port = self._socks.getsockname()[1]
        self.serve_socks(self._socks)
        return self

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
        if self._https_proxy:
            self._https_proxy.close()
        if self._socks:
            self._socks.close()
        self._tmp.cleanup()

    @property
    def proxy_url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    @property
    def https_proxy_url(self) -> str:
        """The same CONNECT proxy, spoken to over TLS (a certificate for the
        IP address 127.0.0.1 from the trusted CA)."""
        return f"https://127.0.0.1:{self.https_proxy_port}"

    def socks_url(self, scheme: str, userinfo: str = "", port: Optional[int] = None) -> str:
        """The SOCKS proxy's URL with `scheme` (socks4, socks4a, socks5,
        socks5h: the proxy speaks each), and `userinfo` ("user:password", as
        the URL writes it) when given; `port` instead of the stand-in's own
        SOCKS port (where serve_socks serves another listener)."""
        at = f"{userinfo}@" if userinfo else ""
        return f"{scheme}://{at}127.0.0.1:{port or self.socks_port}"

    # The proxy side: one CONNECT per client connection.
    def _serve_proxy_client(self, sock, tunnel: Optional[Callable] = None):
        """Answers one CONNECT on sock, then hands the tunnel to `tunnel`
        (sock, host); by default the service speaks TLS on sock itself."""
        head = _read_head(sock)
        if head is None:
            return
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3 or parts[0] != "CONNECT":
            sock.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        if self.proxy_fault == "refuse":
            sock.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        host = parts[1].rsplit(":", 1)[0]
        fields = [tuple(p.strip() for p in line.split(":", 1)) for line in lines[1:] if line]
        with self._lock:
            self.tunnels.append(host)
            self.connect_requests.append(fields)
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        (tunnel or self._serve_tls)(sock, host)

    def _serve_https_proxy_client(self, sock: socket.socket):
        if self.proxy_fault == "tls-stall":
            sock.settimeout(120)
            while sock.recv(4096):
                pass
            return
        context = self.authority.context("127.0.0.1", ())
        with context.wrap_socket(sock, server_side=True) as outer:
            self._serve_proxy_client(outer, self._relay)

    def _relay(self, outer: ssl.SSLSocket, host: str):
        """Carries the tunnel inside the proxy's TLS: the service speaks TLS
        on one end of a socket pair, and the bytes of the other end go to
        and fro through `outer`. All use of `outer` stays on this thread."""
        inner, served = socket.socketpair()

        def serve():
            try:
                with served:
                    self._serve_tls(served, host)
            except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
                pass

        threading.Thread(target=serve, daemon=True).start()
        with inner:
            while True:
                if outer.pending():
                    readable = [outer]
                else:
                    readable, _, _ = select.select([outer, inner], [], [])
                if outer in readable:
                    data = outer.recv(65536)
                    if not data:
                        return  # the client went away
                    inner.sendall(data)
                if inner in readable:
                    data = inner.recv(65536)
                    if not data:
                        break  # the service ended the tunnel
                    outer.sendall(data)
        _close_cleanly(outer)

    def serve_direct(self, listener: socket.socket):
        """Also serves TLS connections made straight to `listener` (no
        proxy), choosing the certificate by the name the client asks for."""
        self._accept_on(listener, lambda sock: self._serve_tls(sock, None))

    def serve_proxy(self, listener: socket.socket):
        """Also acts as the CONNECT proxy on `listener`."""
        self._accept_on(listener, self._serve_proxy_client)

    def serve_socks(self, listener: socket.socket):
        """Also acts as the SOCKS proxy (SOCKS4, 4a and 5) on `listener`."""
        self._accept_on(listener, self._serve_socks_client)

    # The SOCKS side: one request per client connection, then the service
    # speaks TLS on the same connection, as it does in a CONNECT tunnel.
    def _serve_socks_client(self, sock: socket.socket):
        version = _read_exact(sock, 1)
        if version == b"\x05":
            request = self._read_socks5_request(sock)
        elif version == b"\x04":
            request = self._read_socks4_request(sock)
        else:
            return
        if request is None:
            return
        with self._lock:
            self.socks_requests.append(request)
        refuses = self.proxy_fault == "refuse"
        if request.protocol == "socks5":
            # Succeeded (or not allowed by ruleset), bound to 0.0.0.0:0.
            code = b"\x02" if refuses else b"\x00"
            sock.sendall(b"\x05" + code + b"\x00\x01" + bytes(6))
        else:
            code = b"\x5b" if refuses else b"\x5a"  # rejected / granted
            sock.sendall(b"\x00" + code + bytes(6))
        if refuses:
            return
        # For an address, the certificate follows the name the client asks for.
        self._serve_tls(sock, request.host if request.address_type == "domain" else None)

    @staticmethod
    def _read_socks5_request(sock: socket.socket) -> Optional[SocksRequest]:
        """Reads a SOCKS5 greeting (its version byte already read), a
        username/password login when the client offers one (RFC 1929), and
        a CONNECT request (RFC 1928); None when the client stops short or
        asks for something else."""
        count = _read_exact(sock, 1)
        methods = _read_exact(sock, count[0]) if count else None
        if methods is None:
            return None
        user = password = None
        if 0x02 in methods:
            sock.sendall(b"\x05\x02")
            if _read_exact(sock, 1) != b"\x01":
                return None
            length = _read_exact(sock, 1)
            user = _read_exact(sock, length[0]) if length else None
            length = _read_exact(sock, 1) if user is not None else None
            password = _read_exact(sock, length[0]) if length else None
            if password is None:
                return None
            sock.sendall(b"\x01\x00")
        elif 0x00 in methods:
            sock.sendall(b"\x05\x00")
        else:
            sock.sendall(b"\x05\xff")
            return None
        head = _read_exact(sock, 4)
        if head is None or head[:3] != b"\x05\x01\x00":
            return None
        if head[3] == 0x01:
            address = _read_exact(sock, 4)
            kind, host = "ipv4", address and str(ipaddress.IPv4Address(address))
        elif head[3] == 0x04:
            address = _read_exact(sock, 16)
            kind, host = "ipv6", address and str(ipaddress.IPv6Address(address))
        elif head[3] == 0x03:
            length = _read_exact(sock, 1)
            name = _read_exact(sock, length[0]) if length else None
            kind, host = "domain", name and name.decode("latin-1")
        else:
            return None
        port = _read_exact(sock, 2) if host is not None else None
        if port is None:
            return None
        return SocksRequest("socks5", kind, host, int.from_bytes(port, "big"), user, password)

    @staticmethod
    def _read_socks4_request(sock: socket.socket) -> Optional[SocksRequest]:
        """Reads a SOCKS4 CONNECT request (its version byte already read):
        port, IPv4 address and user id, and the host name after them when
        the address is 0.0.0.x with x > 0 (SOCKS4a); None when the client
        stops short or asks for something else."""
        head = _read_exact(sock, 7)
        if head is None or head[0] != 0x01:
            return None
        port = int.from_bytes(head[1:3], "big")
        user = _read_to_nul(sock)
        if user is None:
            return None
        if head[3:6] == b"\x00\x00\x00" and head[6] != 0:
            name = _read_to_nul(sock)
            if name is None:
                return None
            return SocksRequest("socks4a", "domain", name.decode("latin-1"), port, user)
        return SocksRequest("socks4", "ipv4", str(ipaddress.IPv4Address(head[3:7])), port, user)

    def _accept_on(self, listener: socket.socket, serve: Callable):
        def serve_one(sock):
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                with sock:
                    serve(sock)
            except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
                pass

        def accept_loop():
            while True:
                try:
                    sock, _ = listener.accept()
                except OSError:
                    return
                threading.Thread(target=serve_one, args=(sock,), daemon=True).start()

        threading.Thread(target=accept_loop, daemon=True).start()

    def _serve_tls(self, sock: socket.socket, host: Optional[str]):
        """Speaks TLS on sock as `host`; with no host, as the host the
        client names in its hello (SNI)."""
        if self.handshake_fault == "stall":
            sock.settimeout(120)
            while sock.recv(4096):
                pass
            return
        if self.handshake_fault == "hang-up":
            # The client's hello, whole, so that the close that follows is a
            # plain end of the stream and no reset over unread bytes.
            record = _read_exact(sock, 5)
            if record is not None:
                _read_exact(sock, int.from_bytes(record[3:5], "big"))
            _hang_up(sock)
            return
        signer = self.stranger if self.untrusted else self.authority
        named = [host]
        if host is None:
            context = signer.context_by_name(self.alpn, named, self.cn_only, self.tls_version)
        else:
            context = signer.context(host, self.alpn, self.cn_only, self.tls_version)
        tls = context.wrap_socket(sock, server_side=True)
        host = named[0]
        with self._lock:
            self.handshakes.append(host)
        if tls.selected_alpn_protocol() == "h2":
            self._serve_h2(tls, host)
        else:
            self._serve_http1(tls, host)

    def _serve_http1(self, tls: ssl.SSLSocket, host: str):
        earlier = 0
        while True:
            head = _read_head(tls)
            if head is None:
                return
            lines = head.decode("latin-1").split("\r\n")
            method, path, _ = lines[0].split(" ", 2)
            raw = [line for line in lines[1:] if line]
            headers = [tuple(p.strip() for p in line.split(":", 1)) for line in raw]
            request = Request("http/1.1", host, method, path, headers, raw, earlier=earlier)
            earlier += 1
            if _Http1Reply(tls, self._answer(request)).write() is ENDS:
                return

    def _serve_h2(self, tls: ssl.SSLSocket, host: str):
        # Outgoing header blocks are not checked: a broken server's fields
        # (two Content-Length values, one that is no number) go out as given.
        config = h2.config.H2Configuration(
            client_side=False, header_encoding="utf-8", validate_outbound_headers=False)
        conn = h2.connection.H2Connection(config=config)
        conn.initiate_connection()
        tls.sendall(conn.data_to_send())
        streams: dict = {}  # stream id -> the _H2Reply still sending on it
        earlier = 0
        while True:
            data = tls.recv(65536)
            if not data:
                return
            for event in conn.receive_data(data):
                if not isinstance(event, h2.events.RequestReceived):
                    continue
                fields = list(event.headers)
                pseudo = dict(f for f in fields if f[0].startswith(":"))
                headers = [f for f in fields if not f[0].startswith(":")]
                request = Request("h2", host, pseudo.get(":method", ""), pseudo.get(":path", ""),
                                  headers, [], earlier=earlier)
                earlier += 1
                wire = _H2Reply(conn, tls, event.stream_id, self._answer(request))
                if wire.start() is ENDS:
                    return
                streams[event.stream_id] = wire
            for stream_id, wire in list(streams.items()):
                if wire.send_more() is ENDS:
                    return
                if wire.done:
                    del streams[stream_id]
            tls.sendall(conn.data_to_send())


def _h2_send(conn, tls, stream_id: int, body: bytes, end: bool) -> int:
    """Sends as much of body as flow control allows; returns bytes sent."""
    sent = 0
    while sent < len(body):
        window = min(conn.local_flow_control_window(stream_id), conn.max_outbound_frame_size)
        if window <= 0:
            return sent
        chunk = body[sent : sent + window]
        conn.send_data(stream_id, chunk)
        sent += len(chunk)
        tls.sendall(conn.data_to_send())
    if end:
        conn.end_stream(stream_id)
    return sent


def _push_promises(stream_id: int) -> bytes:
    """Three PUSH_PROMISE frames on stream_id, built by hand (h2 refuses to
    send a push the client turned off): each END_HEADERS, promising streams
    2, 4 and 6 with the HPACK block ":method: GET" (static index 2)."""
    frames = b""
    for promised in (2, 4, 6):
        payload = struct.pack(">I", promised) + b"\x82"
        frames += (struct.pack(">I", len(payload))[1:] + b"\x05\x04"
                   + struct.pack(">I", stream_id) + payload)
    return frames


def _h2_end_body(conn, tls, stream_id: int, body: bytes, ending: str):
    """Sends body and its ending (see H2Ending), then closes."""
    goaway_code = h2.errors.ErrorCodes.NO_ERROR
    if ending == "push-promise-after-the-body":
        conn.send_data(stream_id, body)
        tls.sendall(conn.data_to_send())
        tls.sendall(_push_promises(stream_id))
    elif ending == "push-promise-with-the-body":
        conn.send_data(stream_id, body)
        tls.sendall(conn.data_to_send() + _push_promises(stream_id))
    elif ending == "goaway-with-the-end":
        conn.send_data(stream_id, body, end_stream=True)
        conn.close_connection(goaway_code, last_stream_id=stream_id)
        tls.sendall(conn.data_to_send())
    elif ending == "goaway-before-the-end":
        # By hand: h2 sends nothing more once it has sent GOAWAY.
        payload = struct.pack(">II", stream_id, goaway_code)
        tls.sendall(struct.pack(">I", len(payload))[1:] + b"\x07\x00" + struct.pack(">I", 0)
                    + payload)
        conn.send_data(stream_id, body, end_stream=True)
        tls.sendall(conn.data_to_send())
    else:
        raise ValueError(f"unknown HTTP/2 ending {ending!r}")
    tls.settimeout(1)
    try:
        while tls.recv(65536):
            pass
    except OSError:
        pass
    _close_cleanly(tls)


# Python's ssl module has no way to make a server send a TLS 1.3
# post-handshake message when it chooses, so libssl is called through ctypes
# on the connection's own SSL object. The pointer to it sits in the
# _ssl._SSLSocket behind an ssl.SSLSocket: CPython 3.11 lays that object out
# as PyObject_HEAD, then `Socket` (a weak reference to the ssl.SSLSocket),
# then `SSL *ssl`. Both the layout and the library are checked before the
# pointer is used, so that another Python or another libssl fails with a
# clear error instead of writing through a wrong pointer.
_LIBSSL = None
SSL_KEY_UPDATE_REQUESTED = 1


def _libssl() -> ctypes.CDLL:
    """libssl, once it is known to be the one the ssl module uses."""
    global _LIBSSL
    if _LIBSSL is None:
        library = ctypes.CDLL("libssl.so.3")
        with open("/proc/self/maps") as maps:
            mapped = {line.split()[-1] for line in maps
                      if os.path.basename(line.split()[-1]).startswith("libssl.so")}
        if len(mapped) != 1:
            raise RuntimeError(f"not one libssl in this process, but {sorted(mapped)}: the "
                               "ssl module's connections cannot be reached through ctypes")
        for name, arguments in [("SSL_get_fd", [ctypes.c_void_p]),
                                ("SSL_version", [ctypes.c_void_p]),
                                ("SSL_new_session_ticket", [ctypes.c_void_p]),
                                ("SSL_key_update", [ctypes.c_void_p, ctypes.c_int])]:
            function = getattr(library, name)
            function.argtypes = arguments
            function.restype = ctypes.c_int
        _LIBSSL = library
    return _LIBSSL


def _ssl_pointer(tls: ssl.SSLSocket) -> int:
    """The SSL* of tls, checked: its weak reference to tls is where the
    layout puts it, and the SSL object speaks TLS 1.3 on tls's descriptor."""
    library = _libssl()
    sslobj = getattr(tls, "_sslobj", None)
    if type(sslobj) is not _ssl._SSLSocket:
        raise RuntimeError(f"no _ssl._SSLSocket behind {tls!r}")
    head = ctypes.sizeof(ctypes.c_ssize_t) + ctypes.sizeof(ctypes.c_void_p)  # refcount, type
    if sys.getsizeof(sslobj) < head + 2 * ctypes.sizeof(ctypes.c_void_p):
        raise RuntimeError("_ssl._SSLSocket is smaller than the layout assumed")
    socket_ref = ctypes.c_void_p.from_address(id(sslobj) + head).value
    if socket_ref not in {id(ref) for ref in weakref.getweakrefs(tls)}:
        raise RuntimeError("_ssl._SSLSocket does not hold its socket where this Python's "
                           "layout was assumed to (CPython 3.11)")
    pointer = ctypes.c_void_p.from_address(id(sslobj) + head + ctypes.sizeof(ctypes.c_void_p))
    if not pointer.value or library.SSL_get_fd(pointer) != tls.fileno():
        raise RuntimeError("_ssl._SSLSocket's SSL pointer does not lead to this connection")
    if library.SSL_version(pointer) != 0x0304:  # TLS1_3_VERSION
        raise RuntimeError(f"post-handshake messages need TLS 1.3, not {tls.version()}")
    return pointer.value


def _send_post_handshake(tls: ssl.SSLSocket, message: str):
    """Sends `message` ("tickets" or "key_update") on tls now."""
    library = _libssl()
    pointer = _ssl_pointer(tls)
    if message == "tickets":
        queued = all(library.SSL_new_session_ticket(pointer) == 1 for _ in range(2))
    elif message == "key_update":
        queued = library.SSL_key_update(pointer, SSL_KEY_UPDATE_REQUESTED) == 1
    else:
        raise ValueError(f"unknown post-handshake message {message!r}")
    if not queued:
        raise RuntimeError(f"libssl would not queue the {message} message")
    # The messages are queued for the next write; a handshake step sends them
    # at once, without application data.
    tls.do_handshake()


# One write of each flood: many small frames or fields at once, so that the
# stand-in keeps the client's read busy.
_FLOOD_WRITES = {
    "ping": b"\x00\x00\x08\x06\x00\x00\x00\x00\x00" + b"\x00" * 8,
    # An increment of 1 to the connection's window: far from its 2^31 cap.
    "window-update": b"\x00\x00\x04\x08\x00\x00\x00\x00\x00\x00\x00\x00\x01",
    "trailers": b"X-Trailer: " + b"t" * 100 + b"\r\n",
}
# Frames on the reply's stream that carry no body byte, as (head before the
# stream id, payload): an empty DATA frame, and a PRIORITY frame that makes
# the stream depend on none with weight 16.
_STREAM_FLOOD_FRAMES = {
    "empty-data": (b"\x00\x00\x00\x00\x00", b""),
    "priority": (b"\x00\x00\x05\x02\x00", b"\x00\x00\x00\x00\x0f"),
}
# A DATA frame that holds only padding carries no body byte either, but
# counts against flow control: as many go out as the client's window allows.
PADDING = 8
FLOOD_SECONDS = 90  # far past the client's 60 s stall limit


def _flood(tls: ssl.SSLSocket, kind: str, conn=None, stream_id: int = 0):
    """Sends `kind` (see Flood; "trailers" for Chunked's endless trailers)
    on tls at full speed until the client goes away or FLOOD_SECONDS pass,
    reading what the client sends meanwhile
    (acknowledgements, window updates, its own KeyUpdates), so that the
    client is never held up by a full send buffer. DATA frames go on
    stream_id of the HTTP/2 connection conn, which keeps the windows."""
    if kind in _STREAM_FLOOD_FRAMES:
        head, payload = _STREAM_FLOOD_FRAMES[kind]
        batch = (head + struct.pack(">I", stream_id) + payload) * 1000
    elif kind in _FLOOD_WRITES:
        batch = _FLOOD_WRITES[kind] * 1000
    elif kind not in ("key-update", "tickets", "padded-data"):
        raise ValueError(f"unknown flood {kind!r}")
    ends = time.monotonic() + FLOOD_SECONDS
    while time.monotonic() < ends:
        while tls.pending() or select.select([tls], [], [], 0)[0]:
            data = tls.recv(65536)
            if not data:
                return
            if conn is not None:
                conn.receive_data(data)
        if kind == "key-update":
            _send_post_handshake(tls, "key_update")
        elif kind == "tickets":
            _send_post_handshake(tls, "tickets")
        elif kind == "padded-data":
            room = conn.local_flow_control_window(stream_id) // (PADDING + 1)
            if room == 0:
                select.select([tls], [], [], 0.01)  # for the client's window update
            for _ in range(min(room, 1000)):
                conn.send_data(stream_id, b"", pad_length=PADDING)
            tls.sendall(conn.data_to_send())
        else:
            tls.sendall(batch)


def _close_cleanly(tls: ssl.SSLSocket):
    """Ends the connection with a TLS close_notify, then closes it. The
    client's own close_notify is waited for a little, so that the close does
    not turn into a TCP reset over bytes the client sent meanwhile."""
    tls.settimeout(5)
    try:
        tls.unwrap().close()
    except (OSError, ssl.SSLError, ValueError):
        pass
    tls.close()


def _hang_up(tls: ssl.SSLSocket):
    """Ends the connection mid-reply without a TLS close, and without a TCP
    reset that could make the client drop what was already sent."""
    tls.shutdown(socket.SHUT_WR)
    tls.settimeout(5)
    try:
        while tls.recv(65536):
            pass
    except OSError:
        pass


def _reason(status: int) -> str:
    from http import HTTPStatus

    try:
        return HTTPStatus(status).phrase
    except ValueError:
        return "Status"


def _read_exact(sock, size: int) -> Optional[bytes]:
    """Reads exactly `size` bytes; None when the peer closes first."""
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def _read_to_nul(sock, limit: int = 1024) -> Optional[bytes]:
    """Reads up to a NUL byte and returns what came before it; None when the
    peer closes first or sends more than `limit` bytes without one."""
    data = b""
    while True:
        byte = _read_exact(sock, 1)
        if byte is None or len(data) >= limit:
            return None
        if byte == b"\x00":
            return data
        data += byte


def _read_head(sock) -> Optional[bytes]:
    """Reads up to the blank line that ends a request head."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(1)
        if not chunk:
            return None
        data += chunk
        if len(data) > 1 << 20:
            return None
    return data[:-4]


DEMO_CONTAINER = {
    "name": "web-shop-1",
    "IPAddress": "10.20.0.14",
    "MacAddress": "02:42:0a:14:00:0e",
    "memory": "2G",
    "cpus": "2",
    "restarts": 1,
    "state": {
        "Status": "running",
        "Running": True,
        "Paused": False,
        "Restarting": False,
        "OOMKilled": False,
        "Dead": False,
        "Pid": 48213,
        "ExitCode": 0,
        "Error": "",
        "StartedAt": "2026-12-19T08:14:03.512Z",
        "FinishedAt": "2026-12-18T23:59:41.007Z",
    },
    "created": "2026-11-02T10:31:55.208Z",
    "image": "registry.morvane.com/shop/web:4.2",
}
DEMO_EXPIRY = {"action": "none", "completed": "yes", "expireDate": "2027-01-31 23:59:59 UTC"}


def demo_handler(request: Request) -> Reply:
    if request.header("x-morvane-auth") != "demo-token":
        return Reply(status=401, body=b'{"error":"unauthorized"}')
    if request.path == "/info":
        return gzip_reply(json.dumps(DEMO_CONTAINER).encode())
    if request.path == "/time":
        return Reply(body=json.dumps(DEMO_EXPIRY).encode())
    return default_handler(request)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--ready-file", required=True,
                        help="where to write the proxy URL and the CA file, once listening")
    args = parser.parse_args()
    standin = StandIn().start()
    standin.handler = demo_handler
    with open(args.ready_file + ".tmp", "w") as out:
        json.dump({"proxy": standin.proxy_url, "ca_file": standin.ca_file}, out)
    os.replace(args.ready_file + ".tmp", args.ready_file)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        standin.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())

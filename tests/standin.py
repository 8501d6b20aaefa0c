#!/usr/bin/python3
"""A stand-in for the morvane service, for tests and the demo.

It listens on 127.0.0.1 as an HTTPS CONNECT proxy, ends each tunnel itself
and speaks TLS inside it (ALPN h2 and http/1.1, or http/1.1 only) with a
certificate for the requested host, signed by a throwaway CA made when the
stand-in starts. It also listens as a SOCKS4, 4a and 5 proxy, which hands
each connection to the same TLS side. Every request is recorded; what it
answers is decided by a handler that the test (or the demo) sets.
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


@dataclasses.dataclass
class Reply:
    """What the service answers to one request."""

    status: int = 200
    body: bytes = b""
    headers: list = dataclasses.field(default_factory=list)
    gzip: bool = False  # send the body gzip-encoded
    corrupt_gzip: bool = False  # claim gzip, send broken data
    truncate_at: Optional[int] = None  # announce the whole body, send this much
    stall_at: Optional[int] = None  # send this much of the body, then go quiet
    raw_head: Optional[bytes] = None  # HTTP/1.1: send these bytes, then hang up
    never: bool = False  # never answer at all
    unannounced: bool = False  # send no Content-Length: the end is the close
    # Send exactly these Content-Length values, each as a field of its own,
    # instead of the body's length (the body itself goes out unchanged).
    content_length: Optional[list] = None
    endless: bool = False  # after the header, send body bytes until the client goes away
    # HTTP/2: the header (its Content-Length announcing the whole body) and a
    # RST_STREAM(INTERNAL_ERROR) in one write, and no body.
    reset_with_head: bool = False
    # HTTP/2: the header announcing the whole body, then only this much of it
    # with END_STREAM, all in one write.
    end_stream_at: Optional[int] = None
    # After the header (or before it, with flood_in_header), send at full
    # speed, until the client goes away, what carries no body byte: "ping",
    # "window-update", "priority", "empty-data" or "padded-data" (HTTP/2
    # frames; the last three only after the header), "key-update" (TLS 1.3 KeyUpdates asking
    # for one back), "tickets" (TLS 1.3 NewSessionTickets), or "trailers"
    # (HTTP/1.1: a chunked body, its last chunk, then endless trailer
    # fields).
    flood: Optional[str] = None
    flood_in_header: bool = False
    # HTTP/2: how the body (one frame's worth) ends, each step in a TLS
    # record of its own unless said. "push-promise-after-the-body": no
    # END_STREAM, then PUSH_PROMISE frames, which the client never allowed (a
    # protocol error); "push-promise-with-the-body": the same in one record.
    # "goaway-with-the-end": END_STREAM on the DATA frame and a GOAWAY that
    # keeps the stream, in one record; "goaway-before-the-end": that GOAWAY,
    # then the DATA frame with END_STREAM. Then the connection waits a
    # second for the client to go away, and closes.
    h2_ending: Optional[str] = None
    # HTTP/1.1: a chunked body whose last chunk never comes; the connection
    # ends with a TLS close_notify.
    chunked_without_end: bool = False


@dataclasses.dataclass
class Request:
    """One request as the service received it."""

    protocol: str  # "h2" or "http/1.1"
    host: str  # the host the tunnel was opened for
    method: str
    path: str
    headers: list  # (name, value) pairs in order, as received
    raw_lines: list  # HTTP/1.1 only: the header lines as sent
    refused: bool = False  # HTTP/2: turned away unanswered (see StandIn.refuse_streams)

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
        self.post_handshakes: list = []  # each post_handshake message sent, as it was named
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
        self.tls_stall = False  # open the tunnel, then never answer TLS
        self.tls_hangup = False  # open the tunnel, then hang up mid-handshake
        self.cn_only = False  # name the host in the certificate's subject CN only, no SAN
        # Speak only this protocol version (ssl.TLSVersion.TLSv1, ...), with an
        # RSA certificate and RSA key exchange; None: what this OpenSSL offers.
        self.tls_version: Optional[ssl.TLSVersion] = None
        # After each complete reply, end the connection with a TLS close_notify
        # and close it, never having announced it (no Connection: close, no
        # GOAWAY).
        self.close_after_reply = False
        # One reply per connection, the close crossing the client's reuse: a
        # further request on a connection that has answered one is not taken
        # (nor recorded); the connection ends then, the same way.
        self.close_on_reuse = False
        # HTTP/2: turn away the next this many streams unanswered (recorded
        # with refused=True), the way `refusal` says: "reset" answers with
        # RST_STREAM(REFUSED_STREAM); "goaway" answers with a GOAWAY(NO_ERROR)
        # whose last stream id (0) is below the stream's, then closes.
        self.refuse_streams = 0
        self.refusal = "reset"
        self.proxy_tls_stall = False  # the HTTPS proxy accepts, then never answers TLS
        self.proxy_refuses = False  # the proxy answers every CONNECT with 403
        # The SOCKS proxy answers every request with a failure (SOCKS5's
        # "connection not allowed by ruleset", SOCKS4's "rejected or failed").
        self.socks_refuses = False
        # TLS 1.3: once a connection has given a complete reply, send this
        # post-handshake message when its next request comes in, before that
        # is answered: two new session tickets, or a KeyUpdate that asks the
        # client to update its keys too. (Sent while the connection sits idle
        # in the client's cache, the message can make libcurl 7.88 open a new
        # connection for the next request instead.)
        self.post_handshake: Optional[str] = None  # "tickets" | "key_update"
        with self._lock:
            self.requests.clear()
            self.tunnels.clear()
            self.connect_requests.clear()
            self.handshakes.clear()
            self.post_handshakes.clear()
            self.socks_requests.clear()

    def record(self, request: Request):
        with self._lock:
            self.requests.append(request)

    def _on_reuse(self, tls: ssl.SSLSocket):
        """Sends the post_handshake message, if one is set, on tls (called
        once per connection, on the thread that serves it)."""
        message = self.post_handshake
        if message is None:
            return
        _send_post_handshake(tls, message)
        with self._lock:
            self.post_handshakes.append(message)

    def _take_refusal(self) -> Optional[str]:
        """How to turn the stream just received away, or None to answer it."""
        with self._lock:
            if self.refuse_streams <= 0:
                return None
            self.refuse_streams -= 1
            return self.refusal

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
        if self.proxy_refuses:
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
        if self.proxy_tls_stall:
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
        if request.protocol == "socks5":
            # Succeeded (or not allowed by ruleset), bound to 0.0.0.0:0.
            code = b"\x02" if self.socks_refuses else b"\x00"
            sock.sendall(b"\x05" + code + b"\x00\x01" + bytes(6))
        else:
            code = b"\x5b" if self.socks_refuses else b"\x5a"  # rejected / granted
            sock.sendall(b"\x00" + code + bytes(6))
        if self.socks_refuses:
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
        if self.tls_stall:
            sock.settimeout(120)
            while sock.recv(4096):
                pass
            return
        if self.tls_hangup:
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
        answered = False
        reused = False
        while True:
            head = _read_head(tls)
            if head is None:
                return
            if answered and self.close_on_reuse:
                _close_cleanly(tls)
                return
            if answered and not reused:
                reused = True
                self._on_reuse(tls)
            answered = True
            lines = head.decode("latin-1").split("\r\n")
            method, path, _ = lines[0].split(" ", 2)
            raw = [line for line in lines[1:] if line]
            headers = [tuple(p.strip() for p in line.split(":", 1)) for line in raw]
            request = Request("http/1.1", host, method, path, headers, raw)
            self.record(request)
            reply = self.handler(request)
            if reply.never:
                time.sleep(120)
                return
            if reply.raw_head is not None:
                tls.sendall(reply.raw_head)
                _hang_up(tls)
                return
            body, extra = _encode_body(reply)
            if reply.flood and reply.flood_in_header:
                tls.sendall(f"HTTP/1.1 {reply.status} OK\r\n".encode())
                _flood(tls, reply.flood)
                return
            head_out = f"HTTP/1.1 {reply.status} {_reason(reply.status)}\r\n"
            for name, value in list(reply.headers) + extra:
                head_out += f"{name}: {value}\r\n"
            if reply.flood == "trailers":
                head_out += "Transfer-Encoding: chunked\r\n\r\n"
                tls.sendall(head_out.encode("latin-1")
                            + f"{len(body):x}\r\n".encode() + body + b"\r\n0\r\n")
                _flood(tls, reply.flood)
                return
            if reply.chunked_without_end:
                head_out += "Transfer-Encoding: chunked\r\n\r\n"
                tls.sendall(head_out.encode("latin-1") + f"{len(body):x}\r\n".encode() + body
                            + b"\r\n")
                _close_cleanly(tls)
                return
            if reply.unannounced or reply.endless:
                head_out += "Connection: close\r\n\r\n"
            else:
                lengths = reply.content_length
                for value in [str(len(body))] if lengths is None else lengths:
                    head_out += f"Content-Length: {value}\r\n"
                head_out += "\r\n"
            tls.sendall(head_out.encode("latin-1"))
            if reply.flood:
                _flood(tls, reply.flood)
                return
            if reply.endless:
                while True:
                    tls.sendall(ENDLESS_CHUNK)
            if reply.truncate_at is not None:
                tls.sendall(body[: reply.truncate_at])
                _hang_up(tls)
                return
            if reply.stall_at is not None:
                tls.sendall(body[: reply.stall_at])
                time.sleep(120)
                return
            tls.sendall(body)
            if reply.unannounced or self.close_after_reply:
                # The close ends the body (or only the connection): a clean TLS close.
                _close_cleanly(tls)
                return

    def _serve_h2(self, tls: ssl.SSLSocket, host: str):
        # Outgoing header blocks are not checked: a broken server's fields
        # (two Content-Length values, one that is no number) go out as given.
        config = h2.config.H2Configuration(
            client_side=False, header_encoding="utf-8", validate_outbound_headers=False)
        conn = h2.connection.H2Connection(config=config)
        conn.initiate_connection()
        tls.sendall(conn.data_to_send())
        pending: dict = {}  # stream id -> [bytes still to send, the reply]
        answered = False
        replied = False  # a complete reply has gone out
        reused = False
        while True:
            data = tls.recv(65536)
            if not data:
                return
            for event in conn.receive_data(data):
                if not isinstance(event, h2.events.RequestReceived):
                    continue
                if answered and self.close_on_reuse:
                    _close_cleanly(tls)
                    return
                if replied and not reused:
                    reused = True
                    self._on_reuse(tls)
                answered = True
                stream_id = event.stream_id
                fields = list(event.headers)
                pseudo = dict(f for f in fields if f[0].startswith(":"))
                headers = [f for f in fields if not f[0].startswith(":")]
                refusal = self._take_refusal()
                request = Request(
                    "h2", host, pseudo.get(":method", ""), pseudo.get(":path", ""),
                    headers, [], refused=refusal is not None,
                )
                self.record(request)
                if refusal == "reset":
                    conn.reset_stream(stream_id, h2.errors.ErrorCodes.REFUSED_STREAM)
                    continue
                if refusal == "goaway":
                    conn.close_connection(h2.errors.ErrorCodes.NO_ERROR, last_stream_id=0)
                    tls.sendall(conn.data_to_send())
                    _close_cleanly(tls)
                    return
                reply = self.handler(request)
                if reply.never:
                    time.sleep(120)
                    return
                body, extra = _encode_body(reply)
                if reply.flood and reply.flood_in_header:
                    tls.sendall(conn.data_to_send())
                    _flood(tls, reply.flood)
                    return
                response_headers = [(":status", str(reply.status))]
                response_headers += [(n.lower(), v) for n, v in list(reply.headers) + extra]
                if reply.content_length is not None:
                    response_headers += [("content-length", v) for v in reply.content_length]
                elif not (reply.unannounced or reply.endless):
                    response_headers.append(("content-length", str(len(body))))
                conn.send_headers(stream_id, response_headers)
                if reply.flood:
                    tls.sendall(conn.data_to_send())
                    _flood(tls, reply.flood, conn, stream_id)
                    return
                if reply.reset_with_head:
                    conn.reset_stream(stream_id, h2.errors.ErrorCodes.INTERNAL_ERROR)
                    tls.sendall(conn.data_to_send())
                    continue
                if reply.end_stream_at is not None:
                    conn.send_data(stream_id, body[: reply.end_stream_at], end_stream=True)
                    tls.sendall(conn.data_to_send())
                    continue
                if reply.truncate_at is not None:
                    _h2_send(conn, tls, stream_id, body[: reply.truncate_at], False)
                    tls.sendall(conn.data_to_send())
                    _hang_up(tls)
                    return
                if reply.h2_ending is not None:
                    tls.sendall(conn.data_to_send())
                    _h2_end_body(conn, tls, stream_id, body, reply.h2_ending)
                    return
                if reply.stall_at is not None:
                    _h2_send(conn, tls, stream_id, body[: reply.stall_at], False)
                    tls.sendall(conn.data_to_send())
                    time.sleep(120)
                    return
                pending[stream_id] = [body, reply]
            for stream_id in list(pending):
                body, reply = pending[stream_id]
                if reply.endless:
                    # As much as flow control allows, again after each window update.
                    chunk = ENDLESS_CHUNK
                    while _h2_send(conn, tls, stream_id, chunk, False) == len(chunk):
                        pass
                    continue
                sent = _h2_send(conn, tls, stream_id, body, True)
                if sent < len(body):
                    pending[stream_id][0] = body[sent:]
                    continue
                del pending[stream_id]
                if self.close_after_reply:
                    tls.sendall(conn.data_to_send())
                    _close_cleanly(tls)
                    return
                replied = True
            tls.sendall(conn.data_to_send())


ENDLESS_CHUNK = b"x" * 65536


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
    """Sends body and its ending (see Reply.h2_ending), then closes."""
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
    """Sends `kind` (see Reply.flood) on tls at full speed until the client
    goes away or FLOOD_SECONDS pass, reading what the client sends meanwhile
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


def _encode_body(reply: Reply) -> tuple:
    if reply.corrupt_gzip:
        return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage!", [("Content-Encoding", "gzip")]
    if reply.gzip:
        return gzip.compress(reply.body), [("Content-Encoding", "gzip")]
    return reply.body, []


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
        return Reply(body=json.dumps(DEMO_CONTAINER).encode(), gzip=True)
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

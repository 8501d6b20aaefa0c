"""What a hostile or broken peer puts on the wire: servers that close or
refuse without warning, frames that contradict each other, bodies that lie
about their size or never end, odd Location values, old TLS, and secrets in
URLs. Each case ends in the report or in one fatal line, never in a hang."""

import base64
import collections
import gzip
import ssl
import struct
import zlib

import pytest

from conftest import (HTTP1, PROTOCOLS, TOKEN, answer, closing_after_each_reply,
                      one_reply_per_connection, redirect_chain, refusing, run,
                      socket_port_without_listener)
from expect import (INFO_URL, RESENT_TWICE, SAMPLE_JSON, SAMPLE_REPORT, SERVICE,
                    ended_at_handshake_limit, failed_after_status_line, failed_before_status_line,
                    failed_in_library_words_after_status_line,
                    failed_in_library_words_before_status_line, full_run, printed)
from standin import (Chunked, Close, EndStreamAt, Endless, H2Ending, Lengths, Raw, Reply,
                     ResetWithHead, Stall, Truncate, Unannounced)

SAMPLE_REPLY = Reply(body=SAMPLE_JSON)
# Ends a run that would otherwise never end; far above what a sound run takes.
TIME_LIMIT = ("timeout", "--signal=KILL", "45")


def stat(stand_in, tmp_path, **kwargs):
    return run("vesselstat", stand_in, tmp_path, **kwargs)


# Servers that end or refuse a connection without announcing it.

@pytest.mark.parametrize("alpn", PROTOCOLS)
@pytest.mark.parametrize(
    "closing",
    [
        # The close may reach the client before it reuses the connection, or not.
        pytest.param(closing_after_each_reply, id="close-after-the-reply"),
        # The client has always sent its next request when the close comes.
        pytest.param(one_reply_per_connection, id="close-crossing-the-next-request"),
    ],
)
def test_server_closing_after_each_reply_costs_nothing(stand_in, tmp_path, alpn, closing):
    stand_in.alpn = alpn
    stand_in.handler = closing(redirect_chain(9, SAMPLE_REPLY))
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    # One answered request per hop, each sent at most twice, with the token.
    hops = ["/info"] + [f"/r{i}" for i in range(1, 10)]
    assert [r.path for r in stand_in.requests if not r.refused] == hops
    sendings = collections.Counter(r.path for r in stand_in.requests)
    assert set(sendings) == set(hops) and max(sendings.values()) <= 2, sendings
    assert all(r.header("x-morvane-auth") == TOKEN for r in stand_in.requests)


@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_same_origin_redirects_share_one_connection(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    stand_in.handler = redirect_chain(3, SAMPLE_REPLY)
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    # Each request after the first came on the connection the first opened.
    assert [(r.path, r.earlier) for r in stand_in.requests] == [
        ("/info", 0), ("/r1", 1), ("/r2", 2), ("/r3", 3)]


REFUSALS = [pytest.param("reset", id="refused-stream"),
            pytest.param("goaway", id="goaway-below-the-stream")]


@pytest.mark.parametrize("refusal", REFUSALS)
def test_refused_request_is_sent_again_once(stand_in, tmp_path, refusal):
    stand_in.handler = refusing(lambda request: SAMPLE_REPLY, refusal)
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    assert [(r.path, r.refused) for r in stand_in.requests] == [("/info", True), ("/info", False)]
    # The second sending went out on a new connection.
    assert [r.earlier for r in stand_in.requests] == [0, 0]


@pytest.mark.parametrize("refusal", REFUSALS)
def test_request_refused_every_time_goes_out_twice(stand_in, tmp_path, refusal):
    stand_in.handler = refusing(lambda request: SAMPLE_REPLY, refusal, first=1000)
    assert failed_before_status_line(stat(stand_in, tmp_path)) == RESENT_TWICE
    assert [r.refused for r in stand_in.requests] == [True, True]
    assert all(r.header("x-morvane-auth") == TOKEN for r in stand_in.requests)


# The budget of two sendings is each request's own: a redirect's request
# starts with a full one, and however a sending failed (a reused connection
# found closed, then a stream refused), the second is the last.
@pytest.mark.parametrize("arrange,requests,cause", [
    pytest.param(lambda chain: refusing(chain),
                 [("/info", True), ("/info", False), ("/r1", True), ("/r1", False),
                  ("/r2", True), ("/r2", False), ("/r3", True), ("/r3", False)],
                 None, id="refused-once-on-every-hop"),
    pytest.param(lambda chain: refusing(chain, first=1000, paths={"/r1"}),
                 [("/info", False), ("/r1", True), ("/r1", True)],
                 RESENT_TWICE, id="a-redirect-refused-every-time"),
    # The stand-in drops the redirect on the reused connection; whoever
    # sends it again, libcurl or the program, that second sending is
    # refused, and no third goes out.
    pytest.param(lambda chain: one_reply_per_connection(refusing(chain, first=1000,
                                                                 paths={"/r1"})),
                 [("/info", False), ("/r1", True), ("/r1", True)],
                 RESENT_TWICE, id="a-redirect-dropped-on-reuse-then-refused"),
])
def test_send_budget_is_per_request(stand_in, tmp_path, path, arrange, requests, cause):
    stand_in.handler = arrange(redirect_chain(3, SAMPLE_REPLY))
    result = stat(stand_in, tmp_path, path=path)
    if cause is None:
        printed(result, full_run(SAMPLE_REPORT))
    else:
        assert failed_before_status_line(result, f"https://{SERVICE}/r1") == cause
    assert [(r.path, r.refused) for r in stand_in.requests] == requests


# HTTP/2 frames that contradict the header they arrive with.

@pytest.mark.parametrize(
    "reply",
    [
        pytest.param(Reply(body=b"x" * 50, faults=[ResetWithHead()]), id="reset-with-header"),
        pytest.param(Reply(body=SAMPLE_JSON[:100], faults=[EndStreamAt(10)]),
                     id="short-data-with-header"),
    ],
)
def test_http2_stream_ended_in_the_header_write(stand_in, tmp_path, reply):
    # The stream's error is the library's to tell; a reply had begun, so the
    # request is not sent again.
    answer(stand_in, reply)
    failed_in_library_words_after_status_line(stat(stand_in, tmp_path))
    assert [r.path for r in stand_in.requests] == ["/info"]


# An HTTP/2 body without a length ends with its stream (END_STREAM); a
# protocol error that ends the session first cuts it, however much came.
@pytest.mark.parametrize("ending", ["push-promise-after-the-body", "push-promise-with-the-body"])
def test_http2_body_cut_by_a_protocol_error(stand_in, tmp_path, path, libcurl_version, ending):
    answer(stand_in, Reply(body=SAMPLE_JSON, faults=[Unannounced(), H2Ending(ending)]))
    result = stat(stand_in, tmp_path, path=path)
    # libcurl before 8.1 reports the session's end as the reply's; the
    # program then finds the end unconfirmed. Later releases report the cut.
    if libcurl_version < (8, 1, 0):
        assert failed_after_status_line(result) == (
            "connection closed before the reply body was complete")
    else:
        failed_in_library_words_after_status_line(result)
    assert [r.path for r in stand_in.requests] == ["/info"]


# Some libcurls (before 8.1) report the session's end the same way whether
# the stream ended with the server's GOAWAY or a protocol error cut it: the
# reply is then never taken as whole.
@pytest.mark.parametrize("ending", ["goaway-with-the-end", "goaway-before-the-end"])
def test_http2_stream_ended_beside_a_goaway(stand_in, tmp_path, libcurl_version, ending):
    answer(stand_in, Reply(body=SAMPLE_JSON, faults=[Unannounced(), H2Ending(ending)]))
    result = stat(stand_in, tmp_path)
    if libcurl_version < (8, 1, 0):
        assert failed_after_status_line(result) == (
            "connection closed before the reply body was complete")
    else:
        printed(result, full_run(SAMPLE_REPORT))


# A body that only the close of the connection ends is whole only when the
# service closes its TLS with close_notify; a bare close may be anybody's
# cut. (Some libcurls take such a close as the end, others as an error: the
# program decides the same on each.)
# An empty body and a whole gzip stream are no sign of the end either.
CLOSE_ENDED_BODIES = [
    pytest.param(SAMPLE_JSON, [], id="json"),
    pytest.param(gzip.compress(SAMPLE_JSON), [("Content-Encoding", "gzip")], id="gzip"),
    pytest.param(b"", [], id="empty"),
]


@pytest.mark.parametrize("body,fields", CLOSE_ENDED_BODIES)
@pytest.mark.parametrize("close_notify", [pytest.param(True, id="with-close-notify"),
                                          pytest.param(False, id="without-close-notify")])
def test_body_ended_by_the_close(stand_in, tmp_path, path, close_notify, body, fields):
    stand_in.alpn = HTTP1
    answer(stand_in, Reply(body=body, headers=fields,
                           faults=[Unannounced(), Close(notify=close_notify)]))
    result = stat(stand_in, tmp_path, path=path)
    if not close_notify:
        assert failed_after_status_line(result) == (
            "connection closed before the reply body was complete")
    elif body:
        printed(result, full_run(SAMPLE_REPORT))
    else:
        assert failed_after_status_line(result) == "unexpected end of JSON input"
    assert [r.path for r in stand_in.requests] == ["/info"]


# A chunked body ends with its last chunk: a close before it is a cut, the
# service's TLS close_notify or not.
@pytest.mark.parametrize("close_notify", [pytest.param(True, id="with-close-notify"),
                                          pytest.param(False, id="without-close-notify")])
def test_chunked_body_cut_before_its_last_chunk(stand_in, tmp_path, close_notify):
    stand_in.alpn = HTTP1
    answer(stand_in, Reply(body=SAMPLE_JSON,
                           faults=[Chunked(ending="none"), Close(notify=close_notify)]))
    # The framing is the library's to check: the cut is in its words.
    failed_in_library_words_after_status_line(stat(stand_in, tmp_path))
    assert [r.path for r in stand_in.requests] == ["/info"]


# Bodies whose encoding is damaged, stacked, unknown or far too big.

PACKED = gzip.compress(SAMPLE_JSON)
CRC, SIZE = struct.unpack("<II", PACKED[-8:])


@pytest.mark.parametrize("alpn", PROTOCOLS)
@pytest.mark.parametrize(
    "packed,problem",
    [
        pytest.param(PACKED[: len(PACKED) - 8 - 20], "unexpected end of data",
                     id="cut-inside-the-deflate-data"),
        pytest.param(PACKED[:-3], "unexpected end of data", id="cut-inside-the-trailer"),
        pytest.param(PACKED[:-8] + struct.pack("<II", CRC ^ 1, SIZE), "incorrect data check",
                     id="wrong-crc32"),
        pytest.param(PACKED[:-8] + struct.pack("<II", CRC, SIZE + 1), "incorrect length check",
                     id="wrong-length"),
        pytest.param(PACKED + b"trailing", "incorrect header check", id="bytes-after-a-member"),
        pytest.param(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage!", "invalid block type",
                     id="no-deflate-data-after-the-header"),
    ],
)
def test_damaged_gzip_fails_after_the_status_line(stand_in, tmp_path, alpn, packed, problem):
    stand_in.alpn = alpn
    answer(stand_in, Reply(body=packed, headers=[("Content-Encoding", "gzip")]))
    assert failed_after_status_line(stat(stand_in, tmp_path)) == (
        f"decoding the gzip reply body: {problem}")


@pytest.mark.parametrize("members", [pytest.param(2, id="two-members"),
                                     pytest.param(3, id="three-members")])
def test_gzip_members_are_read_one_after_another(stand_in, tmp_path, members):
    step = len(SAMPLE_JSON) // members + 1
    parts = [SAMPLE_JSON[i : i + step] for i in range(0, len(SAMPLE_JSON), step)]
    assert len(parts) == members
    answer(stand_in, Reply(body=b"".join(gzip.compress(p) for p in parts),
                           headers=[("Content-Encoding", "gzip")]))
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    [request] = stand_in.requests
    assert [v for n, v in request.headers if n.lower() == "accept-encoding"] == ["gzip"]


@pytest.mark.parametrize("coding", [pytest.param("br", id="br"),
                                    pytest.param("deflate", id="deflate"),
                                    pytest.param("x-unknown", id="x-unknown")])
def test_other_content_coding_reaches_the_binder_as_sent(stand_in, tmp_path, coding):
    answer(stand_in, Reply(body=SAMPLE_JSON, headers=[("Content-Encoding", coding)]))
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))


def test_gzip_bytes_labelled_br_are_not_decoded(stand_in, tmp_path):
    answer(stand_in, Reply(body=PACKED, headers=[("Content-Encoding", "br")]))
    message = failed_after_status_line(stat(stand_in, tmp_path))
    assert message == r"invalid character '\x1f' looking for beginning of value"


@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_gzip_decoding_past_64_mib_fails_at_the_cap(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    bomb = zlib.compressobj(9, zlib.DEFLATED, 31)  # a gzip wrapper
    packed = bomb.compress(b'{"name":"') + bomb.compress(b"0" * (70 << 20)) + bomb.flush()
    assert len(packed) < 1 << 20
    answer(stand_in, Reply(body=packed, headers=[("Content-Encoding", "gzip")]))
    assert failed_after_status_line(stat(stand_in, tmp_path)) == "reply body exceeds 64 MiB"


# Redirect replies whose body never ends.

@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_redirect_body_that_never_ends_fails_at_the_cap(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    stand_in.handler = lambda request: Reply(status=302, headers=[("Location", "/next")],
                                             faults=[Unannounced(), Endless()])
    result = stat(stand_in, tmp_path, wrapper=TIME_LIMIT)
    assert failed_before_status_line(result) == "reply body exceeds 64 MiB"
    assert [r.path for r in stand_in.requests] == ["/info"]


@pytest.mark.slow
def test_redirect_body_that_stops_coming(stand_in, tmp_path):
    stand_in.handler = lambda request: Reply(status=302, headers=[("Location", "/next")],
                                             body=b"moved away", faults=[Truncate(3), Stall()])
    assert "60 seconds" in failed_before_status_line(stat(stand_in, tmp_path))
    assert [r.path for r in stand_in.requests] == ["/info"]


# Secrets in the URLs the program is given or sent to.

def test_password_in_a_location_is_masked(stand_in, tmp_path):
    location = f"https://user:s3cr3t@{SERVICE}/again"
    answer(stand_in, Reply(status=302, headers=[("Location", location)]))
    result = stat(stand_in, tmp_path)
    cause = failed_before_status_line(result, f"https://user:***@{SERVICE}/again")
    assert cause == "stopped after 10 redirects"
    assert b"s3cr3t" not in result.stderr


@pytest.mark.parametrize(
    "proxy",
    [
        pytest.param("http://u:s3cr3t pw@127.0.0.1:{port}", id="unparsable-credentials"),
        pytest.param("http://u:s3cr3t@127.0.0.1:{dead}", id="dead-port"),
    ],
)
def test_proxy_password_never_shows(stand_in, tmp_path, proxy):
    dead = socket_port_without_listener()
    proxy = proxy.format(port=stand_in.port, dead=dead)
    answer(stand_in, SAMPLE_REPLY)
    result = stat(stand_in, tmp_path, env={"HTTPS_PROXY": proxy})
    cause = failed_before_status_line(result)
    assert b"s3cr3t" not in result.stderr
    assert "127.0.0.1" in cause and proxy.rsplit(":", 1)[1] in cause


@pytest.mark.parametrize("scheme", [pytest.param("http", id="http"),
                                    pytest.param("https", id="https")])
def test_proxy_refusing_the_tunnel_is_named_by_host_and_port(stand_in, tmp_path, scheme):
    stand_in.proxy_fault = "refuse"
    port = stand_in.port if scheme == "http" else stand_in.https_proxy_port
    result = stat(stand_in, tmp_path, env={"HTTPS_PROXY": f"{scheme}://u:s3cr3t@127.0.0.1:{port}"})
    cause = failed_before_status_line(result)
    assert cause.endswith(f" (proxy 127.0.0.1:{port})"), cause
    assert b"s3cr3t" not in result.stderr
    assert stand_in.requests == []


@pytest.mark.parametrize("scheme", [pytest.param("http", id="http"),
                                    pytest.param("https", id="https")])
def test_percent_encoded_proxy_credentials_are_decoded(stand_in, tmp_path, scheme):
    port = stand_in.port if scheme == "http" else stand_in.https_proxy_port
    answer(stand_in, SAMPLE_REPLY)
    proxy = f"{scheme}://u:p%40ss@127.0.0.1:{port}"
    printed(stat(stand_in, tmp_path, env={"HTTPS_PROXY": proxy}), full_run(SAMPLE_REPORT))
    [fields] = stand_in.connect_requests
    credentials = [v for n, v in fields if n.lower() == "proxy-authorization"]
    assert credentials == ["Basic " + base64.b64encode(b"u:p@ss").decode()]


# TLS the program must not accept from the service.

PROXIES = [pytest.param("proxy_url", id="http-proxy"),
           pytest.param("https_proxy_url", id="https-proxy")]


@pytest.mark.parametrize("proxy", PROXIES)
@pytest.mark.parametrize(
    "setting,value,cause",
    [
        pytest.param("tls_version", ssl.TLSVersion.TLSv1, "protocol version", id="tls-1.0-only"),
        pytest.param("tls_version", ssl.TLSVersion.TLSv1_1, "protocol version",
                     id="tls-1.1-only"),
        pytest.param("cn_only", True, "SSL certificate problem: hostname mismatch",
                     id="host-named-in-cn-only"),
    ],
)
def test_weak_service_tls_is_refused_before_the_request(stand_in, tmp_path, proxy, setting,
                                                        value, cause):
    setattr(stand_in, setting, value)
    answer(stand_in, SAMPLE_REPLY)
    result = stat(stand_in, tmp_path, env={"HTTPS_PROXY": getattr(stand_in, proxy)})
    assert cause in failed_before_status_line(result)
    assert stand_in.requests == []


@pytest.mark.slow
def test_https_proxy_that_never_answers_its_handshake(stand_in, tmp_path):
    stand_in.proxy_fault = "tls-stall"
    answer(stand_in, SAMPLE_REPLY)
    result = stat(stand_in, tmp_path, env={"HTTPS_PROXY": stand_in.https_proxy_url})
    ended_at_handshake_limit(result)
    assert stand_in.tunnels == []


# Location values, resolved against the request's URL as RFC 3986 says.

def test_fragment_only_location_loops_on_the_same_path(stand_in, tmp_path):
    answer(stand_in, Reply(status=302, headers=[("Location", "#top")]))
    cause = failed_before_status_line(stat(stand_in, tmp_path), INFO_URL + "#top")
    assert cause == "stopped after 10 redirects"
    assert [r.path for r in stand_in.requests] == ["/info"] * 10


@pytest.mark.parametrize(
    "location,path",
    [
        pytest.param(f"https://{SERVICE}/a b", "/a%20b", id="absolute-with-space"),
        pytest.param("/a b", "/a%20b", id="relative-with-space"),
        pytest.param("../x", "/x", id="dot-dot"),
        pytest.param("../../../x", "/x", id="dot-dot-past-the-root"),
        pytest.param(".", "/r/", id="dot"),
        pytest.param("t/./u/../v", "/r/t/v", id="dots-inside"),
        pytest.param("?q=1", "/r/s?q=1", id="query-only"),
        pytest.param("x?q=1#frag", "/r/x?q=1", id="fragment-not-sent"),
        pytest.param(f"//{SERVICE}/n", "/n", id="network-path"),
    ],
)
def test_location_resolution(stand_in, tmp_path, location, path):
    def handler(request):
        if request.path == "/info":
            return Reply(status=302, headers=[("Location", "/r/s")])
        if request.path == "/r/s":
            return Reply(status=302, headers=[("Location", location)])
        return SAMPLE_REPLY

    stand_in.handler = handler
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    assert [r.path for r in stand_in.requests] == ["/info", "/r/s", path]


def test_location_with_a_control_character_is_refused(stand_in, tmp_path):
    stand_in.alpn = HTTP1
    head = b"HTTP/1.1 302 Found\r\nLocation: /target/a\x01b\r\nContent-Length: 0\r\n\r\n"
    stand_in.handler = lambda request: (Reply(faults=[Raw(head)]) if request.path == "/info"
                                        else SAMPLE_REPLY)
    cause = failed_before_status_line(stat(stand_in, tmp_path),
                                      f"https://{SERVICE}/target/a\\x01b")
    assert cause == "invalid control character in URL"
    assert [r.path for r in stand_in.requests] == ["/info"]


# Content-Length values that cannot frame the body.

# Whether the program or libcurl finds the fault first (newer libcurls check
# Content-Length before the program is handed the field), the cause reads
# the same.
@pytest.mark.parametrize(
    "lengths,body",
    [
        pytest.param(["10", "12"], b'{"name":"x"}', id="two-different-values"),
        pytest.param(["12abc"], b'{"name":"x"}', id="trailing-letters"),
        pytest.param(["+5"], b"{}   ", id="plus-sign"),
        pytest.param(["0x10"], b'{"name":"xxxxx"}', id="hexadecimal"),
        pytest.param(["-1"], b"{}", id="negative"),
    ],
)
def test_unusable_content_length_fails_before_the_status_line(stand_in, tmp_path, lengths, body):
    stand_in.alpn = HTTP1
    answer(stand_in, Reply(body=body, faults=[Lengths(lengths)]))
    assert failed_before_status_line(stat(stand_in, tmp_path)) == "malformed reply header"


# Header faults that newer libcurls refuse before the program is handed the
# line; the program refuses them too, so every libcurl gives one outcome.
@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_two_different_locations_fail_before_the_status_line(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    answer(stand_in, Reply(status=302, headers=[("Location", "/a"), ("Location", "/b")]))
    assert failed_before_status_line(stat(stand_in, tmp_path)) == "malformed reply header"
    assert [r.path for r in stand_in.requests] == ["/info"]


def test_repeated_equal_location_is_one_location(stand_in, tmp_path):
    stand_in.handler = lambda request: (
        Reply(status=302, headers=[("Location", "/a"), ("Location", "/a")])
        if request.path == "/info" else SAMPLE_REPLY)
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    assert [r.path for r in stand_in.requests] == ["/info", "/a"]


def test_status_below_100_fails_before_the_status_line(stand_in, tmp_path):
    stand_in.alpn = HTTP1
    answer(stand_in, Reply(faults=[Raw(b"HTTP/1.1 099 Odd\r\nContent-Length: 2\r\n\r\n{}")]))
    assert failed_before_status_line(stat(stand_in, tmp_path)) == "malformed reply header"


def test_repeated_equal_content_length_is_one_length(stand_in, tmp_path):
    stand_in.alpn = HTTP1
    answer(stand_in, Reply(body=SAMPLE_JSON, faults=[Lengths([str(len(SAMPLE_JSON))] * 2)]))
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))


def test_two_different_content_lengths_over_http2(stand_in, tmp_path, libcurl_version):
    # The HTTP/2 library refuses the header itself, in its words; libcurl
    # before 8.5 hands the program the status it decoded first.
    answer(stand_in, Reply(body=b'{"name":"x"}', faults=[Lengths(["10", "12"])]))
    result = stat(stand_in, tmp_path)
    if libcurl_version < (8, 5, 0):
        failed_in_library_words_after_status_line(result)
    else:
        failed_in_library_words_before_status_line(result)
    assert [r.path for r in stand_in.requests] == ["/info"]

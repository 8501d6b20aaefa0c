"""Limits: whatever a server sends, a run ends within the README's bounds,
each with its own fatal line. The reply header (300 KiB, and 5,000 fields
with libcurl 8.14 or later), the body (64 MiB, decoded for gzip, a length
announced over it refused at once), trailers (300 KiB), the stall limit
(60 s without a body byte, whatever else arrives: floods of HTTP/2 control
frames and TLS messages), the handshake limit (10 s), and the requests (ten
in all, each sent at most twice)."""

import functools
import json
import time
import zlib

import pytest

from conftest import (H2, HTTP1, PROTOCOLS, SAMPLE_REPLY, TOKEN, answer, on_reuse,
                      one_reply_per_connection, redirect_chain, refusing, stat,
                      unanswering_port)
from expect import (INFO_URL, RESENT_TWICE, SAMPLE_JSON, SAMPLE_REPORT, SERVICE, STALLED, details,
                    ended_at_connect_limit, ended_at_handshake_limit,
                    failed_after_status_line, failed_before_status_line,
                    failed_in_library_words_after_status_line,
                    failed_in_library_words_before_status_line, full_run, printed)
from standin import (Chunked, Close, Endless, Flood, Lengths, PostHandshake, Reply, Silent, Stall,
                     Truncate, Unannounced)


# Ends a run that would otherwise never end; far above what a sound run takes.
TIME_LIMIT = ("timeout", "--signal=KILL", "45")


# The reply header.

CLOSED_IN_HEADER = "connection closed before the reply header was complete"


@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_ten_thousand_header_fields(stand_in, tmp_path, libcurl_version, alpn):
    # libcurl 8.14.0 and later refuse more than 5,000 fields themselves, in
    # their own words. Before, on HTTP/1.1 a valid reply with a huge header
    # is still a valid reply: the report is printed in full; over HTTP/2 the
    # HTTP/2 library refuses a header block this large and ends the session
    # (libcurl 8.5 reports that now in its words, now as the connection's
    # close inside the header). A reply had begun: the request is not sent
    # again.
    stand_in.alpn = alpn
    headers = [(f"X-Filler-{i}", "v" * 10) for i in range(10000)]
    answer(stand_in, Reply(body=json.dumps({"name": "box1"}).encode(), headers=headers))
    result = stat(stand_in, tmp_path)
    if libcurl_version >= (8, 14, 0):
        assert failed_before_status_line(result) == "Too many response headers, 5000 is max"
    elif alpn == HTTP1:
        printed(result, full_run(details(name="box1")))
    elif failed_before_status_line(result) != CLOSED_IN_HEADER:
        failed_in_library_words_before_status_line(result)
    assert [r.path for r in stand_in.requests] == ["/info"]


def test_header_over_300_kib(stand_in, tmp_path):
    # A hundred 4 KiB fields: fewer than 5,000, more than the 300 KiB that
    # libcurl refuses in its own words (Debian 12's 7.88 as well, with its
    # security fixes); not a connection that closed.
    stand_in.alpn = HTTP1
    headers = [(f"X-Filler-{i}", "v" * 4096) for i in range(100)]
    answer(stand_in, Reply(body=b"{}", headers=headers))
    cause = failed_before_status_line(stat(stand_in, tmp_path))
    assert cause.startswith("Too large response headers"), cause


# The body.


CAP = 64 << 20


@functools.lru_cache(maxsize=None)
def over_the_cap() -> bytes:
    """A body 64 KiB over the cap."""
    return b'{"name":"' + b"x" * (CAP + (64 << 10)) + b'"}'


@functools.lru_cache(maxsize=None)
def gzip_bomb() -> bytes:
    """Under 1 MiB of gzip that decodes to 70 MiB."""
    bomb = zlib.compressobj(9, zlib.DEFLATED, 31)  # a gzip wrapper
    packed = bomb.compress(b'{"name":"') + bomb.compress(b"0" * (70 << 20)) + bomb.flush()
    assert len(packed) < 1 << 20
    return packed


# A body read past the cap fails there: one the close ends, one decoded
# from gzip, and a redirect's (read to its end and dropped, before the status
# line). (A length announced over the cap fails sooner, below.)
@pytest.mark.parametrize("alpn", PROTOCOLS)
@pytest.mark.parametrize("reply,redirect", [
    pytest.param(lambda: Reply(body=over_the_cap(), faults=[Unannounced()]), False,
                 id="without-length"),
    pytest.param(lambda: Reply(body=gzip_bomb(), headers=[("Content-Encoding", "gzip")]), False,
                 id="gzip-decoded"),
    pytest.param(lambda: Reply(status=302, headers=[("Location", "/next")],
                               faults=[Unannounced(), Endless()]), True,
                 id="redirect-without-end"),
])
def test_body_over_64_mib_fails_at_the_cap(stand_in, tmp_path, alpn, reply, redirect):
    stand_in.alpn = alpn
    answer(stand_in, reply())
    result = stat(stand_in, tmp_path, wrapper=TIME_LIMIT)
    if redirect:
        assert failed_before_status_line(result) == "reply body exceeds 64 MiB"
    else:
        assert failed_after_status_line(result) == "reply body exceeds 64 MiB"
    assert [r.path for r in stand_in.requests] == ["/info"]


# A length announced over the cap fails as soon as the header is in, before
# any of the body is read: with the connection then left silent, a run that
# waited for the body would end at the stall limit instead, and one that
# read to a cut would end in the library's words.
@pytest.mark.parametrize("alpn", PROTOCOLS)
@pytest.mark.parametrize("announced,sent,then,over", [
    pytest.param(1 << 40, 12, "stall", True, id="2^40-a-short-body-then-silence"),
    pytest.param(1 << 40, 12, "cut", True, id="2^40-a-short-body-then-a-cut"),
    pytest.param(CAP + 1, 0, "stall", True, id="one-over-the-cap-no-body-then-silence"),
    pytest.param(CAP, 12, "cut", False, id="the-cap-itself-a-short-body-then-a-cut"),
])
def test_length_announced_over_the_cap_fails_at_once(stand_in, tmp_path, alpn, announced,
                                                     sent, then, over):
    stand_in.alpn = alpn
    end = Stall() if then == "stall" else Close(notify=False)
    answer(stand_in, Reply(body=b'{"name":"box1"}',
                           faults=[Lengths([str(announced)]), Truncate(sent), end]))
    result = stat(stand_in, tmp_path)
    if over:
        assert failed_after_status_line(result) == "reply body exceeds 64 MiB"
    else:
        failed_in_library_words_after_status_line(result)
    assert [r.path for r in stand_in.requests] == ["/info"]


# A redirect's body, read to its end and dropped, is refused at once too.
@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_redirect_announcing_a_length_over_the_cap_fails_at_once(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    answer(stand_in, Reply(status=302, headers=[("Location", "/next")], body=b"moved",
                           faults=[Lengths([str(1 << 40)]), Truncate(5), Stall()]))
    result = stat(stand_in, tmp_path)
    assert failed_before_status_line(result) == "reply body exceeds 64 MiB"
    assert [r.path for r in stand_in.requests] == ["/info"]


@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_body_without_length_just_under_the_cap_is_read(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    name = "x" * ((64 << 20) - len('{"name":""}'))
    answer(stand_in, Reply(body=f'{{"name":"{name}"}}'.encode(), faults=[Unannounced()]))
    printed(stat(stand_in, tmp_path), full_run(details(name=name)))


# Trailers, the stall limit and floods.


STALL_LIMIT = 60


# The stall limit is checked as each TLS record arrives, and at least once a
# second when none does; a run starts and ends in well under a second more.
STALL_RUN_MOST = STALL_LIMIT + 4


MOST_RSS_KIB = 100 * 1024


# From release 1.67.0 the HTTP/2 library (nghttp2) counts frames that a
# server has no cause to send often as misbehaviour, and ends the session
# itself (GOAWAY with ENHANCE_YOUR_CALM) once a server has sent more of them
# than it allows (a burst of 1,000, then 33 a second; from 1.69.0 ten times
# that): PRIORITY frames, and DATA frames that are empty and do not end the
# stream. WINDOW_UPDATE frames and DATA frames that hold padding are not
# counted.
NGHTTP2_REFUSES_FROM = (1, 67, 0)


# libcurl ends the transfer when the HTTP/2 library has ended the session
# itself, except releases 8.1.0 to 8.12.x: they go on reading into the ended
# session, and the program's stall limit ends the run.
LIBCURL_IGNORES_SESSION_END = ((8, 1, 0), (8, 13, 0))


# The library's allowance is spent within the first second of a flood at the
# stand-in's pace; half the stall limit leaves a slow machine room and still
# tells the library's refusal from the program's limit.
REFUSAL_RUN_MOST = STALL_LIMIT / 2


def library_refuses(http_libraries) -> bool:
    """Whether the libraries in use end a flood of the frames the HTTP/2
    library counts as misbehaviour before the program's stall limit does."""
    ignores_from, ignores_until = LIBCURL_IGNORES_SESSION_END
    return (http_libraries["nghttp2"] >= NGHTTP2_REFUSES_FROM
            and not ignores_from <= http_libraries["libcurl"] < ignores_until)


def flooded(stand_in, tmp_path, tmp_path_factory, reply, alpn):
    """Runs vesselstat against `reply`; checks that it stayed within
    MOST_RSS_KIB of memory and gives the run."""
    stand_in.alpn = alpn
    answer(stand_in, reply)
    # GNU time writes the peak RSS to a file outside the run's folders.
    rss = tmp_path_factory.mktemp("rss") / "kib"
    result = stat(stand_in, tmp_path,
                 wrapper=("/usr/bin/time", "-f", "%M", "-o", str(rss)))
    peak = int(rss.read_text().split()[-1])
    assert peak <= MOST_RSS_KIB, f"peak RSS {peak} KiB"
    return result


def test_endless_trailers_end_at_their_limit(stand_in, tmp_path, tmp_path_factory):
    reply = Reply(body=b'{"name":"box1"}', faults=[Chunked(ending="endless-trailers")])
    result = flooded(stand_in, tmp_path, tmp_path_factory, reply, HTTP1)
    assert failed_after_status_line(result) == "reply trailers exceed 300 KiB"


@pytest.mark.slow
@pytest.mark.parametrize(
    "flood,in_header,alpn,counted",
    [
        # (A PING flood is no such case: each PING asks for an answer, and
        # the HTTP/2 library ends the session itself when answers pile up.)
        # `counted`: the HTTP/2 library counts these frames as misbehaviour.
        pytest.param("window-update", False, H2, False, id="http2-window-updates-after-the-header"),
        pytest.param("window-update", True, H2, False, id="http2-window-updates-before-the-header"),
        pytest.param("priority", False, H2, True, id="http2-priority-after-the-header"),
        pytest.param("empty-data", False, H2, True, id="http2-empty-data-after-the-header"),
        pytest.param("padded-data", False, H2, False, id="http2-padding-after-the-header"),
        pytest.param("key-update", False, HTTP1, False, id="tls-key-updates-after-the-header"),
        pytest.param("tickets", False, HTTP1, False, id="tls-session-tickets-after-the-header"),
    ],
)
def test_flood_without_body_bytes_ends_at_a_limit(stand_in, tmp_path, tmp_path_factory,
                                                  http_libraries, flood, in_header, alpn,
                                                  counted):
    reply = Reply(body=b'{"name":"box1"}', faults=[Flood(flood, before_header=in_header)])
    result = flooded(stand_in, tmp_path, tmp_path_factory, reply, alpn)
    if counted and library_refuses(http_libraries):
        failed_in_library_words_after_status_line(result)
        assert result.seconds < REFUSAL_RUN_MOST, result.seconds
        return
    if in_header:
        assert failed_before_status_line(result) == STALLED
    else:
        assert failed_after_status_line(result) == STALLED
    assert STALL_LIMIT <= result.seconds < STALL_RUN_MOST, result.seconds


@pytest.mark.slow
def test_reply_that_never_comes(stand_in, tmp_path):
    answer(stand_in, Reply(faults=[Silent()]))
    cause = failed_before_status_line(stat(stand_in, tmp_path))
    assert "60 seconds" in cause


@pytest.mark.slow
def test_body_that_stops_coming(stand_in, tmp_path):
    answer(stand_in, Reply(body=b'{"name":"box1"}', faults=[Truncate(5), Stall()]))
    assert "60 seconds" in failed_after_status_line(stat(stand_in, tmp_path))


@pytest.mark.slow
def test_redirect_body_that_stops_coming(stand_in, tmp_path):
    stand_in.handler = lambda request: Reply(status=302, headers=[("Location", "/next")],
                                             body=b"moved away", faults=[Truncate(3), Stall()])
    assert "60 seconds" in failed_before_status_line(stat(stand_in, tmp_path))
    assert [r.path for r in stand_in.requests] == ["/info"]


# The connection limit: a connection whose TCP handshake never completes,
# to the service (a redirect's target, on the direct path) or to a proxy of
# each kind.


@pytest.mark.slow
@pytest.mark.parametrize("scheme", ["http", "https", "socks4", "socks5", "socks5h"])
def test_proxy_that_never_answers_the_tcp_handshake(stand_in, tmp_path, scheme):
    with unanswering_port() as port:
        result = stat(stand_in, tmp_path, env={"HTTPS_PROXY": f"{scheme}://127.0.0.1:{port}"})
    ended_at_connect_limit(result)
    assert stand_in.tunnels == [] and stand_in.requests == []


@pytest.mark.slow
def test_service_that_never_answers_the_tcp_handshake(stand_in, tmp_path, direct):
    with unanswering_port(direct, tmp_path) as port:
        target = f"https://elsewhere.test:{port}/info"
        answer(stand_in, Reply(status=302, headers=[("Location", target)]))
        result = stat(stand_in, tmp_path, path=direct)
    ended_at_connect_limit(result, target)
    assert [r.path for r in stand_in.requests] == ["/info"]


# The handshake limit.


@pytest.mark.slow
def test_handshake_that_never_completes(stand_in, tmp_path, path):
    stand_in.handshake_fault = "stall"
    ended_at_handshake_limit(stat(stand_in, tmp_path, path=path))
    assert stand_in.requests == []


@pytest.mark.slow
def test_https_proxy_that_never_answers_its_handshake(stand_in, tmp_path):
    stand_in.proxy_fault = "tls-stall"
    answer(stand_in, SAMPLE_REPLY)
    result = stat(stand_in, tmp_path, env={"HTTPS_PROXY": stand_in.https_proxy_url})
    ended_at_handshake_limit(result)
    assert stand_in.tunnels == []


@pytest.mark.slow
@pytest.mark.parametrize("message", [pytest.param(None, id="reused"),
                                     pytest.param("tickets", id="reused-after-session-tickets")])
def test_slow_reply_on_a_reused_connection_is_no_handshake_timeout(stand_in, tmp_path, message):
    # The redirect's target answers after 11 s on the connection the first
    # request opened (after new session tickets, when given): past the
    # handshake limit, within every other limit.
    def handler(request):
        if request.path == "/info":
            return Reply(status=302, headers=[("Location", "/slow")])
        time.sleep(11)
        return SAMPLE_REPLY

    stand_in.handler = on_reuse(PostHandshake(message), handler) if message else handler
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    assert [(r.path, r.earlier) for r in stand_in.requests] == [("/info", 0), ("/slow", 1)]


# Requests: ten in all, each sent at most twice.


def test_nine_redirects_are_followed(stand_in, tmp_path):
    stand_in.handler = redirect_chain(9, Reply(body=SAMPLE_JSON))
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    assert [r.path for r in stand_in.requests] == ["/info"] + [f"/r{i}" for i in range(1, 10)]
    assert all(r.header("x-morvane-auth") == TOKEN for r in stand_in.requests)


@pytest.mark.parametrize("handler,url", [
    pytest.param(redirect_chain(10, Reply(body=b"{}")), f"https://{SERVICE}/r10", id="a-chain"),
    pytest.param(lambda request: Reply(status=308, headers=[("Location", "/info")]), INFO_URL,
                 id="a-loop-to-itself"),
])
def test_tenth_redirect_stops_the_run(stand_in, tmp_path, handler, url):
    stand_in.handler = handler
    assert failed_before_status_line(stat(stand_in, tmp_path), url) == "stopped after 10 redirects"
    assert len(stand_in.requests) == 10


REFUSALS = [pytest.param("reset", id="refused-stream"),
            pytest.param("goaway", id="goaway-below-the-stream")]
R1_URL = f"https://{SERVICE}/r1"


# A request goes out again only when it never reached the service (its
# HTTP/2 stream turned away unprocessed, its reused connection found
# closed), on a new connection, and never a third time, whoever sends it
# (libcurl or the program). Each request has a budget of its own: a
# redirect's starts full.
@pytest.mark.parametrize("refusal", REFUSALS)
@pytest.mark.parametrize("arrange,sendings,url", [
    pytest.param(lambda chain, how: refusing(chain, how, paths={"/info"}),
                 [("/info", True), ("/info", False), ("/r1", False)], None, id="refused-once"),
    pytest.param(lambda chain, how: refusing(chain, how, first=1000, paths={"/info"}),
                 [("/info", True), ("/info", True)], INFO_URL, id="refused-every-time"),
    pytest.param(lambda chain, how: refusing(chain, how),
                 [("/info", True), ("/info", False), ("/r1", True), ("/r1", False)], None,
                 id="refused-once-on-every-hop"),
    pytest.param(lambda chain, how: refusing(chain, how, first=1000, paths={"/r1"}),
                 [("/info", False), ("/r1", True), ("/r1", True)], R1_URL,
                 id="a-redirect-refused-every-time"),
    # The redirect's first sending is dropped on the reused connection, its
    # second refused.
    pytest.param(lambda chain, how: one_reply_per_connection(
        refusing(chain, how, first=1000, paths={"/r1"})),
                 [("/info", False), ("/r1", True), ("/r1", True)], R1_URL,
                 id="a-redirect-dropped-on-reuse-then-refused"),
])
def test_each_request_is_sent_at_most_twice(stand_in, tmp_path, refusal, arrange, sendings, url):
    stand_in.handler = arrange(redirect_chain(1, SAMPLE_REPLY), refusal)
    result = stat(stand_in, tmp_path)
    if url is None:
        printed(result, full_run(SAMPLE_REPORT))
    else:
        assert failed_before_status_line(result, url) == RESENT_TWICE
    assert [(r.path, r.refused) for r in stand_in.requests] == sendings
    assert all(r.header("x-morvane-auth") == TOKEN for r in stand_in.requests)
    # Each sending after one turned away went out on a new connection.
    for turned_away, next_sending in zip(stand_in.requests, stand_in.requests[1:]):
        if turned_away.refused:
            assert next_sending.earlier == 0

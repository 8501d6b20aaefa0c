"""What a real network does to a reply: each fault ends the run with one
fatal line and exit status 1, and nothing else."""

import json
import time

import pytest

from conftest import HTTP1, PROTOCOLS, answer, run
from expect import (SAMPLE_JSON, SAMPLE_REPORT, SERVICE, details, ended_at_handshake_limit,
                    failed_after_status_line, failed_before_status_line,
                    failed_in_library_words_after_status_line,
                    failed_in_library_words_before_status_line, failed_in_tls, full_run, printed)
from standin import Close, Lengths, Raw, Reply, Silent, Stall, Truncate, Unannounced


def test_server_closes_mid_header(stand_in, tmp_path):
    stand_in.alpn = HTTP1
    answer(stand_in, Reply(faults=[Raw(b"HTTP/1.1 200 OK\r\nContent-Le")]))
    cause = failed_before_status_line(run("vesselstat", stand_in, tmp_path))
    assert cause == "connection closed before the reply header was complete"


def test_server_closes_mid_handshake(stand_in, tmp_path):
    stand_in.handshake_fault = "hang-up"
    failed_in_tls(run("vesselstat", stand_in, tmp_path))
    assert stand_in.tunnels == [SERVICE] and stand_in.requests == []


def test_redirect_loop(stand_in, tmp_path):
    answer(stand_in, Reply(status=308, headers=[("Location", "/info")]))
    result = run("vesselstat", stand_in, tmp_path)
    assert failed_before_status_line(result) == "stopped after 10 redirects"


@pytest.mark.parametrize("alpn", PROTOCOLS)
@pytest.mark.parametrize("unannounced", [pytest.param(False, id="with-length"),
                                         pytest.param(True, id="without-length")])
def test_body_over_64_mib_fails_at_the_cap(stand_in, tmp_path, alpn, unannounced):
    stand_in.alpn = alpn
    framing = [Unannounced()] if unannounced else []
    answer(stand_in, Reply(body=b'{"name":"' + b"x" * (100 << 20) + b'"}', faults=framing))
    result = run("vesselstat", stand_in, tmp_path)
    assert failed_after_status_line(result) == "reply body exceeds 64 MiB"


CAP = 64 << 20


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
    result = run("vesselstat", stand_in, tmp_path)
    if over:
        assert failed_after_status_line(result) == "reply body exceeds 64 MiB"
    else:
        failed_in_library_words_after_status_line(result)
    assert [r.path for r in stand_in.requests] == ["/info"]


@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_body_without_length_just_under_the_cap_is_read(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    name = "x" * ((64 << 20) - len('{"name":""}'))
    answer(stand_in, Reply(body=f'{{"name":"{name}"}}'.encode(), faults=[Unannounced()]))
    printed(run("vesselstat", stand_in, tmp_path), full_run(details(name=name)))


def test_body_nested_100000_deep(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"[" * 100000 + b"]" * 100000))
    result = run("vesselstat", stand_in, tmp_path)
    assert failed_after_status_line(result) == "invalid character '[' exceeded max depth"


def test_ten_thousand_header_fields(stand_in, tmp_path, libcurl_version):
    # On HTTP/1.1 a valid reply with a huge header is still a valid reply:
    # the report is printed in full. (Over HTTP/2 libcurl refuses a header
    # block this large, which the case below covers.) libcurl 8.14.0 and
    # later refuse more than 5,000 fields themselves, in their own words.
    stand_in.alpn = HTTP1
    headers = [(f"X-Filler-{i}", "v" * 10) for i in range(10000)]
    answer(stand_in, Reply(body=json.dumps({"name": "box1"}).encode(), headers=headers))
    result = run("vesselstat", stand_in, tmp_path)
    if libcurl_version >= (8, 14, 0):
        assert failed_before_status_line(result) == "Too many response headers, 5000 is max"
    else:
        printed(result, full_run(details(name="box1")))


def test_header_over_300_kib(stand_in, tmp_path):
    # A hundred 4 KiB fields: fewer than 5,000, more than the 300 KiB that
    # libcurl refuses in its own words (Debian 12's 7.88 as well, with its
    # security fixes); not a connection that closed.
    stand_in.alpn = HTTP1
    headers = [(f"X-Filler-{i}", "v" * 4096) for i in range(100)]
    answer(stand_in, Reply(body=b"{}", headers=headers))
    cause = failed_before_status_line(run("vesselstat", stand_in, tmp_path))
    assert cause.startswith("Too large response headers"), cause


def test_ten_thousand_header_fields_over_http2(stand_in, tmp_path):
    # The HTTP/2 side refuses it in its own words, each release in others;
    # the request is not sent again, as a reply had begun.
    headers = [(f"X-Filler-{i}", "v" * 10) for i in range(10000)]
    answer(stand_in, Reply(body=b"{}", headers=headers))
    failed_in_library_words_before_status_line(run("vesselstat", stand_in, tmp_path))
    assert [r.path for r in stand_in.requests] == ["/info"]


@pytest.mark.slow
def test_handshake_that_never_completes(stand_in, tmp_path):
    stand_in.handshake_fault = "stall"
    ended_at_handshake_limit(run("vesselstat", stand_in, tmp_path))


@pytest.mark.slow
def test_reply_that_never_comes(stand_in, tmp_path):
    answer(stand_in, Reply(faults=[Silent()]))
    cause = failed_before_status_line(run("vesselstat", stand_in, tmp_path))
    assert "60 seconds" in cause


@pytest.mark.slow
def test_body_that_stops_coming(stand_in, tmp_path):
    answer(stand_in, Reply(body=b'{"name":"box1"}', faults=[Truncate(5), Stall()]))
    assert "60 seconds" in failed_after_status_line(run("vesselstat", stand_in, tmp_path))


@pytest.mark.slow
def test_slow_reply_on_a_reused_connection_is_no_handshake_timeout(stand_in, tmp_path):
    # The redirect's target answers after 11 s on the connection the first
    # request opened: past the handshake limit, within every other limit.
    def handler(request):
        if request.path == "/info":
            return Reply(status=302, headers=[("Location", "/slow")])
        time.sleep(11)
        return Reply(body=SAMPLE_JSON)

    stand_in.handler = handler
    printed(run("vesselstat", stand_in, tmp_path), full_run(SAMPLE_REPORT))
    assert [r.path for r in stand_in.requests] == ["/info", "/slow"]
    assert stand_in.handshakes == [SERVICE]  # the slow reply came on the reused connection

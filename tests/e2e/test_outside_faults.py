"""What a real network does to a reply: each fault ends the run with one
fatal line and exit status 1, and nothing else."""

import json
import time

import pytest

from conftest import CLEAR, answer, run
from standin import Reply

INFO_URL = "https://api.morvane.com/info"
STATUS_LINE = CLEAR + b"Status code:  200\n"


def exchange_failure(result):
    """The run failed before any reply header was in; returns the cause."""
    assert result.stdout == CLEAR
    assert result.status == 1
    assert result.fatal.startswith(f'Get "{INFO_URL}": ')
    return result.fatal[len(f'Get "{INFO_URL}": '):]


def test_server_closes_mid_header(stand_in, tmp_path):
    stand_in.alpn = ("http/1.1",)
    answer(stand_in, Reply(raw_head=b"HTTP/1.1 200 OK\r\nContent-Le"))
    cause = exchange_failure(run("vesselstat", stand_in, tmp_path))
    assert cause == "connection closed before the reply header was complete"


def test_server_closes_mid_handshake(stand_in, tmp_path):
    stand_in.tls_hangup = True
    exchange_failure(run("vesselstat", stand_in, tmp_path))


def test_redirect_loop(stand_in, tmp_path):
    answer(stand_in, Reply(status=308, headers=[("Location", "/info")]))
    result = run("vesselstat", stand_in, tmp_path)
    assert exchange_failure(result) == "stopped after 10 redirects"


@pytest.mark.parametrize("alpn", [("h2", "http/1.1"), ("http/1.1",)], ids=["h2", "http1"])
@pytest.mark.parametrize("unannounced", [False, True], ids=["with-length", "without-length"])
def test_body_over_64_mib_fails_at_the_cap(stand_in, tmp_path, alpn, unannounced):
    stand_in.alpn = alpn
    answer(stand_in, Reply(body=b'{"name":"' + b"x" * (100 << 20) + b'"}',
                           unannounced=unannounced))
    result = run("vesselstat", stand_in, tmp_path)
    assert result.stdout == STATUS_LINE
    assert result.fatal == "reply body exceeds 64 MiB"


@pytest.mark.parametrize("alpn", [("h2", "http/1.1"), ("http/1.1",)], ids=["h2", "http1"])
def test_body_without_length_just_under_the_cap_is_read(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    name = b"x" * ((64 << 20) - len(b'{"name":""}'))
    answer(stand_in, Reply(body=b'{"name":"' + name + b'"}', unannounced=True))
    result = run("vesselstat", stand_in, tmp_path)
    assert result.status == 0
    assert result.stdout.startswith(STATUS_LINE + b"\nContainername: " + name + b"\n")


def test_body_nested_100000_deep(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"[" * 100000 + b"]" * 100000))
    result = run("vesselstat", stand_in, tmp_path)
    assert result.stdout == STATUS_LINE
    assert result.fatal == "invalid character '[' exceeded max depth"


def test_ten_thousand_header_fields(stand_in, tmp_path):
    # On HTTP/1.1 a valid reply with a huge header is still a valid reply:
    # the report is printed in full. (Over HTTP/2 libcurl refuses a header
    # block this large, which the case below covers.)
    stand_in.alpn = ("http/1.1",)
    headers = [(f"X-Filler-{i}", "v" * 10) for i in range(10000)]
    answer(stand_in, Reply(body=json.dumps({"name": "box1"}).encode(), headers=headers))
    result = run("vesselstat", stand_in, tmp_path)
    assert result.status == 0
    assert result.stdout.startswith(STATUS_LINE + b"\nContainername: box1\n")


def test_ten_thousand_header_fields_over_http2(stand_in, tmp_path):
    headers = [(f"X-Filler-{i}", "v" * 10) for i in range(10000)]
    answer(stand_in, Reply(body=b"{}", headers=headers))
    exchange_failure(run("vesselstat", stand_in, tmp_path))


@pytest.mark.slow
def test_handshake_that_never_completes(stand_in, tmp_path):
    stand_in.tls_stall = True
    assert exchange_failure(run("vesselstat", stand_in, tmp_path)) == "TLS handshake timeout"


@pytest.mark.slow
def test_reply_that_never_comes(stand_in, tmp_path):
    answer(stand_in, Reply(never=True))
    cause = exchange_failure(run("vesselstat", stand_in, tmp_path))
    assert "60 seconds" in cause


@pytest.mark.slow
def test_body_that_stops_coming(stand_in, tmp_path):
    answer(stand_in, Reply(body=b'{"name":"box1"}', stall_at=5))
    result = run("vesselstat", stand_in, tmp_path)
    assert result.stdout == STATUS_LINE
    assert result.status == 1
    assert "60 seconds" in result.fatal and not result.fatal.startswith("Get ")


@pytest.mark.slow
def test_slow_reply_on_a_reused_connection_is_no_handshake_timeout(stand_in, tmp_path):
    # The redirect's target answers after 11 s on the connection the first
    # request opened: past the handshake limit, within every other limit.
    def handler(request):
        if request.path == "/info":
            return Reply(status=302, headers=[("Location", "/slow")])
        time.sleep(11)
        return Reply(body=b'{"name":"box1"}')

    stand_in.handler = handler
    result = run("vesselstat", stand_in, tmp_path)
    assert result.status == 0
    assert stand_in.tunnels == ["api.morvane.com"]

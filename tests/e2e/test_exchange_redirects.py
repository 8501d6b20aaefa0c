"""Redirects, followed by the program: Location resolved against the
request's URL as RFC 3986 says, the token only to the service's own origin
(test_run_and_report.py shows it on every path), only https, and each hop
on the connections kept open for reuse, even when the service closes them
unannounced. (How many: test_limits.py.)"""

import collections

import pytest

from conftest import (HTTP1, PROTOCOLS, SAMPLE_REPLY, TOKEN, answer, closing_after_each_reply,
                      one_reply_per_connection, redirect_chain, stat)
from expect import (INFO_URL, SAMPLE_REPORT, SERVICE, details, failed_before_status_line,
                    full_run, printed)
from standin import Raw, Reply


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


def test_fragment_only_location_loops_on_the_same_path(stand_in, tmp_path):
    answer(stand_in, Reply(status=302, headers=[("Location", "#top")]))
    cause = failed_before_status_line(stat(stand_in, tmp_path), INFO_URL + "#top")
    assert cause == "stopped after 10 redirects"
    assert [r.path for r in stand_in.requests] == ["/info"] * 10


def test_location_with_a_control_character_is_refused(stand_in, tmp_path):
    stand_in.alpn = HTTP1
    head = b"HTTP/1.1 302 Found\r\nLocation: /target/a\x01b\r\nContent-Length: 0\r\n\r\n"
    stand_in.handler = lambda request: (Reply(faults=[Raw(head)]) if request.path == "/info"
                                        else SAMPLE_REPLY)
    cause = failed_before_status_line(stat(stand_in, tmp_path),
                                      f"https://{SERVICE}/target/a\\x01b")
    assert cause == "invalid control character in URL"
    assert [r.path for r in stand_in.requests] == ["/info"]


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


@pytest.mark.parametrize("headers", [pytest.param([], id="absent"),
                                     pytest.param([("Location", "")], id="empty")])
def test_redirect_without_location_is_the_final_reply(stand_in, tmp_path, headers):
    answer(stand_in, Reply(status=302, headers=headers, body=b"{}"))
    printed(stat(stand_in, tmp_path), full_run(details(), 302))


def test_redirect_to_a_local_file_is_refused(stand_in, tmp_path):
    answer(stand_in, Reply(status=302, headers=[("Location", "file:///etc/passwd")]))
    result = stat(stand_in, tmp_path)
    cause = failed_before_status_line(result, "file:///etc/passwd")
    assert cause == 'unsupported protocol scheme "file"'
    assert "root:" not in result.stderr.decode()


@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_same_origin_redirects_share_one_connection(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    stand_in.handler = redirect_chain(3, SAMPLE_REPLY)
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    # Each request after the first came on the connection the first opened.
    assert [(r.path, r.earlier) for r in stand_in.requests] == [
        ("/info", 0), ("/r1", 1), ("/r2", 2), ("/r3", 3)]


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

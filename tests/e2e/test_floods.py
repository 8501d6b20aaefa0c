"""Servers that flood the client at full speed with what carries no body
byte: HTTP/2 control frames, TLS 1.3 KeyUpdates, endless trailers. Each run
ends at a limit of the program's, with one fatal line, in bounded time and
memory."""

import pytest

from conftest import H2, HTTP1, answer, run
from expect import failed_after_status_line, failed_before_status_line
from standin import Reply

STALL_LIMIT = 60
# The stall limit is checked as each TLS record arrives, and at least once a
# second when none does; a run starts and ends in well under a second more.
STALL_RUN_MOST = STALL_LIMIT + 4
STALLED = "the reply stalled: no body byte for 60 seconds"
MOST_RSS_KIB = 100 * 1024


def flooded(stand_in, tmp_path, tmp_path_factory, reply, alpn):
    """Runs vesselstat against `reply`; checks that it stayed within
    MOST_RSS_KIB of memory and gives the run."""
    stand_in.alpn = alpn
    answer(stand_in, reply)
    # GNU time writes the peak RSS to a file outside the run's folders.
    rss = tmp_path_factory.mktemp("rss") / "kib"
    result = run("vesselstat", stand_in, tmp_path,
                 wrapper=("/usr/bin/time", "-f", "%M", "-o", str(rss)))
    peak = int(rss.read_text().split()[-1])
    assert peak <= MOST_RSS_KIB, f"peak RSS {peak} KiB"
    return result


def test_endless_trailers_end_at_their_limit(stand_in, tmp_path, tmp_path_factory):
    reply = Reply(body=b'{"name":"box1"}', flood="trailers")
    result = flooded(stand_in, tmp_path, tmp_path_factory, reply, HTTP1)
    assert failed_after_status_line(result) == "reply trailers exceed 300 KiB"


@pytest.mark.slow
@pytest.mark.parametrize(
    "flood,in_header,alpn",
    [
        # (A PING flood is no such case: each PING asks for an answer, and
        # the HTTP/2 library ends the session itself when answers pile up.)
        pytest.param("window-update", False, H2, id="http2-window-updates-after-the-header"),
        pytest.param("window-update", True, H2, id="http2-window-updates-before-the-header"),
        pytest.param("priority", False, H2, id="http2-priority-after-the-header"),
        pytest.param("empty-data", False, H2, id="http2-empty-data-after-the-header"),
        pytest.param("padded-data", False, H2, id="http2-padding-after-the-header"),
        pytest.param("key-update", False, HTTP1, id="tls-key-updates-after-the-header"),
        pytest.param("tickets", False, HTTP1, id="tls-session-tickets-after-the-header"),
    ],
)
def test_flood_without_body_bytes_ends_at_the_stall_limit(stand_in, tmp_path, tmp_path_factory,
                                                          flood, in_header, alpn):
    reply = Reply(body=b'{"name":"box1"}', flood=flood, flood_in_header=in_header)
    result = flooded(stand_in, tmp_path, tmp_path_factory, reply, alpn)
    if in_header:
        assert failed_before_status_line(result) == STALLED
    else:
        assert failed_after_status_line(result) == STALLED
    assert STALL_LIMIT <= result.seconds < STALL_RUN_MOST, result.seconds

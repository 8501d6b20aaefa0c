"""Servers that flood the client at full speed with what carries no body
byte: HTTP/2 control frames, TLS 1.3 KeyUpdates, endless trailers. Each run
ends at a limit of the program's, or earlier where the HTTP/2 library
refuses the flood itself, with one fatal line, in bounded time and
memory."""

import pytest

from conftest import H2, HTTP1, answer, run
from expect import (STALLED, failed_after_status_line, failed_before_status_line,
                    failed_in_library_words_after_status_line)
from standin import Chunked, Flood, Reply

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
    result = run("vesselstat", stand_in, tmp_path,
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

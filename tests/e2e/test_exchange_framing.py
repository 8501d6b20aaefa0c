"""How a reply's header and body are framed, over HTTP/1.1 and HTTP/2, and
how each reads when a server breaks the framing: a Content-Length that
cannot frame the body ("malformed reply header", whoever found it), a close
inside the header, a body that only the close ends (whole only with TLS
close_notify), a chunked body or a length cut short, and HTTP/2 streams
that end in the header's write, beside a GOAWAY or in a protocol error."""

import gzip

import pytest

from conftest import HTTP1, PATHS, PROTOCOLS, answer, stat
from expect import (SAMPLE_JSON, SAMPLE_REPORT, failed_after_status_line,
                    failed_before_status_line, failed_in_library_words_after_status_line,
                    failed_in_library_words_before_status_line, full_run, printed)
from standin import (Chunked, Close, EndStreamAt, H2Ending, Lengths, Raw, Reply, ResetWithHead,
                     Truncate, Unannounced)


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


def test_repeated_equal_content_length_is_one_length(stand_in, tmp_path):
    stand_in.alpn = HTTP1
    answer(stand_in, Reply(body=SAMPLE_JSON, faults=[Lengths([str(len(SAMPLE_JSON))] * 2)]))
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))


def test_status_below_100_fails_before_the_status_line(stand_in, tmp_path):
    stand_in.alpn = HTTP1
    answer(stand_in, Reply(faults=[Raw(b"HTTP/1.1 099 Odd\r\nContent-Length: 2\r\n\r\n{}")]))
    assert failed_before_status_line(stat(stand_in, tmp_path)) == "malformed reply header"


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


def test_server_closes_mid_header(stand_in, tmp_path):
    stand_in.alpn = HTTP1
    answer(stand_in, Reply(faults=[Raw(b"HTTP/1.1 200 OK\r\nContent-Le")]))
    cause = failed_before_status_line(stat(stand_in, tmp_path))
    assert cause == "connection closed before the reply header was complete"


# A body that only the close of the connection ends is whole only when the
# service closes its TLS with close_notify; a bare close may be anybody's
# cut. (Some libcurls take such a close as the end, others as an error: the
# program decides the same on each.)
# An empty body and a whole gzip stream are no sign of the end either.
# The body's kind does not depend on the way to the service: the other
# kinds go through the proxy only.
CLOSE_ENDED_BODIES = [
    *(pytest.param(way, SAMPLE_JSON, [], id=f"{way}-json") for way in PATHS),
    pytest.param("proxy", gzip.compress(SAMPLE_JSON), [("Content-Encoding", "gzip")],
                 id="proxy-gzip"),
    pytest.param("proxy", b"", [], id="proxy-empty"),
]


@pytest.mark.parametrize("path,body,fields", CLOSE_ENDED_BODIES, indirect=["path"])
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


@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_body_cut_short_of_its_length_fails_after_the_status_line(stand_in, tmp_path, alpn):
    # The length is the library's to enforce: the cut is in its words, and
    # the request, whose reply had begun, is not sent again.
    stand_in.alpn = alpn
    answer(stand_in, Reply(body=SAMPLE_JSON, faults=[Truncate(20), Close(notify=False)]))
    failed_in_library_words_after_status_line(stat(stand_in, tmp_path))
    assert [r.path for r in stand_in.requests] == ["/info"]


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

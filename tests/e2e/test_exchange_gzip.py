"""gzip bodies, decoded by the program: each member's CRC-32 and length
checked, members read one after another, a stream cut short refused; any
other Content-Encoding reaches the binder as it came. (The cap on decoded
bytes: test_limits.py.)"""

import gzip
import struct

import pytest

from conftest import PROTOCOLS, answer, stat
from expect import SAMPLE_JSON, SAMPLE_REPORT, failed_after_status_line, full_run, printed
from standin import Reply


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

"""The main scenarios of both programs under valgrind's memcheck: any memory
error or definite leak fails the run."""

import json
import os

import pytest

from conftest import run
from standin import Reply

pytestmark = pytest.mark.skipif(
    not os.environ.get("VESSEL_MEMCHECK"), reason="VESSEL_MEMCHECK is not set")

VALGRIND_ERROR = 99


def redirect_forever(request):
    return Reply(status=302, headers=[("Location", "/again")])


SCENARIOS = [
    ("vesselstat", "success", Reply(body=json.dumps({"name": "box1", "state": {"Pid": 1}}).encode(),
                                    gzip=True), 0),
    ("vesselstat", "syntax error", Reply(status=401, body=b"<html>"), 1),
    ("vesselstat", "type error", Reply(body=b'{"cpus":2}'), 1),
    ("vesselstat", "tls failure", None, 1),
    ("vesselstat", "redirect limit", redirect_forever, 1),
    ("vesselclock", "success", Reply(body=b'{"expireDate":"e1"}'), 0),
    ("vesselclock", "type error", Reply(body=b'{"completed":true}'), 1),
]


@pytest.mark.parametrize("name,what,reply,status", SCENARIOS,
                         ids=[f"{s[0]}-{s[1]}" for s in SCENARIOS])
def test_memcheck_is_clean(stand_in, tmp_path, name, what, reply, status):
    if reply is None:
        stand_in.untrusted = True
    elif callable(reply):
        stand_in.handler = reply
    else:
        stand_in.handler = lambda request: reply
    log = tmp_path / "memcheck.log"
    wrapper = ["valgrind", "--quiet", f"--error-exitcode={VALGRIND_ERROR}",
               "--leak-check=full", "--errors-for-leak-kinds=definite",
               "--show-leak-kinds=definite", "--track-fds=no", f"--log-file={log}"]
    workdir = tmp_path / "work"
    workdir.mkdir()
    result = run(name, stand_in, workdir, wrapper=wrapper)
    assert result.status == status, log.read_text()
    assert log.read_text() == ""

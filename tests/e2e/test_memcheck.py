"""The main scenarios of both programs under valgrind's memcheck: any memory
error or definite leak fails the run."""

import json
import os

import pytest

from conftest import run
from standin import Reply, gzip_reply

pytestmark = pytest.mark.skipif(
    not os.environ.get("VESSEL_MEMCHECK"), reason="VESSEL_MEMCHECK is not set")

VALGRIND_ERROR = 99


def redirect_forever(request):
    return Reply(status=302, headers=[("Location", "/again")])


# (program, what the service does: a reply, a handler, or None for a
# certificate the program must not trust; the exit status)
SCENARIOS = [
    pytest.param("vesselstat",
                 gzip_reply(json.dumps({"name": "box1", "state": {"Pid": 1}}).encode()),
                 0, id="vesselstat-success"),
    pytest.param("vesselstat", Reply(status=401, body=b"<html>"), 1,
                 id="vesselstat-syntax-error"),
    pytest.param("vesselstat", Reply(body=b'{"cpus":2}'), 1, id="vesselstat-type-error"),
    pytest.param("vesselstat", None, 1, id="vesselstat-tls-failure"),
    pytest.param("vesselstat", redirect_forever, 1, id="vesselstat-redirect-limit"),
    pytest.param("vesselclock", Reply(body=b'{"expireDate":"e1"}'), 0, id="vesselclock-success"),
    pytest.param("vesselclock", Reply(body=b'{"completed":true}'), 1,
                 id="vesselclock-type-error"),
]


@pytest.mark.parametrize("name,reply,status", SCENARIOS)
def test_memcheck_is_clean(stand_in, tmp_path, name, reply, status):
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

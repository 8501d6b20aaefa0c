"""The run as the README's opening shows it: the terminal cleared, one GET
to the service (on every way there: through a proxy, plain or TLS, or
straight to port 443), the status line and the report; and how a run ends
(Exit status): 0 after a complete report whatever the HTTP status, 1 after
one fatal line, in the local time zone, on standard error."""

import dataclasses
import datetime
import os
import signal
import subprocess
import threading
from typing import Callable, Optional

import pytest

from conftest import (H2, HTTP1, PASSED_THROUGH, PROTOCOLS, SAMPLE_REPLY, TOKEN, answer, program,
                      run, sample, stat, to_elsewhere)
from expect import (SAMPLE_JSON, SAMPLE_REPORT, SERVICE, expected_own_fields, expiry,
                    failed_before_status_line, failed_on_certificate, failed_to_resolve, full_run,
                    own_fields, printed)
from standin import Hold, Reply, Stall, Truncate, gzip_reply


def three_hops(request):
    """/info -> /r1 (relative) -> https://api.morvane.com/r2 -> /r3 -> the sample."""
    hops = {"/info": (302, "/r1"), "/r1": (307, f"https://{SERVICE}/r2"), "/r2": (308, "/r3")}
    if request.path in hops:
        status, location = hops[request.path]
        return Reply(status=status, headers=[("Location", location)], body=b"moved")
    return SAMPLE_REPLY


@dataclasses.dataclass
class Case:
    program: str
    handler: Callable
    requests: list  # (host, path) of each request the service received
    report: Optional[bytes] = None  # what a successful run reports
    alpn: tuple = H2
    untrusted: bool = False
    # When the run must fail before the reply header: the expect helper
    # that checks its cause.
    fails: Optional[Callable] = None


CASES = [
    pytest.param(Case("vesselstat", sample, [(SERVICE, "/info")], SAMPLE_REPORT), id="details-h2"),
    pytest.param(Case("vesselstat", sample, [(SERVICE, "/info")], SAMPLE_REPORT, alpn=HTTP1),
                 id="details-http1"),
    pytest.param(Case("vesselclock",
                      lambda request: Reply(body=b'{"action":"none","expireDate":"e1"}'),
                      [(SERVICE, "/time")], expiry("e1")), id="expiry"),
    pytest.param(Case("vesselstat", three_hops,
                      [(SERVICE, "/info"), (SERVICE, "/r1"), (SERVICE, "/r2"), (SERVICE, "/r3")],
                      SAMPLE_REPORT),
                 id="same-origin-redirects"),
    pytest.param(Case("vesselstat", to_elsewhere,
                      [(SERVICE, "/info"), ("elsewhere.test", "/info")], SAMPLE_REPORT),
                 id="redirect-to-another-origin"),
    pytest.param(Case("vesselstat", sample, [], untrusted=True, fails=failed_on_certificate),
                 id="untrusted-certificate"),
]


@pytest.mark.parametrize("case", CASES)
def test_on_every_path(stand_in, tmp_path, path, case):
    stand_in.alpn = case.alpn
    stand_in.untrusted = case.untrusted
    stand_in.handler = case.handler
    result = run(case.program, stand_in, tmp_path, path=path)
    if case.fails is None:
        printed(result, full_run(case.report))
    else:
        case.fails(result)
    assert [(r.host, r.path) for r in stand_in.requests] == case.requests
    for request in stand_in.requests:
        assert (request.protocol, request.method) == (case.alpn[0], "GET")
        # The token goes to the service's own origin, and nowhere else.
        token = TOKEN if request.host == SERVICE else None
        assert own_fields(request) == expected_own_fields(token)
    # A proxy is asked for each origin once (the redirects reuse the tunnel);
    # the direct path asks no proxy at all.
    origins = list(dict.fromkeys(host for host, _ in case.requests)) or [SERVICE]
    assert stand_in.tunnels == (origins if path.proxy_url else [])


def test_unresolvable_host_fails_the_run(stand_in, tmp_path, direct):
    # Through a proxy the proxy resolves names; only the direct path meets this.
    answer(stand_in, Reply(status=302, headers=[("Location", "https://nowhere.invalid/")]))
    result = stat(stand_in, tmp_path, path=direct)
    assert "resolve" in failed_before_status_line(result, "https://nowhere.invalid/").lower()
    assert [(r.host, r.path) for r in stand_in.requests] == [(SERVICE, "/info")]


def test_unreachable_host(stand_in, tmp_path):
    failed_to_resolve(stat(stand_in, tmp_path, proxy=False))
    assert stand_in.tunnels == [] and stand_in.requests == []


@pytest.mark.parametrize("alpn", PROTOCOLS)
@pytest.mark.parametrize("gzipped", [pytest.param(False, id="plain"),
                                     pytest.param(True, id="gzip")])
def test_sample_report_byte_for_byte(stand_in, tmp_path, alpn, gzipped):
    stand_in.alpn = alpn
    answer(stand_in, gzip_reply(SAMPLE_JSON) if gzipped else Reply(body=SAMPLE_JSON))
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    [request] = stand_in.requests
    assert (request.protocol, request.method, request.path) == (alpn[0], "GET", "/info")
    assert request.header("accept-encoding") == "gzip"


@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_request_header_fields(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    answer(stand_in, Reply(body=b"{}"))
    assert stat(stand_in, tmp_path).status == 0
    [request] = stand_in.requests
    assert own_fields(request) == expected_own_fields(TOKEN)
    assert [n.lower() for n, _ in request.headers].count("accept") == 1
    assert request.header("user-agent").startswith("libcurl/")
    if alpn[0] == "http/1.1":
        assert "Accept: application/json" in request.raw_lines
        assert "Content-Type: Application/json" in request.raw_lines
        assert f"X-Morvane-Auth: {TOKEN}" in request.raw_lines
    else:
        assert all(n == n.lower() for n, _ in request.headers)


def test_fatal_line_uses_local_time_zone(stand_in, tmp_path):
    before = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=14)
    result = stat(stand_in, tmp_path, env_file=None, env={"TZ": "XYZ-14"})
    after = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=14)
    stamp = datetime.datetime.strptime(result.stderr[:19].decode(), "%Y/%m/%d %H:%M:%S")
    stamp = stamp.replace(tzinfo=datetime.timezone.utc)
    assert before.replace(microsecond=0) <= stamp <= after


def test_full_output_device_fails_the_run(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"{}"))
    with open("/dev/full", "wb") as full:
        result = stat(stand_in, tmp_path, stdout=full)
    assert result.status == 1
    assert result.fatal == "write /dev/stdout: No space left on device"


def test_closed_pipe_ends_the_run_with_sigpipe(stand_in, tmp_path):
    (tmp_path / ".env").write_text(f"TOKEN={TOKEN}\n")
    answer(stand_in, Reply(body=SAMPLE_JSON))
    reader, writer = os.pipe()
    os.close(reader)
    env = {"PATH": "/usr/bin:/bin", "HTTPS_PROXY": stand_in.proxy_url,
           "SSL_CERT_FILE": stand_in.ca_file}
    # The library path too, so that a libcurl matrix run tests its libcurl.
    env.update({k: os.environ[k] for k in PASSED_THROUGH if k in os.environ})
    completed = subprocess.run([program("vesselstat")], cwd=tmp_path, env=env, stdout=writer,
                               stderr=subprocess.PIPE, timeout=60)
    os.close(writer)
    assert completed.returncode == -signal.SIGPIPE


# The status line goes out from inside the transfer: a write that fails
# there stops the transfer at once, whatever the body does after the
# header, and ends the run as any other failed write does.
STATUS_LINE_RUN_MOST = 30  # half the stall limit: a body read on waits it out


@pytest.mark.parametrize("alpn", PROTOCOLS)
@pytest.mark.parametrize("body_faults", [
    pytest.param([], id="a-whole-body"),
    pytest.param([Truncate(0), Stall()], id="no-body-then-silence"),
    pytest.param([Truncate(20), Stall()], id="part-of-the-body-then-silence"),
])
def test_status_line_into_a_closed_pipe_ends_the_run_with_sigpipe(stand_in, tmp_path, alpn,
                                                                  body_faults):
    stand_in.alpn = alpn
    (tmp_path / ".env").write_text(f"TOKEN={TOKEN}\n")
    go = threading.Event()
    answer(stand_in, Reply(body=SAMPLE_JSON, faults=[Hold(go), *body_faults]))
    reader, writer = os.pipe()
    env = {"PATH": "/usr/bin:/bin", "HTTPS_PROXY": stand_in.proxy_url,
           "SSL_CERT_FILE": stand_in.ca_file}
    env.update({k: os.environ[k] for k in PASSED_THROUGH if k in os.environ})
    run = subprocess.Popen([program("vesselstat")], cwd=tmp_path, env=env, stdout=writer,
                           stderr=subprocess.PIPE)
    os.close(writer)
    try:
        # The screen is cleared first; the reader goes away before the reply.
        assert os.read(reader, 16) == b"\x1b[2J"
        os.close(reader)
        go.set()
        stderr = run.communicate(timeout=STATUS_LINE_RUN_MOST)[1]
    finally:
        go.set()
        if run.poll() is None:
            run.kill()
            run.communicate()
    assert run.returncode == -signal.SIGPIPE
    assert stderr == b""
    assert [r.path for r in stand_in.requests] == ["/info"]

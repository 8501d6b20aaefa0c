"""The cases that matter however the program reaches the service: through a
proxy (plain or TLS), or straight to port 443 with no proxy at all."""

import dataclasses
import re
from typing import Callable, Optional

import pytest

from conftest import H2, HTTP1, TOKEN, Route, answer, run
from expect import (SAMPLE_JSON, SAMPLE_REPORT, SERVICE, ended_at_handshake_limit,
                    expected_own_fields, expiry, failed_before_status_line, full_run,
                    own_fields, printed)
from standin import Reply

SAMPLE_REPLY = Reply(body=SAMPLE_JSON)


def sample(request):
    return SAMPLE_REPLY


def three_hops(request):
    """/info -> /r1 (relative) -> https://api.morvane.com/r2 -> /r3 -> the sample."""
    hops = {"/info": (302, "/r1"), "/r1": (307, f"https://{SERVICE}/r2"), "/r2": (308, "/r3")}
    if request.path in hops:
        status, location = hops[request.path]
        return Reply(status=status, headers=[("Location", location)], body=b"moved")
    return SAMPLE_REPLY


def to_elsewhere(request):
    if request.host == SERVICE:
        return Reply(status=301, headers=[("Location", "https://elsewhere.test/info")])
    return SAMPLE_REPLY


@dataclasses.dataclass
class Case:
    program: str
    handler: Callable
    requests: list  # (host, path) of each request the service received
    report: Optional[bytes] = None  # what a successful run reports
    alpn: tuple = H2
    untrusted: bool = False
    # When the run must fail before the reply header: a pattern for the
    # whole cause after the request's URL.
    cause: Optional[str] = None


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
    pytest.param(Case("vesselstat", sample, [], untrusted=True, cause=r".*certificate.*"),
                 id="untrusted-certificate"),
]


@pytest.mark.parametrize("case", CASES)
def test_on_every_path(stand_in, tmp_path, path, case):
    stand_in.alpn = case.alpn
    stand_in.untrusted = case.untrusted
    stand_in.handler = case.handler
    result = run(case.program, stand_in, tmp_path, path=path)
    if case.cause is None:
        printed(result, full_run(case.report))
    else:
        cause = failed_before_status_line(result)
        assert re.fullmatch(case.cause, cause, re.IGNORECASE), cause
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
    result = run("vesselstat", stand_in, tmp_path, path=direct)
    assert "resolve" in failed_before_status_line(result, "https://nowhere.invalid/").lower()
    assert [(r.host, r.path) for r in stand_in.requests] == [(SERVICE, "/info")]


NO_PROXY_FORMS = [
    pytest.param({}, [SERVICE], id="unset"),
    pytest.param({"NO_PROXY": "morvane.com"}, [], id="domain"),
    pytest.param({"NO_PROXY": "elsewhere.test"}, [SERVICE], id="other-host"),
    pytest.param({"NO_PROXY": "*.morvane.com"}, [], id="star-dot-domain"),
    pytest.param({"NO_PROXY": ".morvane.com"}, [], id="dot-domain"),
    pytest.param({"NO_PROXY": "api.morvane.com:443"}, [], id="host-and-port"),
    pytest.param({"NO_PROXY": "api.morvane.com:8443"}, [SERVICE], id="host-and-other-port"),
    pytest.param({"NO_PROXY": "other.test,*"}, [], id="star-in-a-list"),
    pytest.param({"NO_PROXY": " other.test , API.Morvane.COM. "}, [], id="spaces-case-dot"),
    pytest.param({"NO_PROXY": "127.0.0.0/8"}, [SERVICE], id="range-never-a-name"),
    pytest.param({"no_proxy": "morvane.com"}, [], id="lower-case-variable"),
    pytest.param({"NO_PROXY": "", "no_proxy": "morvane.com"}, [], id="empty-upper-case"),
    pytest.param({"NO_PROXY": "elsewhere.test", "no_proxy": "morvane.com"}, [SERVICE],
                 id="upper-case-wins"),
]


def proxy_in_world(direct):
    """Inside the direct world a proxy listens too, so both ways can succeed
    and the record tells which one the program took."""
    return Route("proxy-in-world", proxy_url=direct.world.proxy_url, world=direct.world)


@pytest.mark.parametrize("env,tunnels", NO_PROXY_FORMS)
def test_no_proxy_forms(stand_in, tmp_path, direct, env, tunnels):
    answer(stand_in, SAMPLE_REPLY)
    result = run("vesselstat", stand_in, tmp_path, path=proxy_in_world(direct), env=env)
    printed(result, full_run(SAMPLE_REPORT))
    assert stand_in.tunnels == tunnels
    assert [(r.host, r.path) for r in stand_in.requests] == [(SERVICE, "/info")]


@pytest.mark.parametrize("no_proxy,tunnels", [
    pytest.param("elsewhere.test", [SERVICE], id="second-hop-bypassed"),
    pytest.param("morvane.com", ["elsewhere.test"], id="first-hop-bypassed"),
])
def test_no_proxy_decides_each_hop(stand_in, tmp_path, direct, no_proxy, tunnels):
    stand_in.handler = to_elsewhere
    result = run("vesselstat", stand_in, tmp_path, path=proxy_in_world(direct),
                 env={"NO_PROXY": no_proxy})
    printed(result, full_run(SAMPLE_REPORT))
    assert [(r.host, r.path) for r in stand_in.requests] == [
        (SERVICE, "/info"), ("elsewhere.test", "/info")]
    assert stand_in.tunnels == tunnels


@pytest.mark.slow
def test_handshake_that_never_completes(stand_in, tmp_path, path):
    stand_in.handshake_fault = "stall"
    ended_at_handshake_limit(run("vesselstat", stand_in, tmp_path, path=path))
    assert stand_in.requests == []

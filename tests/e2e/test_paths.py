"""The cases that matter however the program reaches the service: through a
proxy (plain or TLS), or straight to port 443 with no proxy at all."""

import dataclasses
import json
import re
from typing import Callable, Optional

import pytest

from conftest import CLEAR, TOKEN, Route, answer, run
from standin import Reply
from test_vesselstat import SAMPLE, SAMPLE_REPORT

SERVICE = "api.morvane.com"
INFO_URL = f"https://{SERVICE}/info"
H2 = ("h2", "http/1.1")
HTTP1 = ("http/1.1",)
DETAILS = CLEAR + b"Status code:  200\n\n" + SAMPLE_REPORT + b"\n"
SAMPLE_REPLY = Reply(body=json.dumps(SAMPLE).encode())


def details(request):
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
    stdout: bytes
    requests: list  # (host, path) of each request the service received
    alpn: tuple = H2
    untrusted: bool = False
    fatal: Optional[str] = None  # a pattern for the whole fatal message; None: success


CASES = [
    pytest.param(Case("vesselstat", details, DETAILS, [(SERVICE, "/info")]), id="details-h2"),
    pytest.param(Case("vesselstat", details, DETAILS, [(SERVICE, "/info")], alpn=HTTP1),
                 id="details-http1"),
    pytest.param(Case("vesselclock",
                      lambda request: Reply(body=b'{"action":"none","expireDate":"e1"}'),
                      CLEAR + b"Status code:  200\n\nContainer expire time:  e1\n\n",
                      [(SERVICE, "/time")]), id="expiry"),
    pytest.param(Case("vesselstat", three_hops, DETAILS,
                      [(SERVICE, "/info"), (SERVICE, "/r1"), (SERVICE, "/r2"), (SERVICE, "/r3")]),
                 id="same-origin-redirects"),
    pytest.param(Case("vesselstat", to_elsewhere, DETAILS,
                      [(SERVICE, "/info"), ("elsewhere.test", "/info")]),
                 id="redirect-to-another-origin"),
    pytest.param(Case("vesselstat", details, CLEAR, [], untrusted=True,
                      fatal=re.escape(f'Get "{INFO_URL}": ') + r".*certificate.*"),
                 id="untrusted-certificate"),
]


def our_fields(request):
    """The header fields the program sets itself, in the order sent."""
    wanted = ("accept", "content-type", "x-morvane-auth")
    return [(name.lower(), value) for name, value in request.headers if name.lower() in wanted]


@pytest.mark.parametrize("case", CASES)
def test_on_every_path(stand_in, tmp_path, path, case):
    stand_in.alpn = case.alpn
    stand_in.untrusted = case.untrusted
    stand_in.handler = case.handler
    result = run(case.program, stand_in, tmp_path, path=path)
    assert result.stdout == case.stdout
    if case.fatal is None:
        assert (result.status, result.stderr) == (0, b"")
    else:
        assert result.status == 1
        assert re.fullmatch(case.fatal, result.fatal, re.IGNORECASE), result.fatal
    assert [(r.host, r.path) for r in stand_in.requests] == case.requests
    for request in stand_in.requests:
        assert (request.protocol, request.method) == (case.alpn[0], "GET")
        # The token goes to the service's own origin, and nowhere else.
        expected = [("accept", "application/json"), ("content-type", "Application/json")]
        if request.host == SERVICE:
            expected.append(("x-morvane-auth", TOKEN))
        assert our_fields(request) == expected
    # A proxy is asked for each origin once (the redirects reuse the tunnel);
    # the direct path asks no proxy at all.
    origins = list(dict.fromkeys(host for host, _ in case.requests)) or [SERVICE]
    assert stand_in.tunnels == (origins if path.proxy_url else [])


def test_unresolvable_host_fails_the_run(stand_in, tmp_path, direct):
    # Through a proxy the proxy resolves names; only the direct path meets this.
    answer(stand_in, Reply(status=302, headers=[("Location", "https://nowhere.invalid/")]))
    result = run("vesselstat", stand_in, tmp_path, path=direct)
    assert result.stdout == CLEAR
    assert result.status == 1
    assert result.fatal.startswith('Get "https://nowhere.invalid/": ')
    assert "resolve" in result.fatal.lower()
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
    assert (result.status, result.stdout) == (0, DETAILS)
    assert stand_in.tunnels == tunnels
    assert [(r.host, r.path) for r in stand_in.requests] == [(SERVICE, "/info")]


@pytest.mark.parametrize(
    "no_proxy,tunnels",
    [("elsewhere.test", [SERVICE]), ("morvane.com", ["elsewhere.test"])],
    ids=["second-hop-bypassed", "first-hop-bypassed"],
)
def test_no_proxy_decides_each_hop(stand_in, tmp_path, direct, no_proxy, tunnels):
    stand_in.handler = to_elsewhere
    result = run("vesselstat", stand_in, tmp_path, path=proxy_in_world(direct),
                 env={"NO_PROXY": no_proxy})
    assert (result.status, result.stdout) == (0, DETAILS)
    assert [(r.host, r.path) for r in stand_in.requests] == [
        (SERVICE, "/info"), ("elsewhere.test", "/info")]
    assert stand_in.tunnels == tunnels


@pytest.mark.slow
def test_handshake_that_never_completes(stand_in, tmp_path, path):
    stand_in.tls_stall = True
    result = run("vesselstat", stand_in, tmp_path, path=path)
    assert result.stdout == CLEAR
    assert result.status == 1
    assert result.fatal == f'Get "{INFO_URL}": TLS handshake timeout'
    assert stand_in.requests == []

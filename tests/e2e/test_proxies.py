"""Configuration: HTTPS_PROXY (or https_proxy) and NO_PROXY (or no_proxy).
Which variable wins; http, https and SOCKS proxies, and which side resolves
the service's name; NO_PROXY's forms, decided again at every hop; the
credentials each proxy receives, decoded once on every connection; and a
proxy that cannot be reached or refuses, named by host and port."""

import base64

import pytest

from conftest import (PROTOCOLS, Route, SAMPLE_REPLY, answer, closing_after_each_reply,
                      one_reply_per_connection, redirect_chain, refusing, sample,
                      socket_port_without_listener, stat, to_elsewhere)
from expect import (SAMPLE_REPORT, SERVICE, details, failed_before_status_line,
                    failed_to_resolve, full_run, printed)
from standin import Reply


def test_lowercase_proxy_variable_is_used_when_uppercase_is_empty(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path, proxy=False,
                  env={"HTTPS_PROXY": "", "https_proxy": stand_in.proxy_url})
    assert result.status == 0
    assert stand_in.tunnels == [SERVICE]


def test_uppercase_proxy_variable_wins(stand_in, tmp_path):
    dead = socket_port_without_listener()
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path,
                  env={"HTTPS_PROXY": stand_in.proxy_url, "https_proxy": f"http://127.0.0.1:{dead}",
                       "ALL_PROXY": f"http://127.0.0.1:{dead}"})
    printed(result, full_run(details()))
    assert stand_in.tunnels == [SERVICE]


def targets(stand_in) -> list:
    """(protocol, address type, host, port) of each SOCKS request."""
    return [(r.protocol, r.address_type, r.host, r.port) for r in stand_in.socks_requests]


def socks_in_world(stand_in, direct, scheme) -> Route:
    """The SOCKS proxy inside the direct world, where this machine resolves
    the service's names to 127.0.0.1 too."""
    url = stand_in.socks_url(scheme, port=direct.world.socks_port)
    return Route(f"{scheme}-in-world", proxy_url=url, world=direct.world)


# Outside the direct world this machine cannot resolve the service's name:
# only a proxy that is given the name can reach it.
@pytest.mark.parametrize("alpn", PROTOCOLS)
@pytest.mark.parametrize("scheme,protocol", [
    pytest.param("socks5", "socks5", id="socks5"),
    pytest.param("socks5h", "socks5", id="socks5h"),
    pytest.param("socks4a", "socks4a", id="socks4a"),
])
def test_proxy_resolves_the_name(stand_in, tmp_path, alpn, scheme, protocol):
    stand_in.alpn = alpn
    stand_in.handler = sample
    printed(stat(stand_in, tmp_path, env={"HTTPS_PROXY": stand_in.socks_url(scheme)}), full_run(SAMPLE_REPORT))
    assert targets(stand_in) == [(protocol, "domain", SERVICE, 443)]
    assert [(r.host, r.path, r.protocol) for r in stand_in.requests] == [
        (SERVICE, "/info", alpn[0])]


def test_socks4_is_sent_the_address_resolved_here(stand_in, tmp_path, direct):
    stand_in.handler = sample
    result = stat(stand_in, tmp_path, path=socks_in_world(stand_in, direct, "socks4"))
    printed(result, full_run(SAMPLE_REPORT))
    # The hosts file of the world says 127.0.0.1.
    assert targets(stand_in) == [("socks4", "ipv4", "127.0.0.1", 443)]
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
    result = stat(stand_in, tmp_path, path=proxy_in_world(direct), env=env)
    printed(result, full_run(SAMPLE_REPORT))
    assert stand_in.tunnels == tunnels
    assert [(r.host, r.path) for r in stand_in.requests] == [(SERVICE, "/info")]


@pytest.mark.parametrize("no_proxy,tunnels", [
    pytest.param("elsewhere.test", [SERVICE], id="second-hop-bypassed"),
    pytest.param("morvane.com", ["elsewhere.test"], id="first-hop-bypassed"),
])
def test_no_proxy_decides_each_hop(stand_in, tmp_path, direct, no_proxy, tunnels):
    stand_in.handler = to_elsewhere
    result = stat(stand_in, tmp_path, path=proxy_in_world(direct),
                 env={"NO_PROXY": no_proxy})
    printed(result, full_run(SAMPLE_REPORT))
    assert [(r.host, r.path) for r in stand_in.requests] == [
        (SERVICE, "/info"), ("elsewhere.test", "/info")]
    assert stand_in.tunnels == tunnels


@pytest.mark.parametrize("variable", [pytest.param("NO_PROXY", id="NO_PROXY"),
                                      pytest.param("no_proxy", id="no_proxy")])
def test_no_proxy_bypasses_the_proxy(stand_in, tmp_path, variable):
    # Without the proxy the host cannot even be resolved in the test world.
    failed_to_resolve(stat(stand_in, tmp_path, env={variable: "morvane.com"}))
    assert stand_in.tunnels == []


@pytest.mark.parametrize("scheme", ["socks5", "socks4"])
@pytest.mark.parametrize("no_proxy,proxied", [
    pytest.param(None, [SERVICE, "elsewhere.test"], id="unset"),
    pytest.param("morvane.com", ["elsewhere.test"], id="first-hop-bypassed"),
    pytest.param("elsewhere.test", [SERVICE], id="second-hop-bypassed"),
    pytest.param("*", [], id="every-host"),
])
def test_no_proxy_exempts_a_request_from_a_socks_proxy(stand_in, tmp_path, direct, scheme,
                                                       no_proxy, proxied):
    stand_in.handler = to_elsewhere
    env = {"NO_PROXY": no_proxy} if no_proxy else {}
    result = stat(stand_in, tmp_path, env=env, path=socks_in_world(stand_in, direct, scheme))
    printed(result, full_run(SAMPLE_REPORT))
    assert [(r.host, r.path) for r in stand_in.requests] == [
        (SERVICE, "/info"), ("elsewhere.test", "/info")]
    if scheme == "socks4":
        assert targets(stand_in) == [("socks4", "ipv4", "127.0.0.1", 443)] * len(proxied)
    else:
        assert targets(stand_in) == [("socks5", "domain", host, 443) for host in proxied]
    assert stand_in.tunnels == []


# User information that still holds %XX after one decoding, and '@', ':'
# and '/': decoded once, each proxy must receive exactly what is on the right.
ENCODED = "u%401:p%3Aw%2F%2541"


CREDENTIALS = [
    pytest.param("socks5", ENCODED, b"u@1", b"p:w/%41", id="socks5"),
    pytest.param("socks5h", ENCODED, b"u@1", b"p:w/%41", id="socks5h"),
    # SOCKS4 carries a user id and no password.
    pytest.param("socks4a", ENCODED, b"u@1", None, id="socks4a-user-id"),
    pytest.param("http", "p%2534:x%2541", b"p%34", b"x%41", id="http"),
    pytest.param("http", ENCODED, b"u@1", b"p:w/%41", id="http-reserved"),
    pytest.param("https", "p%2534:x%2541", b"p%34", b"x%41", id="https"),
    pytest.param("https", ENCODED, b"u@1", b"p:w/%41", id="https-reserved"),
]


@pytest.mark.parametrize("scheme,userinfo,user,password", CREDENTIALS)
def test_proxy_credentials_are_decoded_once(stand_in, tmp_path, scheme, userinfo, user,
                                            password):
    stand_in.handler = sample
    if scheme.startswith("socks"):
        proxy = stand_in.socks_url(scheme, userinfo)
    else:
        port = stand_in.port if scheme == "http" else stand_in.https_proxy_port
        proxy = f"{scheme}://{userinfo}@127.0.0.1:{port}"
    printed(stat(stand_in, tmp_path, env={"HTTPS_PROXY": proxy}), full_run(SAMPLE_REPORT))
    if scheme.startswith("socks"):
        [request] = stand_in.socks_requests
        assert (request.user, request.password) == (user, password)
    else:
        [fields] = stand_in.connect_requests
        sent = [v for n, v in fields if n.lower() == "proxy-authorization"]
        assert sent == ["Basic " + base64.b64encode(user + b":" + password).decode()]


def proxy_credentials(stand_in) -> list:
    """The (user, password) each proxy request carried, in order: SOCKS5's
    login, or the Basic credentials of each CONNECT."""
    if stand_in.socks_requests:
        return [(r.user, r.password) for r in stand_in.socks_requests]
    sent = [v for fields in stand_in.connect_requests for n, v in fields
            if n.lower() == "proxy-authorization"]
    return [tuple(base64.b64decode(v.removeprefix("Basic ")).split(b":", 1)) for v in sent]


# Where a connection is found closed or a stream is refused, the request is
# sent again on a new connection, by the program or by libcurl itself;
# every connection to the proxy must carry the credentials decoded once.
@pytest.mark.parametrize("scheme", ["socks5", "http"])
@pytest.mark.parametrize("arrange", [
    pytest.param(lambda: closing_after_each_reply(redirect_chain(3, SAMPLE_REPLY)),
                 id="closed-after-each-reply"),
    pytest.param(lambda: one_reply_per_connection(redirect_chain(3, SAMPLE_REPLY)),
                 id="closed-crossing-the-next-request"),
    pytest.param(lambda: refusing(sample, "reset"), id="refused-stream"),
    pytest.param(lambda: refusing(sample, "goaway"), id="goaway-below-the-stream"),
])
def test_proxy_credentials_are_decoded_once_on_every_connection(stand_in, tmp_path, scheme,
                                                                arrange):
    stand_in.handler = arrange()
    if scheme == "http":
        proxy = f"http://{ENCODED}@127.0.0.1:{stand_in.port}"
    else:
        proxy = stand_in.socks_url(scheme, ENCODED)
    printed(stat(stand_in, tmp_path, env={"HTTPS_PROXY": proxy}), full_run(SAMPLE_REPORT))
    sent = proxy_credentials(stand_in)
    assert sent and all(credentials == (b"u@1", b"p:w/%41") for credentials in sent), sent


@pytest.mark.parametrize("scheme", [pytest.param("http", id="http"),
                                    pytest.param("https", id="https")])
def test_proxy_refusing_the_tunnel_is_named_by_host_and_port(stand_in, tmp_path, scheme):
    stand_in.proxy_fault = "refuse"
    port = stand_in.port if scheme == "http" else stand_in.https_proxy_port
    result = stat(stand_in, tmp_path, env={"HTTPS_PROXY": f"{scheme}://u:s3cr3t@127.0.0.1:{port}"})
    cause = failed_before_status_line(result)
    assert cause.endswith(f" (proxy 127.0.0.1:{port})"), cause
    assert b"s3cr3t" not in result.stderr
    assert stand_in.requests == []


@pytest.mark.parametrize("scheme", ["socks5", "socks5h", "socks4a"])
def test_refusing_socks_proxy_is_named_by_host_and_port(stand_in, tmp_path, scheme):
    stand_in.proxy_fault = "refuse"
    stand_in.handler = sample
    result = stat(stand_in, tmp_path,
                  env={"HTTPS_PROXY": stand_in.socks_url(scheme, "uid%2D42:s3cr3t%2541")})
    cause = failed_before_status_line(result)
    assert cause.endswith(f" (proxy 127.0.0.1:{stand_in.socks_port})"), cause
    for secret in (b"s3cr3t", b"uid-42", b"uid%2D42"):
        assert secret not in result.stderr
    assert len(stand_in.socks_requests) == 1
    assert stand_in.requests == []

"""Secrets: the token is never printed (every run checks that its output
holds no byte of it, in conftest.run) and goes only to the service's origin
(test_run_and_report.py); a password in a URL is shown as ***, and a
proxy's never; a run writes no files and loads no code of the
environment's choosing, even when the environment or .env names the
variables that would make the TLS and HTTPS libraries do so (every run also
checks that the working directory and HOME are left as they were)."""

import pytest

from conftest import SAMPLE_REPLY, TOKEN, answer, run, socket_port_without_listener, stat
from expect import SERVICE, failed_before_status_line
from standin import Reply


def test_password_in_a_location_is_masked(stand_in, tmp_path):
    location = f"https://user:s3cr3t@{SERVICE}/again"
    answer(stand_in, Reply(status=302, headers=[("Location", location)]))
    result = stat(stand_in, tmp_path)
    cause = failed_before_status_line(result, f"https://user:***@{SERVICE}/again")
    assert cause == "stopped after 10 redirects"
    assert b"s3cr3t" not in result.stderr


@pytest.mark.parametrize(
    "proxy",
    [
        pytest.param("http://u:s3cr3t pw@127.0.0.1:{port}", id="unparsable-credentials"),
        pytest.param("http://u:s3cr3t@127.0.0.1:{dead}", id="dead-port"),
    ],
)
def test_proxy_password_never_shows(stand_in, tmp_path, proxy):
    dead = socket_port_without_listener()
    proxy = proxy.format(port=stand_in.port, dead=dead)
    answer(stand_in, SAMPLE_REPLY)
    result = stat(stand_in, tmp_path, env={"HTTPS_PROXY": proxy})
    cause = failed_before_status_line(result)
    assert b"s3cr3t" not in result.stderr
    # libcurl's words name the proxy differently from release to release;
    # the program names it by host and port, always.
    assert cause.endswith(f" (proxy 127.0.0.1:{proxy.rsplit(':', 1)[1]})"), cause
    assert stand_in.tunnels == [] and stand_in.requests == []


# A configuration that, once loaded, leaves OpenSSL with only the provider
# that offers no algorithms at all: no TLS handshake can succeed then.
NO_ALGORITHMS = """\
openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
null = null_sect
[null_sect]
activate = 1
"""


# Where the variable is set: in .env, or in the environment.
SOURCES = [pytest.param("env-file", id="env-file"), pytest.param("environment", id="environment")]


def run_with(stand_in, tmp_path, source, name, value):
    """Runs vesselclock in a fresh folder with `name` set to `value`, from
    .env or from the environment as `source` says; returns the run and its
    folder."""
    work = tmp_path / "work"
    work.mkdir()
    answer(stand_in, Reply(body=b'{"expireDate":"e1"}'))
    if source == "env-file":
        return run("vesselclock", stand_in, work, env_file=f"TOKEN={TOKEN}\n{name}={value}\n"), work
    return run("vesselclock", stand_in, work, env={name: str(value)}), work


@pytest.mark.parametrize("source", SOURCES)
def test_tls_key_log_is_never_written(stand_in, tmp_path, source):
    elsewhere = tmp_path / "keys.log"
    value = "keys.log" if source == "env-file" else elsewhere
    result, work = run_with(stand_in, tmp_path, source, "SSLKEYLOGFILE", value)
    assert result.status == 0
    assert not (work / "keys.log").exists()
    assert not elsewhere.exists()


@pytest.mark.parametrize("source", SOURCES)
def test_openssl_configuration_is_not_loaded(stand_in, tmp_path, source):
    config = tmp_path / "no-algorithms.cnf"
    config.write_text(NO_ALGORITHMS)
    result, _ = run_with(stand_in, tmp_path, source, "OPENSSL_CONF", config)
    assert result.stderr == b""
    assert result.status == 0

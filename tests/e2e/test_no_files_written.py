"""A run writes no files and loads no code of the environment's choosing,
even when the environment or .env names the variables that would make the
TLS and HTTPS libraries do so. (Every run also checks, in conftest.run, that
the working directory and HOME are left as they were.)"""

import pytest

from conftest import TOKEN, answer, run
from standin import Reply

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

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


@pytest.mark.parametrize("source", SOURCES)
def test_tls_key_log_is_never_written(stand_in, tmp_path, source):
    work = tmp_path / "work"
    work.mkdir()
    elsewhere = tmp_path / "keys.log"
    answer(stand_in, Reply(body=b'{"expireDate":"e1"}'))
    if source == "env-file":
        result = run("vesselclock", stand_in, work,
                     env_file=f"TOKEN={TOKEN}\nSSLKEYLOGFILE=keys.log\n")
    else:
        result = run("vesselclock", stand_in, work, env={"SSLKEYLOGFILE": str(elsewhere)})
    assert result.status == 0
    assert not (work / "keys.log").exists()
    assert not elsewhere.exists()


@pytest.mark.parametrize("source", SOURCES)
def test_openssl_configuration_is_not_loaded(stand_in, tmp_path, source):
    work = tmp_path / "work"
    work.mkdir()
    config = tmp_path / "no-algorithms.cnf"
    config.write_text(NO_ALGORITHMS)
    answer(stand_in, Reply(body=b'{"expireDate":"e1"}'))
    if source == "env-file":
        result = run("vesselclock", stand_in, work,
                     env_file=f"TOKEN={TOKEN}\nOPENSSL_CONF={config}\n")
    else:
        result = run("vesselclock", stand_in, work, env={"OPENSSL_CONF": str(config)})
    assert result.stderr == b""
    assert result.status == 0

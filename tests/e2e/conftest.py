"""Fixtures for driving the real programs against the stand-in service."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import standin  # noqa: E402

TOKEN = "tok-8d1f-SECRET-c0ffee"
CLEAR = b"\x1b[2J"
FATAL_LINE = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (?P<message>[^\n]*)\n$")
PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "VALGRIND_OPTS")


@pytest.fixture(scope="session")
def service():
    server = standin.StandIn().start()
    yield server
    server.stop()


@pytest.fixture
def stand_in(service):
    service.reset()
    yield service
    service.reset()


def answer(service, reply):
    """Makes the service give `reply` to every request."""
    service.handler = lambda request: reply


def program(name: str) -> str:
    path = os.environ.get(name.upper())
    if not path:
        pytest.skip(f"{name.upper()} does not name the program to test")
    return path


class Run:
    def __init__(self, completed: subprocess.CompletedProcess):
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        self.status = completed.returncode

    @property
    def fatal(self) -> str:
        """The message of the one fatal line on standard error."""
        match = FATAL_LINE.match(self.stderr)
        assert match, f"not one fatal line: {self.stderr!r}"
        return match.group("message").decode("utf-8", "replace")


def run(
    name: str,
    service,
    workdir: Path,
    env_file=f"TOKEN={TOKEN}\n",
    env=None,
    proxy=True,
    stdout=subprocess.PIPE,
    wrapper=(),
):
    """Runs the program (a name, or a path) in workdir, with env_file as its
    .env (None: no file), under the command `wrapper` if given."""
    if env_file is not None:
        (workdir / ".env").write_bytes(env_file.encode() if isinstance(env_file, str) else env_file)
    environment = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "SSL_CERT_FILE": service.ca_file}
    for passed in PASSED_THROUGH:
        if passed in os.environ:
            environment[passed] = os.environ[passed]
    if proxy:
        environment["HTTPS_PROXY"] = service.proxy_url
    environment.update(env or {})
    completed = subprocess.run(
        [*wrapper, name if "/" in name else program(name)],
        cwd=workdir,
        env=environment,
        stdin=subprocess.DEVNULL,
        stdout=stdout,
        stderr=subprocess.PIPE,
        timeout=120,
    )
    result = Run(completed)
    # The token is a secret: never in any byte the program writes.
    for stream in (result.stdout or b"", result.stderr):
        assert TOKEN.encode() not in stream
    if result.stderr:
        assert result.status != 0
        result.fatal  # exactly one well-formed line
    return result

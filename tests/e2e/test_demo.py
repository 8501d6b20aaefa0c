"""scripts/demo, as a newcomer runs it: both reports on standard output, exit
status 0, and nothing left behind, neither its scratch folder nor a process."""

import os
import signal
import subprocess
from pathlib import Path

import pytest

from conftest import CLEAR, program
from standin import DEMO_CONTAINER, DEMO_EXPIRY

DEMO = Path(__file__).resolve().parents[2] / "scripts" / "demo"


def report(*lines: str) -> bytes:
    return CLEAR + b"Status code:  200\n\n" + "".join(f"{line}\n" for line in lines).encode() + b"\n"


def expected_stdout() -> bytes:
    box, state = DEMO_CONTAINER, DEMO_CONTAINER["state"]
    return report(
        f"Containername: {box['name']}", f"MAX Memory: {box['memory']}",
        f"CPU amount: {box['cpus']}", f"Restarts: {box['restarts']}",
        f"Status: {state['Status']}", f"PID: {state['Pid']}",
        f"StartedAt: {state['StartedAt']}", f"FinishedAt: {state['FinishedAt']}",
        f"Created: {box['created']}",
    ) + report(f"Container expire time:  {DEMO_EXPIRY['expireDate']}")


def test_demo_shows_both_reports_and_leaves_nothing_behind(tmp_path):
    scratch = tmp_path / "tmp"  # where the demo's mktemp makes its folder
    scratch.mkdir()
    env = dict(os.environ, TMPDIR=str(scratch),
               VESSELSTAT=program("vesselstat"), VESSELCLOCK=program("vesselclock"))
    # Its own process group, so that anything it leaves running can be found.
    demo = subprocess.Popen([str(DEMO)], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        stdout, stderr = demo.communicate(timeout=120)
    finally:
        left_running = True
        try:
            os.killpg(demo.pid, signal.SIGKILL)
        except ProcessLookupError:
            left_running = False
    assert demo.returncode == 0, stderr.decode(errors="replace")
    assert stdout == expected_stdout()
    assert not left_running, "the demo left a process running"
    assert list(scratch.iterdir()) == []

"""scripts/demo, as a newcomer runs it: both reports on standard output, exit
status 0, and nothing left behind, neither its scratch folder nor a process."""

import os
import signal
import subprocess
from pathlib import Path

from conftest import program
from expect import details, expiry, full_run
from standin import DEMO_CONTAINER, DEMO_EXPIRY

DEMO = Path(__file__).resolve().parents[2] / "scripts" / "demo"


def expected_stdout() -> bytes:
    box, state = DEMO_CONTAINER, DEMO_CONTAINER["state"]
    container = details(name=box["name"], memory=box["memory"], cpus=box["cpus"],
                        restarts=box["restarts"], status=state["Status"], pid=state["Pid"],
                        started=state["StartedAt"], finished=state["FinishedAt"],
                        created=box["created"])
    return full_run(container) + full_run(expiry(DEMO_EXPIRY["expireDate"]))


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

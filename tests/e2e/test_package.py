"""The Debian package: it builds, unpacks, and its programs work."""

import json
import os
import subprocess
from pathlib import Path

import pytest

from conftest import CLEAR, run
from standin import Reply


@pytest.fixture(scope="module")
def unpacked(tmp_path_factory):
    config = os.environ.get("VESSEL_CPACK_CONFIG")
    if not config:
        pytest.skip("VESSEL_CPACK_CONFIG does not name the build's CPack configuration")
    out = tmp_path_factory.mktemp("package")
    subprocess.run(["cpack", "-G", "DEB", "-B", str(out), "--config", config],
                   check=True, capture_output=True)
    [deb] = out.glob("vessel_*.deb")
    info = subprocess.run(["dpkg-deb", "--field", str(deb), "Depends", "Maintainer", "Version"],
                          check=True, capture_output=True, text=True).stdout
    root = out / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    return root, info


def test_package_holds_programs_pages_and_docs(unpacked):
    root, info = unpacked
    for path in ["usr/bin/vesselstat", "usr/bin/vesselclock",
                 "usr/share/man/man1/vesselstat.1", "usr/share/man/man1/vesselclock.1",
                 "usr/share/doc/vessel/README.md", "usr/share/doc/vessel/LICENSE"]:
        assert (root / path).is_file(), path
    assert "libcurl4" in info
    assert "Maintainer: " in info


def test_installed_programs_run(unpacked, stand_in, tmp_path):
    root, _ = unpacked
    stand_in.handler = lambda request: Reply(
        body=json.dumps({"name": "box1", "expireDate": "e1"}).encode())
    stat = run(str(root / "usr/bin/vesselstat"), stand_in, tmp_path)
    assert stat.status == 0
    assert stat.stdout.startswith(CLEAR + b"Status code:  200\n\nContainername: box1\n")
    clock = run(str(root / "usr/bin/vesselclock"), stand_in, tmp_path)
    assert clock.stdout == CLEAR + b"Status code:  200\n\nContainer expire time:  e1\n\n"

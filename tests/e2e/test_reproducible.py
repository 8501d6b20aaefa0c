"""Two builds of the last commit give the same package, bit for bit.

Each build starts from a fresh clone of the checkout's last commit (changes
not committed are not in it) and goes the README's way: dpkg-buildpackage
-us -uc -b (its build-time tests left out, DEB_BUILD_OPTIONS=nocheck). The
second one runs later, from a clone made later at another path, with
another umask, locale, time zone and job count. The first is given
SOURCE_DATE_EPOCH from the changelog's last entry, as Debian's
reproducible-builds rules do; the second is not, and dpkg takes the same
time from the changelog by itself."""

import dataclasses
import hashlib
import io
import os
import shutil
import subprocess
import tarfile
from pathlib import Path

import pytest

CHECKOUT = Path(__file__).resolve().parents[2]


@dataclasses.dataclass(frozen=True)
class Variant:
    folder: str
    umask: int
    locale: dict
    time_zone: str
    jobs: int
    give_epoch: bool


VARIANTS = (
    Variant("one", 0o022, {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}, "UTC",
            len(os.sched_getaffinity(0)), True),
    Variant("second/at/a/longer/path", 0o077, {"LANG": "POSIX"}, "Pacific/Kiritimati",
            2, False),
)


def git(*args, cwd=CHECKOUT) -> str:
    return subprocess.run(["git", "-c", f"safe.directory={CHECKOUT}", *args], cwd=cwd,
                          check=True, capture_output=True, text=True).stdout.strip()


def build_package(base: Path, variant: Variant) -> Path:
    """Clones the last commit into base/variant.folder, builds it and makes
    the package, all under the variant's conditions; returns the .deb."""
    source = base / variant.folder
    source.parent.mkdir(parents=True, exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE", "SOURCE_DATE_EPOCH")}
    env.update(variant.locale, TZ=variant.time_zone)

    def step(*command, cwd=source):
        result = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True,
                                preexec_fn=lambda: os.umask(variant.umask))
        assert result.returncode == 0, f"{' '.join(command)} in {cwd}:\n{result.stdout}{result.stderr}"

    step("git", "-c", f"safe.directory={CHECKOUT}", "clone", "--quiet", "--no-hardlinks",
         str(CHECKOUT), str(source), cwd=base)
    if variant.give_epoch:
        env["SOURCE_DATE_EPOCH"] = str(changelog_time(source))
    env["DEB_BUILD_OPTIONS"] = f"nocheck parallel={variant.jobs}"
    step("dpkg-buildpackage", "-us", "-uc", "-b")
    [deb] = source.parent.glob("vessel_*.deb")
    return deb


def changelog_time(source: Path) -> int:
    return int(subprocess.run(["dpkg-parsechangelog", "-STimestamp"], cwd=source,
                              check=True, capture_output=True, text=True).stdout)


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def differences(first: Path, second: Path) -> str:
    if not shutil.which("diffoscope"):
        return "(install diffoscope to see where they differ)"
    shown = subprocess.run(["diffoscope", "--text", "-", str(first), str(second)],
                           capture_output=True, text=True)
    return "\n".join(shown.stdout.splitlines()[:300])


@pytest.fixture(scope="module")
def last_commit():
    if subprocess.run(["git", "-c", f"safe.directory={CHECKOUT}", "rev-parse", "HEAD"],
                      cwd=CHECKOUT, capture_output=True).returncode != 0:
        pytest.skip(f"{CHECKOUT} is not a git checkout with a commit")
    return git("rev-parse", "HEAD")


def test_two_builds_of_the_last_commit_give_the_same_package(tmp_path, last_commit):
    first, second = (build_package(tmp_path / f"build{n}", v) for n, v in enumerate(VARIANTS))
    assert sha256(first) == sha256(second), \
        f"{first} and {second} differ:\n{differences(first, second)}"

    # Every time stamp in it is the changelog's, not a time of either build.
    members = ar_members(first)
    assert [name for name, *_ in members] == ["debian-binary", "control.tar.xz", "data.tar.xz"]
    times = {name: mtime for name, mtime, _ in members}
    for name, _, data in members:
        if name.endswith(".tar.xz"):
            with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                times.update({f"{name}:{m.name}": m.mtime for m in tar.getmembers()})
    assert set(times.values()) == {changelog_time(CHECKOUT)}, times


def ar_members(deb: Path) -> list:
    """(name, mtime, data) of each member of an ar archive."""
    raw = deb.read_bytes()
    assert raw.startswith(b"!<arch>\n")
    members, at = [], 8
    while at < len(raw):
        header = raw[at:at + 60]
        assert header[58:60] == b"`\n", f"no member header at byte {at}"
        size = int(header[48:58])
        name = header[:16].decode().rstrip().rstrip("/")
        members.append((name, int(header[16:28]), raw[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    return members

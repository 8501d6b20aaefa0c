"""scripts/setup, which the README's commands run first: it asks apt for
exactly the packages that are missing for this machine's architecture (a
copy installed for another one does not count, and does not make it ask
again), keeps apt's log in a private file shown only on failure, and writes
nothing at a fixed path.

dpkg, dpkg-query, apt-get and sudo are stand-ins on PATH that answer from a
table and record what apt-get was asked."""

import os
import re
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SETUP = ROOT / "scripts" / "setup"
NATIVE, FOREIGN = "amd64", "i386"


def packages() -> list:
    """The packages setup installs, as its list names them."""
    text = SETUP.read_text()
    listed = re.search(r"^packages=\((.*?)^\)", text, re.S | re.M).group(1)
    return listed.split()


STUBS = {
    # dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' NAME: one line
    # per copy that the table lists, as dpkg prints them.
    "dpkg-query": r"""#!/bin/sh
for name; do :; done
found=$(awk -v p="$name" '$1 == p { print $2 " " $3 }' "$STUB_TABLE")
[ -n "$found" ] || { echo "dpkg-query: no packages found matching $name" >&2; exit 1; }
echo "$found"
""",
    "dpkg": f"""#!/bin/sh
[ "$1" = --print-architecture ] && echo {NATIVE}
""",
    # apt-get records its arguments; while STUB_APT_FAILS exists, each
    # install fails, saying why as apt would.
    "apt-get": r"""#!/bin/sh
echo "$*" >>"$STUB_APT_LOG"
echo "Reading package lists..."
if [ "$1" = install ] && [ -e "$STUB_APT_FAILS" ]; then
  for name; do :; done
  echo "E: Unable to locate package $name"
  exit 100
fi
""",
    "sudo": '#!/bin/sh\nexec "$@"\n',
}


@pytest.fixture
def stubbed(tmp_path):
    """Runs setup with the stand-ins first on PATH; gives a function of the
    table of installed copies that returns (completed process, apt-get
    calls)."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in STUBS.items():
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    table, apt_log = tmp_path / "table", tmp_path / "apt-calls"

    def run_setup(copies: dict, apt_fails=False):
        table.write_text("".join(f"{name} installed {arch}\n"
                                 for name, archs in copies.items() for arch in archs))
        fails = tmp_path / "apt-fails"
        if apt_fails:
            fails.touch()
        env = dict(os.environ, PATH=f"{bin_dir}:/usr/bin:/bin", TMPDIR=str(scratch),
                   STUB_TABLE=str(table), STUB_APT_LOG=str(apt_log),
                   STUB_APT_FAILS=str(fails))
        completed = subprocess.run([str(SETUP)], env=env, capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL, timeout=60)
        calls = apt_log.read_text().splitlines() if apt_log.exists() else []
        apt_log.unlink(missing_ok=True)
        return completed, calls

    run_setup.scratch = scratch
    return run_setup


def build_dependencies() -> set:
    """The packages debian/control's Build-Depends names (debhelper for
    debhelper-compat), whatever their versions and build profiles."""
    control = (ROOT / "debian" / "control").read_text()
    field = re.search(r"^Build-Depends:(.*?)^(?=\S)", control, re.S | re.M).group(1)
    names = {re.match(r"\s*([a-z0-9][a-z0-9+.-]*)", entry).group(1)
             for entry in field.split(",") if entry.strip()}
    return {"debhelper" if name == "debhelper-compat" else name for name in names}


def test_setup_installs_what_building_the_package_needs():
    # scripts/test builds the package with dpkg-buildpackage, which checks
    # every build dependency, the test ones too.
    assert build_dependencies() - set(packages()) == set()


def everything(*archs) -> dict:
    return {name: archs for name in packages()}


@pytest.mark.parametrize("copies,asked", [
    pytest.param(everything(NATIVE), [], id="all-installed"),
    pytest.param(everything(NATIVE, FOREIGN), [], id="all-installed-with-a-foreign-copy-too"),
    pytest.param({**everything(NATIVE), "cmake": ("all",)}, [], id="architecture-independent"),
    pytest.param({**everything(NATIVE, FOREIGN), "libssl-dev": (FOREIGN,)}, ["libssl-dev"],
                 id="only-a-foreign-copy"),
    pytest.param({name: archs for name, archs in everything(NATIVE).items() if name != "git"},
                 ["git"], id="one-missing"),
])
def test_setup_asks_for_exactly_what_this_architecture_lacks(stubbed, copies, asked):
    completed, calls = stubbed(copies)
    assert completed.returncode == 0, completed.stderr
    if not asked:
        assert calls == []
        assert completed.stderr == ""
        return
    assert calls == [f"install -y -q --no-install-recommends {' '.join(asked)}"]
    assert completed.stderr == f"setup: installing {' '.join(asked)}\n"


def test_setup_shows_apts_log_on_failure_and_leaves_no_file(stubbed):
    # A file planted where a fixed log name would go is neither followed
    # nor written.
    victim = stubbed.scratch.parent / "victim"
    victim.write_text("kept\n")
    for name in ("vessel-setup.log", "setup.log"):
        (stubbed.scratch / name).symlink_to(victim)
    copies = {name: archs for name, archs in everything(NATIVE).items() if name != "git"}
    completed, calls = stubbed(copies, apt_fails=True)
    assert completed.returncode == 1
    # The first install, the package lists, the install again.
    assert calls == ["install -y -q --no-install-recommends git", "update -q",
                     "install -y -q --no-install-recommends git"]
    assert completed.stderr.startswith("setup: installing git\n")
    assert completed.stderr.endswith("E: Unable to locate package git\n")
    assert victim.read_text() == "kept\n"
    assert sorted(p.name for p in stubbed.scratch.iterdir()) == ["setup.log", "vessel-setup.log"]


def test_no_script_names_a_fixed_file_under_tmp():
    # ${TMPDIR:-/tmp} as mktemp's folder is fine; a fixed name under it is not.
    if not (ROOT / ".git").exists():
        pytest.skip(f"{ROOT} has no .git (an unpacked source package), so git cannot list its files")
    tracked = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True,
                             check=True).stdout.split()
    fixed = re.compile(r"(?<![-:])/tmp/[\w.-]")
    hits = []
    for name in tracked:
        path = ROOT / name
        if path.suffix in {".py", ".cmake", ""} or name.startswith((".ci/", "scripts/")):
            try:
                text = path.read_text()
            except (UnicodeDecodeError, IsADirectoryError):
                continue
            hits += [f"{name}:{n}" for n, line in enumerate(text.splitlines(), 1)
                     if fixed.search(line)]
    assert hits == []

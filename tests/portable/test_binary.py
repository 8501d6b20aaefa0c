"""What the portable programs load and need of the system: only libssl 3,
libcrypto 3, zlib and glibc (libcurl, nghttp2 and the C++ runtime are
inside), and glibc's symbol versions no newer than the floor the README
states."""

import os
import re
import subprocess
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"
PROGRAMS = [pytest.param(os.environ.get(variable, ""), id=variable.split("_")[0].lower())
            for variable in ("VESSELSTAT_ELF", "VESSELCLOCK_ELF")]
LOADED = {"libssl.so.3", "libcrypto.so.3", "libz.so.1", "libc.so.6"}
# The dynamic loader's name differs by architecture (ld-linux-x86-64.so.2,
# ld-linux-aarch64.so.1...).
LOADER = re.compile(r"ld-linux[-\w]*\.so\.\d+")


def readelf(program, *options) -> str:
    assert program and os.path.isfile(program), f"no program at {program!r}"
    return subprocess.run(["readelf", "--wide", *options, program], check=True,
                          capture_output=True, text=True).stdout


def versions(program) -> set:
    """The symbol versions the program needs, as (library tag, version) pairs."""
    return {(tag, tuple(int(part) for part in number.split(".")))
            for tag, number in re.findall(r"@(GLIBC|GLIBCXX|CXXABI|GCC|OPENSSL|ZLIB)_([\d.]+)\b",
                                          readelf(program, "--dyn-syms"))}


def readme_floor() -> tuple:
    stated = re.findall(r"need glibc (\d+)\.(\d+) or later", README.read_text())
    assert len(stated) == 1, f"the README states the glibc floor {len(stated)} times"
    return tuple(int(part) for part in stated[0])


@pytest.mark.parametrize("program", PROGRAMS)
def test_loads_only_the_system_libraries(program):
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                            readelf(program, "--dynamic")))
    loaders = {name for name in needed if LOADER.fullmatch(name)}
    assert needed - loaders == LOADED and len(loaders) <= 1, sorted(needed)


@pytest.mark.parametrize("program", PROGRAMS)
def test_needs_glibc_no_newer_than_the_readme_says(program):
    needed = versions(program)
    glibc = max(version for tag, version in needed if tag == "GLIBC")
    # The floor stated is the binary's own: neither newer nor stale.
    assert glibc == readme_floor(), f"the programs need glibc {glibc}"
    # The C++ runtime and the unwinder are inside, so nothing of theirs is
    # asked of the system; OpenSSL's symbols are all of its 3 series.
    assert not {tag for tag, _ in needed} & {"GLIBCXX", "CXXABI", "GCC"}, sorted(needed)
    openssl = {version for tag, version in needed if tag == "OPENSSL"}
    assert openssl and all(version[0] == 3 for version in openssl), sorted(openssl)

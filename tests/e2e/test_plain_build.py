"""The README's plain build from this source, in a root that has only the
programs' build dependencies: GoogleTest, Google Benchmark, simdjson and
python3 are kept out of reach, and no build type is given. It configures
(saying in one line that it left the tests out), builds and installs, and the
installed programs are optimised and hardened as the release preset's are.
With -DVESSEL_BUILD_TESTS=ON the same configure fails instead; with CI=true
in the environment it gives what it gives without."""

import json
import os
import re
import shlex
import subprocess
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
PROGRAMS = ("vesselstat", "vesselclock")
# What a root with only the programs' build dependencies lacks.
OUT_OF_REACH = (
    "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
    "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON",
    "-DCMAKE_DISABLE_FIND_PACKAGE_simdjson=ON",
    "-DVESSEL_PYTHON=/nonexistent/python3",
)


def plain_environment(**extra) -> dict:
    """This environment without what would choose a generator, a build type
    or flags, or mark the run as CI."""
    env = {name: value for name, value in os.environ.items()
           if not name.startswith("CMAKE_") and name not in ("CI", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")}
    env.update(extra)
    return env


def step(*command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    assert result.returncode == 0, f"{shlex.join(command)}:\n{result.stdout}{result.stderr}"
    return result


def test_plain_build_installs_optimised_hardened_programs(tmp_path):
    build, dest = tmp_path / "build", tmp_path / "dest"
    env = plain_environment()
    configured = step("cmake", "-S", str(SOURCE), "-B", str(build), *OUT_OF_REACH, env=env)
    notices = [line for line in configured.stdout.splitlines() if "tests left out" in line]
    assert len(notices) == 1, configured.stdout
    assert "libgtest-dev" in notices[0] and "python3" in notices[0], notices[0]
    assert "-DVESSEL_BUILD_TESTS=ON" in notices[0], notices[0]

    step("cmake", "--build", str(build), "-j", str(len(os.sched_getaffinity(0))), env=env)
    step("cmake", "--install", str(build), env={**env, "DESTDIR": str(dest)})

    # Optimised: every source of the programs compiled as the release preset does.
    compiles = [entry for entry in json.loads((build / "compile_commands.json").read_text())
                if Path(entry["file"]).parts[-2] in ("querycore", *PROGRAMS)]
    assert compiles
    for entry in compiles:
        args = shlex.split(entry["command"])
        assert "-O3" in args and "-D_FORTIFY_SOURCE=3" in args, entry["command"]

    for program in PROGRAMS:
        binary = dest / "usr/local/bin" / program
        report = subprocess.run(["hardening-check", str(binary)],
                                capture_output=True, text=True).stdout
        verdicts = dict(re.findall(r"^ (\S[^:]*): (.*)$", report, re.M))
        for point in ("Position Independent Executable", "Stack protected",
                      "Read-only relocations", "Immediate binding"):
            assert verdicts.get(point, "").startswith("yes"), (program, report)
        # The release link carries the C++ runtime in the program.
        dynamic = step("readelf", "-d", str(binary)).stdout
        assert "libstdc++" not in dynamic, dynamic
        assert (dest / f"usr/local/share/man/man1/{program}.1.gz").is_file()


def test_required_tests_fail_the_configure_without_their_dependencies(tmp_path):
    result = subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(tmp_path / "build"),
                             *OUT_OF_REACH, "-DVESSEL_BUILD_TESTS=ON"],
                            capture_output=True, text=True, env=plain_environment())
    assert result.returncode != 0, result.stdout
    assert "GTest" in result.stderr, result.stderr


def cache_entries(build: Path) -> dict:
    """NAME:TYPE=VALUE lines of a build folder's CMakeCache.txt, by name."""
    entries = {}
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if match := re.match(r"^([A-Za-z_][A-Za-z0-9_]*):[A-Z]+=(.*)$", line):
            entries[match[1]] = match[2]
    return entries


def compile_flags(build: Path) -> list:
    """Each compile command of the build, with the build folder's path taken out."""
    entries = json.loads((build / "compile_commands.json").read_text())
    return sorted(entry["command"].replace(str(build), "BUILD") for entry in entries)


def test_ci_in_the_environment_changes_nothing(tmp_path):
    """Build farms and packagers' pipelines set CI: the configure must give
    the same cache and compile commands with it as without, neither warnings
    as errors nor the tests made required."""
    builds = {}
    for name, env in (("plain", plain_environment()), ("ci", plain_environment(CI="true"))):
        build = tmp_path / name
        configured = step("cmake", "-S", str(SOURCE), "-B", str(build), *OUT_OF_REACH, env=env)
        assert any("tests left out" in line for line in configured.stdout.splitlines()), \
            (name, configured.stdout)
        builds[name] = build
    ci_cache = cache_entries(builds["ci"])
    assert ci_cache["VESSEL_WERROR"] == "OFF", ci_cache["VESSEL_WERROR"]
    assert ci_cache["VESSEL_BUILD_TESTS"] == "AUTO", ci_cache["VESSEL_BUILD_TESTS"]
    ci_flags = compile_flags(builds["ci"])
    assert ci_flags and not any("-Werror " in flags or flags.endswith("-Werror")
                                for flags in ci_flags), ci_flags
    assert ci_flags == compile_flags(builds["plain"])
    kept = {name: value for name, value in ci_cache.items()
            if name.startswith("VESSEL_") or name in ("CMAKE_BUILD_TYPE", "CMAKE_CXX_FLAGS")}
    assert kept == {name: cache_entries(builds["plain"]).get(name) for name in kept}

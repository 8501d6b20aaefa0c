"""The Debian package, built from this checkout as a user builds it
(dpkg-buildpackage -b, in a copy of the tree, its build-time tests left to
the suites that run beside this one): what it holds, what lintian and
hardening-check say of it and of the flags behind it, and that its programs
work."""

import dataclasses
import gzip
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import tarfile
from pathlib import Path

import pytest

from conftest import run
from expect import details, expiry, full_run, printed
from standin import Reply

SOURCE = Path(__file__).resolve().parents[2]
PROGRAMS = ("vesselstat", "vesselclock")
PAGES = ("vesselstat.1", "vesselclock.1")
# The oldest libcurl the programs work with, as CMake states it
# (VESSEL_LIBCURL_FLOOR); libcurl's symbols file would accept an older one.
CURL_FLOOR = os.environ.get("VESSEL_LIBCURL_FLOOR")
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


@dataclasses.dataclass(frozen=True)
class Package:
    deb: Path
    changes: Path  # the .changes of the build that made it
    root: Path  # the package unpacked
    fields: dict  # its control fields
    source: Path  # the tree it was built from
    build: Path  # debhelper's CMake build folder in it


def control_fields(text: str) -> dict:
    """The fields of one deb822 paragraph; continuation lines joined with \\n."""
    fields, name = {}, None
    for line in text.splitlines():
        if line.startswith((" ", "\t")):
            fields[name] += "\n" + line[1:]
        elif line:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


# What of the checkout is not copied: builds, git's files, caches.
LEFT_OUT = shutil.ignore_patterns("build", ".git", ".cache", "__pycache__", "obj-*")


def build_binary_package(source: Path, out: Path, env=None) -> Path:
    """dpkg-buildpackage -us -uc -b in `source` (the package's files land in
    its parent, `out`); returns the .changes."""
    jobs = len(os.sched_getaffinity(0))
    env = dict(env or os.environ)
    env["DEB_BUILD_OPTIONS"] = f"nocheck parallel={jobs}"
    result = subprocess.run(["dpkg-buildpackage", "-us", "-uc", "-b"], cwd=source, env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    assert result.returncode == 0, f"dpkg-buildpackage failed:\n{result.stdout[-6000:]}{result.stderr[-3000:]}"
    [changes] = out.glob("vessel_*.changes")
    return changes


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("package")
    source = out / "vessel"
    shutil.copytree(SOURCE, source, symlinks=True, ignore=LEFT_OUT)
    changes = build_binary_package(source, out)
    [deb] = out.glob("vessel_*.deb")
    info = subprocess.run(["dpkg-deb", "--field", str(deb)],
                          check=True, capture_output=True, text=True).stdout
    root = out / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    [build] = source.glob("obj-*")
    return Package(deb, changes, root, control_fields(info), source, build)


def test_package_holds_exactly_the_programs_pages_and_docs(package):
    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(package.deb)],
                             check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(listing)) as tar:
        entries = {m.name.removeprefix("./").rstrip("/"): (m.type, oct(m.mode), m.uname, m.gname)
                   for m in tar.getmembers()}
    folder = (tarfile.DIRTYPE, "0o755", "root", "root")
    program = (tarfile.REGTYPE, "0o755", "root", "root")
    text = (tarfile.REGTYPE, "0o644", "root", "root")
    assert entries == {
        ".": folder, "usr": folder, "usr/bin": folder, "usr/share": folder,
        "usr/share/doc": folder, "usr/share/doc/vessel": folder,
        "usr/share/man": folder, "usr/share/man/man1": folder,
        "usr/bin/vesselstat": program,
        "usr/bin/vesselclock": program,
        "usr/share/man/man1/vesselstat.1.gz": text,
        "usr/share/man/man1/vesselclock.1.gz": text,
        "usr/share/doc/vessel/README.md.gz": text,
        "usr/share/doc/vessel/changelog.gz": text,
        "usr/share/doc/vessel/copyright": text,
    }


@pytest.mark.parametrize("path", [
    pytest.param("usr/share/doc/vessel/changelog.gz", id="changelog"),
    pytest.param("usr/share/doc/vessel/README.md.gz", id="README"),
    pytest.param("usr/share/man/man1/vesselstat.1.gz", id="vesselstat.1"),
    pytest.param("usr/share/man/man1/vesselclock.1.gz", id="vesselclock.1"),
])
def test_compressed_files_are_gzip_9_without_name_or_time(package, path):
    header = (package.root / path).read_bytes()[:10]
    assert header[:3] == b"\x1f\x8b\x08", "not gzip (deflate)"
    assert not header[3] & 0x08, "the header stores a file name"
    assert header[4:8] == b"\0\0\0\0", "the header stores a time"
    assert header[8] == 2, "not compressed at the highest level"


@pytest.mark.parametrize("page", [pytest.param(page, id=page) for page in PAGES])
def test_man_pages_are_the_configured_templates(package, page):
    shipped = gzip.decompress((package.root / "usr/share/man/man1" / f"{page}.gz").read_bytes())
    assert shipped == (package.build / "docs" / page).read_bytes()
    assert re.findall(rb"@[A-Za-z_][A-Za-z0-9_]*@", shipped) == []


def test_changelog_is_a_native_changelog_for_this_version(package, tmp_path):
    changelog = tmp_path / "changelog"
    changelog.write_bytes(gzip.decompress(
        (package.root / "usr/share/doc/vessel/changelog.gz").read_bytes()))
    parsed = control_fields(subprocess.run(
        ["dpkg-parsechangelog", "-l", str(changelog)],
        check=True, capture_output=True, text=True).stdout)
    assert parsed["Source"] == "vessel"
    assert parsed["Version"] == package.fields["Version"]
    assert "-" not in parsed["Version"], "a native package's version has no Debian revision"
    assert parsed["Maintainer"] == package.fields["Maintainer"]


def test_copyright_is_machine_readable_and_holds_the_licence(package):
    text = (package.root / "usr/share/doc/vessel/copyright").read_text()
    header, *paragraphs = [control_fields(p) for p in text.split("\n\n")]
    assert header["Format"] == DEP5_FORMAT
    assert header["Upstream-Name"] == "vessel"
    [files] = [p for p in paragraphs if "Files" in p]
    assert files["Files"] == "*"
    licence = (SOURCE / "LICENSE").read_text()
    holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M)
    assert files["Copyright"] == holder.group(1)
    name, *lines = files["License"].split("\n")
    assert name == "Expat"
    body = "\n".join("" if line == "." else line for line in lines)
    assert body == licence[holder.end():].strip("\n")


def dependencies(field: str) -> list:
    """(package, version floor or None) for each entry of a Depends field."""
    entries = []
    for entry in field.split(","):
        match = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]*)(?:\s*\(>=\s*([^)\s]+)\s*\))?\s*", entry)
        assert match, f"unexpected entry {entry!r} in Depends: {field}"
        entries.append((match.group(1), match.group(2)))
    return entries


def at_least(version, floor) -> bool:
    return subprocess.run(["dpkg", "--compare-versions", version, "ge", floor]).returncode == 0


def libcurl_package(binaries) -> str:
    """The package of this machine's architecture that holds the libcurl the
    binaries load (libcurl4 on Debian 12, libcurl4t64 on 13)."""
    sonames = {soname for binary in binaries for soname in re.findall(
        r"\(NEEDED\)\s+Shared library: \[(libcurl\.so\.\d+)\]", tool("readelf", "-d", binary))}
    assert len(sonames) == 1, sonames
    architecture = tool("dpkg", "--print-architecture").strip()
    owners = tool("dpkg-query", "-S", f"*/{sonames.pop()}")
    packages = {name for line in owners.splitlines()
                for name, arch in re.findall(r"([a-z0-9][a-z0-9+.-]*):([a-z0-9-]+)(?=[,:] )", line)
                if arch == architecture}
    assert len(packages) == 1, owners
    return packages.pop()


def test_depends_names_each_package_once_and_covers_what_the_binaries_need(package, tmp_path):
    (tmp_path / "debian").mkdir()
    (tmp_path / "debian/control").write_text("")
    binaries = [str(package.root / "usr/bin" / p) for p in PROGRAMS]
    computed = subprocess.run(["dpkg-shlibdeps", "-O", *binaries],
                              cwd=tmp_path, check=True, capture_output=True, text=True).stdout
    needed = dependencies(computed.strip().removeprefix("shlibs:Depends="))
    declared = dependencies(package.fields["Depends"])
    names = [name for name, _ in declared]
    assert len(names) == len(set(names)), f"a package listed twice: {package.fields['Depends']}"
    floors = dict(declared)
    assert set(floors) == {name for name, _ in needed}
    for name, floor in needed:
        if floor:
            assert floors[name] and at_least(floors[name], floor), (name, floors[name], floor)
    assert CURL_FLOOR, "VESSEL_LIBCURL_FLOOR does not give libcurl's floor"
    curl = libcurl_package(binaries)
    assert floors.get(curl) and at_least(floors[curl], CURL_FLOOR), (curl, package.fields["Depends"])


def test_libcurl_floor_is_the_one_cmake_states(package):
    control = (SOURCE / "debian/control").read_text()
    floors = re.findall(r"\blibcurl4-openssl-dev \(>= ([^)\s]+)\)", control)
    assert floors == [CURL_FLOOR], floors


def our_sources() -> str:
    """The text of the programs' own sources (tests left out)."""
    files = [f for folder in ("querycore", *PROGRAMS) for f in (SOURCE / folder).rglob("*")
             if f.suffix in (".cc", ".h", ".in") and not f.name.endswith("_test.cc")]
    return "\n".join(f.read_text(errors="replace") for f in files)


# Info tags that the README explains: the fortify point hardening-check
# makes too, and words lintian reads in bytes that are no text of ours
# (such as a message's first 16 bytes, kept as one constant for a vector
# store); a flagged word that our own sources hold is a real misspelling.
EXPLAINED_INFO = {"hardening-no-fortify-functions", "spelling-error-in-binary"}


def test_lintian_reports_no_error_or_warning(package):
    result = subprocess.run(
        ["lintian", "-EvIL", "+pedantic", "--display-info", "--fail-on", "error,warning",
         str(package.changes)],
        capture_output=True, text=True)
    tags = re.findall(r"^([EWIPXCO]): vessel(?: \w+)?: (\S+)(.*)$", result.stdout, re.M)
    assert [t for t in tags if t[0] in "EW"] == [], result.stdout
    assert result.returncode == 0, result.stdout + result.stderr
    assert {name for _, name, _ in tags} <= EXPLAINED_INFO, result.stdout
    sources = our_sources()
    for _, name, detail in tags:
        if name == "spelling-error-in-binary":
            word = detail.split()[0]
            assert not re.search(rf"(?<![A-Za-z]){re.escape(word)}(?![A-Za-z])", sources), \
                f"misspelt in our sources: {word}"


def hardening_report(binary: Path) -> dict:
    result = subprocess.run(["hardening-check", str(binary)], capture_output=True, text=True)
    return dict(re.findall(r"^ (\S[^:]*): (.*)$", result.stdout, re.M))


# What hardening-check cannot confirm, and why it is still so: the tests
# below show the fortified calls, the marks and the probes.
EXPLAINED_VERDICTS = {
    "Fortify Source functions": "no, only unprotected functions found!",
    "Control flow integrity": "no, not found!",
    "Stack clash protection": "unknown, no -fstack-clash-protection instructions found",
}
EM_AARCH64 = 183  # the ELF header's machine for AArch64
# Points whose mark belongs to one architecture, which hardening-check
# (Debian 13 and later) looks for on every one: Branch Protection is the
# AArch64 property of -mbranch-protection (BTI, PAC), which a program for
# another machine cannot carry.
OTHER_MACHINE_VERDICTS = {"Branch Protection": ("no, not found!", EM_AARCH64)}


def elf_machine(binary: Path) -> int:
    """e_machine from the ELF header, in the file's own byte order."""
    header = binary.read_bytes()[:20]
    assert header[:4] == b"\x7fELF", binary
    return int.from_bytes(header[18:20], "little" if header[5] == 1 else "big")


@pytest.mark.parametrize("program", [pytest.param(name, id=name) for name in PROGRAMS])
def test_hardening_check_finds_every_protection_it_can_see(package, program):
    binary = package.root / "usr/bin" / program
    report = hardening_report(binary)
    assert set(report) >= {"Position Independent Executable", "Stack protected",
                           "Read-only relocations", "Immediate binding", *EXPLAINED_VERDICTS}
    for point, verdict in report.items():
        if verdict.startswith("yes") or verdict == EXPLAINED_VERDICTS.get(point):
            continue
        assert point in OTHER_MACHINE_VERDICTS, (point, verdict)
        expected, machine = OTHER_MACHINE_VERDICTS[point]
        assert verdict == expected and elf_machine(binary) != machine, (point, verdict)
        # Debian's own programs, linked on this machine's release, get the same.
        assert hardening_report(Path("/usr/bin/dpkg")).get(point) == verdict, point


def release_compiles(build: Path, tree: Path) -> list:
    """(arguments, object file) for each source of the tree compiled into
    the programs."""
    compiles = []
    for entry in json.loads((build / "compile_commands.json").read_text()):
        source = Path(entry["file"])
        folder = source.relative_to(tree).parts[0] if source.is_relative_to(tree) else None
        if folder not in ("querycore", *PROGRAMS) or source.name.endswith("_test.cc"):
            continue
        args = entry.get("arguments") or shlex.split(entry["command"])
        output = args[args.index("-o") + 1]
        compiles.append((args, Path(entry["directory"]) / output))
    assert compiles, "no compile of the programs' sources in compile_commands.json"
    return compiles


# The options of the protections, each a family of spellings with one value.
HARDENING = re.compile(r"-[DU](_FORTIFY_SOURCE)(?:=.*)?|-f(?:no-)?(stack-protector)(?:-.*)?|"
                       r"-f(?:no-)?(stack-clash-protection)|-f(?:no-)?(cf-protection)(?:=.*)?|"
                       r"-m(?:no-)?(branch-protection)(?:=.*)?|-(O).*")


def protections(args) -> dict:
    """{option: the values given} for the protections and the optimisation
    level in a compile's arguments; a value undefined (-U) and then given
    counts once, as the value given."""
    given = {}
    for arg in args:
        match = HARDENING.fullmatch(arg)
        if match and not arg.startswith("-U"):
            given.setdefault(next(g for g in match.groups() if g), []).append(arg)
    return {option: sorted(set(values)) for option, values in given.items()}


def test_programs_are_compiled_with_the_release_builds_protections_each_once(package):
    release = os.environ.get("VESSEL_BUILD_DIR")
    if not release:
        pytest.skip("VESSEL_BUILD_DIR does not name the release build")
    preset = {Path(obj).name: protections(args)
              for args, obj in release_compiles(Path(release), SOURCE)}
    for args, obj in release_compiles(package.build, package.source):
        given = protections(args)
        twice = {option: values for option, values in given.items() if len(values) > 1}
        assert not twice, (obj.name, twice)
        # The optimisation level is dpkg's (-O2, and -O0 with noopt).
        given.pop("O"), preset[obj.name].pop("O", None)
        assert given == preset[obj.name], obj.name


PROBE = """\
#include <cstddef>
#include <cstring>
#include <unistd.h>
// A copy and a read into buffers of known size with lengths known only at
// run time, which fortified builds turn into checked calls, and a frame
// larger than a page, which stack clash protection probes page by page.
char buffer[16];
extern "C" void Copy(const char* from, std::size_t n) { std::memcpy(buffer, from, n); }
extern "C" long Read(int fd, std::size_t n) { return read(fd, buffer, n); }
extern "C" int Frame(int i) { volatile char big[70000]; big[i] = 1; return big[i / 2]; }
"""


@pytest.fixture(scope="module")
def probes(package, tmp_path_factory):
    """The probe compiled with each distinct set of flags the programs' own
    sources were compiled with."""
    folder = tmp_path_factory.mktemp("probe")
    source = folder / "probe.cc"
    source.write_text(PROBE)
    flag_sets = set()
    for args, _ in release_compiles(package.build, package.source):
        at = args.index("-o")
        flags = args[:at] + args[at + 2:]
        at = flags.index("-c")
        flag_sets.add(tuple(flags[:at] + flags[at + 2:]))
    objects = []
    for n, flags in enumerate(sorted(flag_sets)):
        obj = folder / f"probe{n}.o"
        subprocess.run([*flags, "-c", str(source), "-o", str(obj)],
                       cwd=package.build, check=True, capture_output=True)
        objects.append(obj)
    return objects


def tool(*args) -> str:
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


IBT_SHSTK = re.compile(r"^\s+Properties: x86 feature: IBT, SHSTK$", re.M)
PAGE = 0x1000


def frame_taken_page_by_page(disassembly: str) -> bool:
    """Whether Frame moves the stack pointer down at most a page at a time
    and touches each whole page it takes at once, before the next (the width
    of the touch is the compiler's choice: GCC 12 and 14 write a quadword,
    GCC 16 a byte)."""
    body = re.search(r"<Frame>:\n(.*?)(?:\n\n|\Z)", disassembly, re.S)
    assert body, "no Frame in the probe's disassembly"
    lines = [line.split(":", 1)[1].strip() for line in body.group(1).splitlines() if ":" in line]
    steps = [(at, int(step.group(1), 16)) for at, line in enumerate(lines)
             if (step := re.fullmatch(r"sub\s+rsp,(0x[0-9a-f]+)", line))]
    touched = [at for at, size in steps if size == PAGE and at + 1 < len(lines)
               and re.fullmatch(r"\w+\s+\w+ PTR \[rsp\],.*", lines[at + 1])]
    return bool(touched) and all(size <= PAGE for _, size in steps)


@pytest.mark.parametrize("check", [
    pytest.param(lambda o: {"__memcpy_chk", "__read_chk"} <= set(tool("nm", "-u", o).split()),
                 id="fortified-calls"),
    pytest.param(lambda o: IBT_SHSTK.search(tool("readelf", "-n", o)), id="ibt-shstk-mark"),
    pytest.param(lambda o: frame_taken_page_by_page(
        tool("objdump", "-d", "--no-show-raw-insn", "-M", "intel", o)), id="stack-probes"),
])
def test_release_flags_give_what_hardening_check_cannot_see(probes, check):
    for obj in probes:
        assert check(str(obj)), obj


def test_program_lacks_the_cf_mark_only_because_the_start_files_do(package):
    for _, obj in release_compiles(package.build, package.source):
        assert IBT_SHSTK.search(tool("readelf", "-n", str(obj))), f"{obj} has no IBT/SHSTK mark"
    compiler = release_compiles(package.build, package.source)[0][0][0]
    start_files = [tool(compiler, f"-print-file-name={name}").strip()
                   for name in ("Scrt1.o", "crti.o", "crtn.o")]
    start_marked = all(IBT_SHSTK.search(tool("readelf", "-n", f)) for f in start_files)
    for program in PROGRAMS:
        marked = bool(IBT_SHSTK.search(tool("readelf", "-n", str(package.root / "usr/bin" / program))))
        assert marked == start_marked, (program, marked, start_files)


def test_installed_programs_run(package, stand_in, tmp_path):
    stand_in.handler = lambda request: Reply(
        body=json.dumps({"name": "box1", "expireDate": "e1"}).encode())
    printed(run(str(package.root / "usr/bin/vesselstat"), stand_in, tmp_path),
            full_run(details(name="box1")))
    printed(run(str(package.root / "usr/bin/vesselclock"), stand_in, tmp_path),
            full_run(expiry("e1")))

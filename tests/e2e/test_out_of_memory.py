"""Out of memory at any allocation, tried as curl tries itself: each run
fails exactly one allocation, the n-th malloc, calloc or realloc after main()
begins (the preload library tests/fail_allocation), for the n of a good run.

Every run must give the good run's output, or fail the program's way: exit
status 1, one fatal line, standard output the clear-screen bytes alone or
with the status line (never part of the report), and no token anywhere.
A run that dies of a signal inside a library (its stack, from the preload
library, shows no frame of the program's own before the first library
outside the C and C++ runtimes) is listed apart, by library and frame, in
the case's summary; a death in the program's own frames, a hang, or any
other ending fails the case.

Every n of the first and last thousand allocations is tried, and every
STRIDE-th one between them (VESSEL_OOM_STRIDE; 1 tries every n)."""

import collections
import concurrent.futures
import dataclasses
import json
import os
import re
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable

import pytest

import standin
from conftest import FATAL_LINE, H2, HTTP1, PASSED_THROUGH, TOKEN, Route, changes, program, tree, \
    to_elsewhere
from expect import CLEAR, SAMPLE, expiry, full_run, sample_details, status_line

EDGE = 1000  # every n in the first and the last EDGE allocations
STRIDE = int(os.environ.get("VESSEL_OOM_STRIDE", "0")) or 61
# A run that ends at the exchange's stall limit (60 s without a byte of the
# reply) takes this long: a clean end, listed for what it cost.
WAITED_SECONDS = 50
RUN_SECONDS = int(os.environ.get("VESSEL_OOM_RUN_SECONDS", "90"))  # one run; longer is a hang

# A .env of many lines, quotes and references, so that the loader's own
# allocations are many and come first.
ENV_FILE = "".join(
    [f"TOKEN={TOKEN}\n", "# settings the service does not read\n", "TOKEN_PART=part\n"]
    + [f"VESSEL_SETTING_{i}=\"value {i} of ${{TOKEN_PART}}\\n\"\n" if i % 3 == 0
       else f"export VESSEL_SETTING_{i}='{'x' * (i * 7)}'\n" for i in range(60)])

# A reply body of about 45 KiB (an unknown member the binder skips, and
# long values it keeps), so that it comes in many pieces and the body's
# buffer grows while the exchange runs.
NAME = "box-" + "n" * 4000
BIG_SAMPLE = dict(SAMPLE, name=NAME, image="i" * 40_000)
BIG_REPORT = sample_details(name=NAME)
BIG_JSON = json.dumps(BIG_SAMPLE).encode()


@dataclasses.dataclass(frozen=True)
class Way:
    name: str
    program: str
    route: str  # "direct" or "proxy"
    alpn: tuple
    handler: Callable
    report: bytes


def big_sample(request):
    return standin.Reply(body=BIG_JSON)


def big_sample_gzip(request):
    return standin.gzip_reply(BIG_JSON)


def elsewhere_big(request):
    reply = to_elsewhere(request)
    return reply if reply.status != 200 else big_sample(request)


def expiry_reply(request):
    return standin.Reply(body=json.dumps({"expireDate": "e1"}).encode())


WAYS = [
    Way("vesselstat direct, HTTP/2, gzip", "vesselstat", "direct", H2, big_sample_gzip,
        full_run(BIG_REPORT)),
    Way("vesselstat through an http:// proxy", "vesselstat", "proxy", H2, big_sample,
        full_run(BIG_REPORT)),
    Way("vesselstat redirected to an HTTP/1.1 host", "vesselstat", "proxy", HTTP1, elsewhere_big,
        full_run(BIG_REPORT)),
    Way("vesselclock direct", "vesselclock", "direct", H2, expiry_reply, full_run(expiry("e1"))),
]

# Frames that only carry a signal or an abort out: the C library, the C++
# runtime (the debug build loads it; the release build has it inside), the
# unwinder and the preload library itself.
RUNTIME = re.compile(r"^(libc\.so|libstdc\+\+\.so|libgcc_s\.so|libfail_allocation\.so|linux-vdso)")
FRAME = re.compile(r"^(?P<object>[^(\[]*)(\((?P<symbol>[^)+]*)(\+[^)]*)?\))?\s*\[")


@dataclasses.dataclass(frozen=True)
class Frame:
    object: str  # the file name of the object, without its folder
    symbol: str  # its exported name, or "" (a static function)


def sections(report: str) -> dict:
    """The preload library's report: {"failed allocation": [Frame...],
    "signal": [Frame...], "count": "<count> <failed>"}, as far as each came."""
    found, frames = {}, None
    for line in report.splitlines():
        if line == "failed allocation" or line.startswith("signal "):
            frames = found.setdefault(line.split()[0] if line != "failed allocation" else line, [])
        elif line.startswith("count "):
            found["count"], frames = line[len("count "):], None
        elif frames is not None and (match := FRAME.match(line)):
            frames.append(Frame(os.path.basename(match.group("object")),
                                match.group("symbol") or ""))
    return found


# What raise and abort add on the way out of an abort or a failed assertion.
ABORTING = {"raise", "gsignal", "abort", "pthread_kill", "__pthread_kill_implementation",
            "__pthread_kill_internal", "__assert_fail", "__assert_fail_base", "__libc_message",
            "__fortify_fail"}


def where_it_died(frames: list, programs: set) -> tuple:
    """(whose, where): whose is "program" when the first frame outside the
    runtimes is the program's own (or there is none), else "library"; where
    names the frame the signal came from (past the preload library's
    handler, the signal's return frame and an abort's own frames), the first
    named frame from there, and the first frame outside the runtimes."""
    inner = [f for f in frames if not f.object.startswith("libfail_allocation")]
    if inner and inner[0].object.startswith("libc.so") and not inner[0].symbol:
        inner = inner[1:]  # the kernel's return from the handler
    while inner and inner[0].object.startswith("libc.so") and (
            inner[0].symbol in ABORTING or not inner[0].symbol and len(inner) > 1
            and inner[1].symbol in ABORTING):
        inner = inner[1:]
    if not inner:
        return "program", "?"
    site = inner[0]
    named = next((f for f in inner if f.object == site.object and f.symbol), None)
    outside = next((f for f in inner if not RUNTIME.match(f.object)), None)
    where = f"{site.object} {named.symbol if named else '(no symbol)'}"
    if outside is not None and outside is not site:
        where += f" < {outside.object}{' ' + outside.symbol if outside.symbol else ''}"
    whose = "program" if outside is None or outside.object in programs else "library"
    return whose, where


def failed_in(frames: list) -> str:
    """Where the allocation made to fail was asked for: the first frame
    outside the runtimes, and the named one before it."""
    inner = [f for f in frames if not f.object.startswith("libfail_allocation")]
    outside = next((f for f in inner if not RUNTIME.match(f.object)), None)
    if outside is None:
        return ""
    callee = next((f for f in reversed(inner[:inner.index(outside)]) if f.symbol), None)
    return (f", its allocation failed in {outside.object}{' ' + outside.symbol if outside.symbol else ''}"
            f"{' (' + callee.symbol + ')' if callee else ''}")


@dataclasses.dataclass
class Tally:
    runs: int = 0
    same: int = 0
    clean: int = 0
    library: collections.Counter = dataclasses.field(default_factory=collections.Counter)
    wrong: list = dataclasses.field(default_factory=list)
    example: dict = dataclasses.field(default_factory=dict)  # an n for each place
    waited: list = dataclasses.field(default_factory=list)  # the n of runs that took long

    def line(self, name: str) -> str:
        died = ", ".join(f"{count} in {where} (n={self.example[where]}, ...)"
                         for where, count in sorted(self.library.items()))
        return (f"{name}: {self.runs} runs, {self.same} the good report, {self.clean} one clean "
                f"fatal line, {sum(self.library.values())} died in a library"
                f"{' (' + died + ')' if died else ''}, {len(self.wrong)} wrong; "
                f"{len(self.waited)} took {WAITED_SECONDS} s or more"
                f"{' (n=' + ', '.join(map(str, self.waited[:5])) + ')' if self.waited else ''}")


def sample_points(count: int, stride: int) -> list:
    """Every n in the first and last EDGE of 1..count, every stride-th between."""
    edges = set(range(1, min(count, EDGE) + 1)) | set(range(max(1, count - EDGE + 1), count + 1))
    return sorted(edges | set(range(EDGE + stride, count - EDGE + 1, stride)))


@pytest.fixture
def fail_allocation() -> str:
    library = os.environ.get("VESSEL_FAIL_ALLOCATION_LIBRARY")
    if not library:
        pytest.skip("VESSEL_FAIL_ALLOCATION_LIBRARY names no preload library: a sanitizer build "
                    "makes none, as the sanitizers replace malloc, and the installed programs "
                    "come with none")
    if os.environ.get("VESSEL_PROGRAM_EMULATOR"):
        pytest.skip("the programs run under an emulator (qemu-user), which would take the "
                    "preload library for its own and runs each program many times slower: the "
                    "case runs where the programs run natively")
    return library


@pytest.mark.parametrize("way", WAYS, ids=[way.name for way in WAYS])
def test_each_allocation_failing_in_turn(stand_in, tmp_path, request, fail_allocation, way):
    stand_in.alpn = way.alpn
    stand_in.handler = way.handler
    route = request.getfixturevalue("direct") if way.route == "direct" else \
        Route("proxy", proxy_url=stand_in.proxy_url)
    executable = program(way.program)
    workdir = tmp_path / "work"
    home = tmp_path / "home"
    workdir.mkdir()
    home.mkdir()
    (workdir / ".env").write_text(ENV_FILE)
    environment = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "SSL_CERT_FILE": stand_in.ca_file,
                   "HOME": str(home)}
    for passed in PASSED_THROUGH:
        if passed in os.environ:
            environment[passed] = os.environ[passed]
    if route.proxy_url:
        environment["HTTPS_PROXY"] = route.proxy_url
    # The library is preloaded into the program alone, not into nsenter
    # (which may be of another architecture).
    command = [*route.prefix(workdir), "/usr/bin/env", f"LD_PRELOAD={fail_allocation}", executable]
    watched = {"the working directory": workdir, "HOME": home}
    before = {place: tree(root) for place, root in watched.items()}
    reports = Path(tempfile.mkdtemp(prefix="vessel-oom-"))

    def attempt(n: int) -> tuple:
        report = reports / f"{n}"
        started = time.monotonic()
        try:
            completed = subprocess.run(
                command, cwd=workdir, stdin=subprocess.DEVNULL, capture_output=True,
                timeout=RUN_SECONDS,
                env=dict(environment, VESSEL_FAIL_ALLOCATION=str(n),
                         VESSEL_ALLOCATION_REPORT=str(report)))
        except subprocess.TimeoutExpired as hung:
            completed = subprocess.CompletedProcess(command, None, hung.stdout or b"",
                                                    hung.stderr or b"")
        seconds = time.monotonic() - started
        text = report.read_text() if report.exists() else ""
        report.unlink(missing_ok=True)
        return n, completed, text, seconds

    _, good, counted, _ = attempt(0)
    assert (good.returncode, good.stderr, good.stdout) == (0, b"", way.report)
    count = int(sections(counted)["count"].split()[0])
    assert count > 2 * EDGE, counted

    tally = Tally()
    programs = {os.path.basename(os.path.realpath(executable))}
    # A run for each core: more only contend, as the stand-in and this loop
    # share one Python process.
    workers = max(2, len(os.sched_getaffinity(0)))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for n, run, report, seconds in pool.map(attempt, sample_points(count, STRIDE)):
            tally.runs += 1
            if seconds >= WAITED_SECONDS:
                tally.waited.append(n)
            for stream in (run.stdout, run.stderr):
                if TOKEN.encode() in stream:
                    tally.wrong.append((n, "the token shows"))
            if (run.returncode, run.stderr, run.stdout) == (0, b"", way.report):
                tally.same += 1
            elif run.returncode == 1 and FATAL_LINE.match(run.stderr) and \
                    run.stdout in (CLEAR, status_line(200)):
                tally.clean += 1
            elif run.returncode is None:
                tally.wrong.append((n, f"no end after {RUN_SECONDS} s: stdout {run.stdout[-60:]!r}, "
                                       f"stderr {run.stderr[:300]!r}"))
            elif run.returncode < 0 and "signal" in (found := sections(report)):
                whose, where = where_it_died(found["signal"], programs)
                where += failed_in(found.get("failed allocation", []))
                if whose == "library":
                    tally.library[where] += 1
                    tally.example.setdefault(where, n)
                else:
                    tally.wrong.append((n, f"signal {-run.returncode} in the program: {where}"))
            else:
                tally.wrong.append((n, f"exit {run.returncode}, stdout {run.stdout[-60:]!r}, "
                                       f"stderr {run.stderr[:300]!r}"))
    for place, root in watched.items():
        assert not changes(before[place], tree(root)), f"the runs changed {place}"
    reports.rmdir()
    summary = tally.line(f"{way.name} ({count} allocations in a good run)")
    print(summary)
    request.node.user_properties.append(("allocation failures", summary))
    kinds = collections.defaultdict(list)
    for n, why in tally.wrong:
        kinds[why.split(":")[0]].append((n, why))
    shown = "; ".join(f"{len(runs)} {kind}, first {runs[:3]}" for kind, runs in kinds.items())
    assert not tally.wrong, f"{summary}: {shown}"

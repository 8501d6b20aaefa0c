"""Fixtures for driving the real programs against the stand-in service."""

import collections
import contextlib
import ctypes
import dataclasses
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Optional

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import netns_holder  # noqa: E402
import standin  # noqa: E402
from expect import SAMPLE_JSON, SERVICE  # noqa: E402

TOKEN = "tok-8d1f-SECRET-c0ffee"
FATAL_LINE = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (?P<message>[^\n]*)\n$")
PASSED_THROUGH = ("LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "VALGRIND_OPTS")


def pytest_xdist_auto_num_workers(config):
    """`-n auto` (pytest-xdist) gives each selected case a worker of its own.
    It is meant for the slow cases, which only wait on timers: together they
    then take about as long as the longest one. Each worker is a process with
    its own stand-in and, for the direct path, its own namespaces."""
    selection = ["-m", config.option.markexpr, "-k", config.option.keyword]
    listed = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--collect-only",
         *selection, *config.args],
        cwd=config.invocation_params.dir, capture_output=True, text=True)
    cases = sum("::" in line for line in listed.stdout.splitlines())
    assert listed.returncode == 0 and cases, f"collecting the cases failed:\n{listed.stdout}{listed.stderr}"
    return cases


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


@dataclasses.dataclass(frozen=True)
class Route:
    """One way from a program to the service: through a proxy (its URL in
    HTTPS_PROXY), or straight, with no proxy variable, inside `world`."""

    name: str
    proxy_url: Optional[str] = None
    world: Optional[netns_holder.World] = None

    def prefix(self, workdir) -> list:
        return self.world.enter(workdir) if self.world else []


@pytest.fixture(scope="session")
def direct_world(service):
    """Private network and mount namespaces where the service's host names
    are 127.0.0.1 and the stand-in listens on port 443 (and as a CONNECT
    proxy on netns_holder.PROXY_PORT, as a SOCKS proxy on
    netns_holder.SOCKS_PORT); skips where such namespaces cannot be made."""
    reason = netns_holder.unavailable()
    if reason:
        pytest.skip(reason)
    world = netns_holder.World()
    service.serve_direct(world.service_listener)
    service.serve_proxy(world.proxy_listener)
    service.serve_socks(world.socks_listener)
    yield world
    world.stop()


@pytest.fixture
def direct(direct_world):
    """The direct path: no proxy at all."""
    return Route("direct", world=direct_world)


PATHS = ("proxy", "https-proxy", "direct")


@pytest.fixture(params=PATHS)
def path(request, service):
    """Each way to the service in turn; pass it to run(..., path=path)."""
    if request.param == "proxy":
        return Route("proxy", proxy_url=service.proxy_url)
    if request.param == "https-proxy":
        url = getattr(service, "https_proxy_url", None)
        if not url:
            pytest.skip("the stand-in offers no HTTPS proxy (it has no https_proxy_url)")
        return Route("https-proxy", proxy_url=url)
    return request.getfixturevalue("direct")


# Holds a listener on 127.0.0.1 whose queue of connections not yet accepted
# is full, so that the system drops each new SYN: a connection to it never
# completes. Prints the port once the queue is full, then waits for stdin to
# close.
_UNANSWERING = """
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(0)
port = listener.getsockname()[1]
held = []
while True:
    client = socket.socket()
    client.settimeout(0.5)
    try:
        client.connect(("127.0.0.1", port))
    except OSError:
        client.close()
        break
    held.append(client)
print(port, flush=True)
sys.stdin.read()
"""


@contextlib.contextmanager
def unanswering_port(route: Optional[Route] = None, workdir=None):
    """A port on 127.0.0.1 that never answers the TCP handshake, in the
    route's world if it has one (`workdir` then being where to enter it)."""
    prefix = route.prefix(workdir) if route is not None else []
    holder = subprocess.Popen([*prefix, sys.executable, "-c", _UNANSWERING],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        port = int(holder.stdout.readline())
        yield port
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)


# The protocols the stand-in offers in ALPN: both, or HTTP/1.1 only.
H2 = ("h2", "http/1.1")
HTTP1 = ("http/1.1",)
PROTOCOLS = [pytest.param(H2, id="h2"), pytest.param(HTTP1, id="http1")]


def answer(service, reply):
    """Makes the service give `reply` to every request."""
    service.handler = lambda request: reply


SAMPLE_REPLY = standin.Reply(body=SAMPLE_JSON)  # the service's sample container


def sample(request):
    """A handler that answers every request with the sample."""
    return SAMPLE_REPLY


def to_elsewhere(request):
    """A handler that sends the service's requests to another origin
    (https://elsewhere.test/info), where the sample is answered."""
    if request.host == SERVICE:
        return standin.Reply(status=301, headers=[("Location", "https://elsewhere.test/info")])
    return SAMPLE_REPLY


def redirect_chain(hops, final):
    """Answers /info and then /r1 ... /r{hops} with redirects, then `final`."""

    def handler(request):
        step = 0 if request.path == "/info" else int(request.path[2:])
        if step < hops:
            # Alternate relative and absolute Location values.
            target = f"/r{step + 1}" if step % 2 else f"https://{SERVICE}/r{step + 1}"
            return standin.Reply(status=302 if step % 3 else 307,
                                 headers=[("Location", target)], body=b"moved")
        return final

    return handler


def refusing(then, how="reset", first=1, paths=None):
    """A handler that turns away the first `first` HTTP/2 sendings of each
    request (of each request for one of `paths`, when given) unprocessed,
    the way standin.Refuse(how) says, and answers the rest, and every
    HTTP/1.1 request, as `then` does."""
    sendings = collections.Counter()

    def handler(request):
        if request.protocol != "h2":
            return then(request)
        sendings[request.path] += 1
        if (paths is None or request.path in paths) and sendings[request.path] <= first:
            return standin.Reply(faults=[standin.Refuse(how)])
        return then(request)

    return handler


def one_reply_per_connection(then):
    """A handler that answers as `then` does on a new connection, and drops a
    request on one that has carried a request before (standin.Drop): the
    connection ends just as the client reuses it."""
    return lambda request: (standin.Reply(faults=[standin.Drop()]) if request.earlier
                            else then(request))


def closing_after_each_reply(then):
    """A handler whose replies (as `then` gives them) each end their
    connection, unannounced, with a TLS close_notify (standin.Close)."""
    return lambda request: then(request).with_faults(standin.Close())


def on_reuse(fault, then):
    """A handler that adds `fault` to its reply (as `then` gives it) to the
    second request on a connection, the first that reuses it."""
    return lambda request: (then(request).with_faults(fault) if request.earlier == 1
                            else then(request))


def socket_port_without_listener():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def program(name: str) -> str:
    path = os.environ.get(name.upper())
    if not path:
        pytest.skip(f"{name.upper()} does not name the program to test")
    return path


class Run:
    def __init__(self, completed: subprocess.CompletedProcess, seconds: float):
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        self.status = completed.returncode
        self.seconds = seconds  # how long the run took, start to exit

    @property
    def fatal(self) -> str:
        """The message of the one fatal line on standard error."""
        match = FATAL_LINE.match(self.stderr)
        assert match, f"not one fatal line: {self.stderr!r}"
        return match.group("message").decode("utf-8", "replace")


def tree(root) -> Optional[dict]:
    """What lstat says of root and of everything under it, access times
    aside (None when root does not exist): anything written, removed,
    renamed or changed there shows."""
    if not os.path.lexists(root):
        return None
    entries = {}
    for directory, subdirectories, files in os.walk(root):
        for name in [".", *subdirectories, *files]:
            path = os.path.join(directory, name)
            info = os.lstat(path)
            entries[os.path.relpath(path, root)] = (
                info.st_mode, info.st_ino, info.st_size, info.st_mtime_ns)
    return entries


def changes(before: Optional[dict], after: Optional[dict]) -> list:
    """The names that differ between two trees."""
    before, after = before or {}, after or {}
    return sorted(name for name in before.keys() | after.keys()
                  if before.get(name) != after.get(name))


def run(
    name: str,
    service,
    workdir: Path,
    env_file=f"TOKEN={TOKEN}\n",
    env=None,
    proxy=True,
    stdout=subprocess.PIPE,
    wrapper=(),
    path: Optional[Route] = None,
):
    """Runs the program (a name, or a path) in workdir, with env_file as its
    .env (None: no file), under the command `wrapper` if given.

    With `path` (a Route, as the `path` and `direct` fixtures give), the run
    takes that way to the service and `proxy` is ignored; without it, the
    run goes through the stand-in's proxy when `proxy` is true.

    Each run has an empty HOME of its own. A run writes no files: the working
    directory and HOME must be as they were before it."""
    if env_file is not None:
        (workdir / ".env").write_bytes(env_file.encode() if isinstance(env_file, str) else env_file)
    environment = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "SSL_CERT_FILE": service.ca_file}
    for passed in PASSED_THROUGH:
        if passed in os.environ:
            environment[passed] = os.environ[passed]
    if path is not None:
        if path.proxy_url:
            environment["HTTPS_PROXY"] = path.proxy_url
    elif proxy:
        environment["HTTPS_PROXY"] = service.proxy_url
    enter = path.prefix(workdir) if path is not None else []
    with tempfile.TemporaryDirectory(prefix="vessel-home-") as home:
        environment["HOME"] = home
        environment.update(env or {})
        watched = {"the working directory": workdir, "HOME": environment["HOME"]}
        before = {place: tree(root) for place, root in watched.items()}
        started = time.monotonic()
        completed = subprocess.run(
            [*enter, *wrapper, name if "/" in name else program(name)],
            cwd=workdir,
            env=environment,
            stdin=subprocess.DEVNULL,
            stdout=stdout,
            stderr=subprocess.PIPE,
            timeout=120,
        )
        seconds = time.monotonic() - started
        for place, root in watched.items():
            changed = changes(before[place], tree(root))
            assert not changed, f"the run changed {place}: {changed}"
    result = Run(completed, seconds)
    # The token is a secret: never in any byte the program writes.
    for stream in (result.stdout or b"", result.stderr):
        assert TOKEN.encode() not in stream
    if result.stderr:
        assert result.status != 0
        result.fatal  # exactly one well-formed line
    return result


def stat(service, workdir, **kwargs):
    """Runs vesselstat as run() does."""
    return run("vesselstat", service, workdir, **kwargs)


@pytest.fixture(scope="session")
def libcurl_version(service, tmp_path_factory) -> tuple:
    """The version of the libcurl the programs load, as (major, minor, patch),
    read from the User-Agent of one run (libcurl/X.Y.Z, the version the
    library reports of itself at run time). For the few cases where a newer
    libcurl refuses a reply before the program would."""
    service.reset()
    answer(service, standin.Reply(body=b"{}"))
    run("vesselclock", service, tmp_path_factory.mktemp("libcurl-version"))
    [request] = service.requests
    service.reset()
    match = re.fullmatch(r"libcurl/(\d+)\.(\d+)\.(\d+)(-DEV)?", request.header("user-agent") or "")
    assert match, request.header("user-agent")
    return tuple(int(part) for part in match.groups()[:3])


class _CurlVersionInfo(ctypes.Structure):
    """The head of libcurl's curl_version_info_data, up to the HTTP/2
    library's fields (there since CURLVERSION_SIXTH, libcurl 7.66)."""

    _fields_ = [
        ("age", ctypes.c_int),
        ("version", ctypes.c_char_p),
        ("version_num", ctypes.c_uint),
        ("host", ctypes.c_char_p),
        ("features", ctypes.c_int),
        ("ssl_version", ctypes.c_char_p),
        ("ssl_version_num", ctypes.c_long),
        ("libz_version", ctypes.c_char_p),
        ("protocols", ctypes.c_void_p),
        ("ares", ctypes.c_char_p),
        ("ares_num", ctypes.c_int),
        ("libidn", ctypes.c_char_p),
        ("iconv_ver_num", ctypes.c_int),
        ("libssh_version", ctypes.c_char_p),
        ("brotli_ver_num", ctypes.c_uint),
        ("brotli_version", ctypes.c_char_p),
        ("nghttp2_ver_num", ctypes.c_uint),
        ("nghttp2_version", ctypes.c_char_p),
    ]


_CURLVERSION_SIXTH = 5


def _release(version_num: int) -> tuple:
    """(major, minor, patch) from a 0xXXYYZZ version number."""
    return (version_num >> 16 & 0xFF, version_num >> 8 & 0xFF, version_num & 0xFF)


@pytest.fixture(scope="session")
def http_libraries(libcurl_version) -> dict:
    """The releases of the libcurl the programs load and of the HTTP/2
    library (nghttp2) that libcurl runs on, as {"libcurl": (major, minor,
    patch), "nghttp2": (...)}. libcurl is loaded here as the programs load it
    (libcurl.so.4, found through the same LD_LIBRARY_PATH), and
    curl_version_info() reports both as they are at run time; the libcurl
    release must be the one the programs name in their User-Agent. For the
    cases where a newer HTTP/2 library refuses a server before the program
    would."""
    library = ctypes.CDLL("libcurl.so.4")
    library.curl_version_info.restype = ctypes.POINTER(_CurlVersionInfo)
    library.curl_version_info.argtypes = [ctypes.c_int]
    info = library.curl_version_info(_CURLVERSION_SIXTH).contents
    assert info.age >= _CURLVERSION_SIXTH, info.age
    libcurl = _release(info.version_num)
    assert libcurl == libcurl_version, (
        f"libcurl.so.4 here is {libcurl}, the programs run on {libcurl_version}")
    assert info.nghttp2_version, "the libcurl in use has no HTTP/2 library"
    return {"libcurl": libcurl, "nghttp2": _release(info.nghttp2_ver_num)}

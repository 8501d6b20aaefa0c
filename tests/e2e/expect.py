"""What the programs print, built from values, and the checks every suite
shares: the constants and report layouts are defined here once."""

import json
import re

SERVICE = "api.morvane.com"
INFO_URL = f"https://{SERVICE}/info"
TIME_URL = f"https://{SERVICE}/time"
CLEAR = b"\x1b[2J"


def status_line(status=200) -> bytes:
    """The clear-screen bytes and the status line, as every run that got a
    reply header starts."""
    return CLEAR + f"Status code:  {status}\n".encode()


def details(name="", memory="", cpus="", restarts=0, status="", pid=0, started="",
            finished="", created="") -> bytes:
    """The nine lines of vesselstat's report."""
    lines = [("Containername:", name), ("MAX Memory:", memory), ("CPU amount:", cpus),
             ("Restarts:", restarts), ("Status:", status), ("PID:", pid),
             ("StartedAt:", started), ("FinishedAt:", finished), ("Created:", created)]
    return b"".join(f"{label} {value}\n".encode() for label, value in lines)


def expiry(expire="") -> bytes:
    """vesselclock's one report line."""
    return f"Container expire time:  {expire}\n".encode()


def full_run(report: bytes, status=200) -> bytes:
    """Everything a successful run writes to standard output."""
    return status_line(status) + b"\n" + report + b"\n"


# The service's sample container and the report it gives.
SAMPLE = {
    "name": "box1",
    "IPAddress": "10.0.0.2",
    "MacAddress": "02:42:ac:11:00:02",
    "memory": "512M",
    "cpus": "1",
    "restarts": 0,
    "state": {
        "Status": "running",
        "Running": True,
        "Paused": False,
        "Restarting": False,
        "OOMKilled": False,
        "Dead": False,
        "Pid": 42,
        "ExitCode": 0,
        "Error": "",
        "StartedAt": "s1",
        "FinishedAt": "f1",
    },
    "created": "c1",
    "image": "nginx:1",
}
SAMPLE_VALUES = dict(name="box1", memory="512M", cpus="1", restarts=0, status="running", pid=42,
                     started="s1", finished="f1", created="c1")
SAMPLE_REPORT = details(**SAMPLE_VALUES)
SAMPLE_JSON = json.dumps(SAMPLE).encode()  # the sample as the service sends it


def sample_details(**changes) -> bytes:
    """The sample report with some values changed."""
    return details(**dict(SAMPLE_VALUES, **changes))


def own_fields(request) -> list:
    """The header fields the program sets itself on a request, as (name in
    lower case, value), in the order sent."""
    ours = ("accept", "content-type", "x-morvane-auth")
    return [(name.lower(), value) for name, value in request.headers if name.lower() in ours]


def expected_own_fields(token=None) -> list:
    """What own_fields gives: the token (when given) goes only with requests
    to the service's own origin."""
    fields = [("accept", "application/json"), ("content-type", "Application/json")]
    if token is not None:
        fields.append(("x-morvane-auth", token))
    return fields


def printed(result, stdout: bytes):
    """The run succeeded and wrote exactly `stdout`."""
    assert result.stdout == stdout
    assert (result.status, result.stderr) == (0, b"")


def failed_before_status_line(result, url=INFO_URL) -> str:
    """The run failed before any reply header was in: only the clear-screen
    bytes on stdout, and a fatal line naming the failing request's URL.
    Returns the cause."""
    assert result.stdout == CLEAR
    assert result.status == 1
    prefix = f'Get "{url}": '
    assert result.fatal.startswith(prefix), result.fatal
    return result.fatal[len(prefix):]


def failed_after_status_line(result, status=200) -> str:
    """The run failed after the status line (reading or binding the body):
    the status line stays on stdout, and the message has no "Get" prefix.
    Returns the message."""
    assert result.stdout == status_line(status)
    assert result.status == 1
    assert not result.fatal.startswith("Get ")
    return result.fatal


# The program's own causes for a run that fails after the status line: a
# limit on the body, the stall limit, a body that ended early (a connection
# cut, a gzip stream cut, or JSON cut short when an early end is taken for
# the body's end). Any other cause there is the HTTP library's, in its own
# words, which differ from release to release.
STALLED = "the reply stalled: no body byte for 60 seconds"
OWN_BODY_CAUSES = ("reply body exceeds 64 MiB", "reply trailers exceed 300 KiB", STALLED,
                   "out of memory for the reply body",
                   "connection closed before the reply body was complete",
                   "unexpected end of JSON input")
OWN_BODY_CAUSE_PREFIX = "decoding the gzip reply body: "


def failed_in_library_words_after_status_line(result, status=200) -> str:
    """The run failed after the status line, and the HTTP library ended it:
    the cause is in the library's words, none of the program's own. Returns
    the cause."""
    cause = failed_after_status_line(result, status)
    assert cause not in OWN_BODY_CAUSES and not cause.startswith(OWN_BODY_CAUSE_PREFIX), cause
    return cause


# The program's own causes for a run that fails before the status line
# (after `Get "URL": `), besides those of the body limits above, which a
# redirect's body meets too.
RESENT_TWICE = ("the service turned the request away unprocessed twice; it is not sent a "
                "third time")
OWN_EXCHANGE_CAUSES = ("TLS handshake timeout", "malformed reply header",
                       "connection closed before the reply header was complete", RESENT_TWICE,
                       "stopped after 10 redirects", *OWN_BODY_CAUSES)


def failed_in_library_words_before_status_line(result, url=INFO_URL) -> str:
    """The run failed before the status line, and the cause is the HTTP or
    TLS library's, in its own words (which differ from release to release):
    none of the program's own. Returns the cause."""
    cause = failed_before_status_line(result, url)
    assert cause not in OWN_EXCHANGE_CAUSES and not cause.startswith(OWN_BODY_CAUSE_PREFIX), cause
    return cause


# How libcurl names a failure of the TLS layer, whatever its release: with
# TLS or SSL in its words (OpenSSL's errors, its certificate checks).
_TLS_FAILURE = re.compile(r"TLS|SSL")


def failed_in_tls(result, url=INFO_URL) -> str:
    """The run failed before the status line on a TLS failure that the
    library reports in its own words. Returns the cause."""
    cause = failed_in_library_words_before_status_line(result, url)
    assert _TLS_FAILURE.search(cause), cause
    return cause


def failed_on_certificate(result, url=INFO_URL) -> str:
    """The run failed before the status line because the certificate could
    not be verified, in the library's words."""
    cause = failed_in_tls(result, url)
    assert "certificate" in cause.lower(), cause
    return cause


def failed_to_resolve(result, url=INFO_URL) -> str:
    """The run failed before the status line because this machine could not
    resolve the host's name, in the library's words."""
    cause = failed_in_library_words_before_status_line(result, url)
    assert "resolve" in cause.lower(), cause
    return cause


# The TLS handshake limit, and the most a run past it may take: the limit is
# checked at least once a second, and a run starts and ends in well under a
# second more. A longer limit (or the 30 s connection limit) fails this.
HANDSHAKE_LIMIT = 10
HANDSHAKE_RUN_MOST = HANDSHAKE_LIMIT + 4
# The connection limit, and the most a run past it may take, likewise. The
# HTTP library's own default (300 s) fails this.
CONNECT_LIMIT = 30
CONNECT_RUN_MOST = CONNECT_LIMIT + 4


def ended_at_connect_limit(result, url=INFO_URL):
    """The run failed before the status line, in the library's words, at the
    connection limit: not sooner, and not at some later limit."""
    failed_in_library_words_before_status_line(result, url)
    assert CONNECT_LIMIT <= result.seconds < CONNECT_RUN_MOST, result.seconds


def ended_at_handshake_limit(result):
    """The run failed before the status line with the handshake timeout, at
    the handshake limit: not sooner, and not at some later limit."""
    assert failed_before_status_line(result) == "TLS handshake timeout"
    assert HANDSHAKE_LIMIT <= result.seconds < HANDSHAKE_RUN_MOST, result.seconds

"""vesselstat end to end, against the stand-in service."""

import datetime
import json
import os
import shutil
import signal
import socket
import subprocess

import pytest

from conftest import CLEAR, TOKEN, answer, program, run
from standin import Reply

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
SAMPLE_REPORT = (
    b"Containername: box1\n"
    b"MAX Memory: 512M\n"
    b"CPU amount: 1\n"
    b"Restarts: 0\n"
    b"Status: running\n"
    b"PID: 42\n"
    b"StartedAt: s1\n"
    b"FinishedAt: f1\n"
    b"Created: c1\n"
)
EMPTY_REPORT = (
    b"Containername: \nMAX Memory: \nCPU amount: \nRestarts: 0\n"
    b"Status: \nPID: 0\nStartedAt: \nFinishedAt: \nCreated: \n"
)
INFO_URL = "https://api.morvane.com/info"


def stat(stand_in, tmp_path, **kwargs):
    return run("vesselstat", stand_in, tmp_path, **kwargs)


def sample_with(**changes):
    body = json.loads(json.dumps(SAMPLE))
    for key, value in changes.items():
        if key.startswith("state."):
            body["state"][key[len("state.") :]] = value
        else:
            body[key] = value
    return json.dumps(body).encode()


@pytest.mark.parametrize("alpn", [("h2", "http/1.1"), ("http/1.1",)], ids=["h2", "http1"])
@pytest.mark.parametrize("gzipped", [False, True], ids=["plain", "gzip"])
def test_sample_report_byte_for_byte(stand_in, tmp_path, alpn, gzipped):
    stand_in.alpn = alpn
    answer(stand_in, Reply(body=json.dumps(SAMPLE).encode(), gzip=gzipped))
    result = stat(stand_in, tmp_path)
    assert result.stdout == CLEAR + b"Status code:  200\n\n" + SAMPLE_REPORT + b"\n"
    assert result.stderr == b""
    assert result.status == 0
    [request] = stand_in.requests
    assert (request.protocol, request.method, request.path) == (alpn[0], "GET", "/info")
    assert request.header("accept-encoding") == "gzip"


# (what, status, body, report or None when the run must fail, fatal message)
REPLIES = [
    ("404 with an unknown member", 404, b'{"message":"not found"}', EMPTY_REPORT, None),
    ("500 with a valid object", 500, json.dumps(SAMPLE).encode(), SAMPLE_REPORT, None),
    ("401 with HTML", 401, b"<html><body>401</body></html>", None,
     "invalid character '<' looking for beginning of value"),
    ("empty body", 200, b"", None, "unexpected end of JSON input"),
    ("null body", 200, b"null", EMPTY_REPORT, None),
    ("top-level array", 200, b"[]", None, "cannot bind array to the reply: expected an object"),
    ("cpus as a number", 200, sample_with(cpus=2), None,
     "cannot bind number to cpus: expected a text"),
    ("restarts with a fraction", 200, b'{"restarts":1.0}', None,
     "cannot bind number to restarts: expected a 64-bit whole number"),
    ("restarts as a string", 200, b'{"restarts":"3"}', None,
     "cannot bind string to restarts: expected a 64-bit whole number"),
    ("unprinted Running as a string", 200, sample_with(**{"state.Running": "yes"}), None,
     "cannot bind string to state.Running: expected a flag (true or false)"),
    ("unprinted IPAddress as a number", 200, sample_with(IPAddress=10), None,
     "cannot bind number to IPAddress: expected a text"),
    ("state missing", 200, b'{"name":"box1","restarts":2}',
     EMPTY_REPORT.replace(b"name: \n", b"name: box1\n").replace(b"Restarts: 0", b"Restarts: 2"),
     None),
    ("state null", 200, sample_with(state=None),
     SAMPLE_REPORT.replace(b"running", b"").replace(b"42", b"0").replace(b"s1", b"")
     .replace(b"f1", b""), None),
    ("negative restarts", 200, sample_with(restarts=-4),
     SAMPLE_REPORT.replace(b"Restarts: 0", b"Restarts: -4"), None),
    ("text holding a line feed", 200, sample_with(name="box\n1"),
     SAMPLE_REPORT.replace(b"box1", b"box\n1"), None),
    ("keys in other letter case", 200, b'{"MEMORY":"1G","Name":"n","STATE":{"status":"up"}}',
     EMPTY_REPORT.replace(b"Memory: ", b"Memory: 1G").replace(b"name: ", b"name: n")
     .replace(b"Status: ", b"Status: up"), None),
    ("syntax error after a type error", 200, b'{"cpus":1,', None,
     "unexpected end of JSON input"),
]


@pytest.mark.parametrize("what,status,body,report,message", REPLIES, ids=[r[0] for r in REPLIES])
def test_reply_variants(stand_in, tmp_path, what, status, body, report, message):
    answer(stand_in, Reply(status=status, body=body))
    result = stat(stand_in, tmp_path)
    status_line = CLEAR + f"Status code:  {status}\n".encode()
    if report is None:
        assert result.stdout == status_line
        assert result.fatal == message
        assert result.status == 1
    else:
        assert result.stdout == status_line + b"\n" + report + b"\n"
        assert result.stderr == b""
        assert result.status == 0


@pytest.mark.parametrize("alpn", [("h2", "http/1.1"), ("http/1.1",)], ids=["h2", "http1"])
def test_request_header_fields(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    answer(stand_in, Reply(body=b"{}"))
    assert stat(stand_in, tmp_path).status == 0
    [request] = stand_in.requests
    ours = [(n.lower(), v) for n, v in request.headers
            if n.lower() in ("accept", "content-type", "x-morvane-auth")]
    assert ours == [
        ("accept", "application/json"),
        ("content-type", "Application/json"),
        ("x-morvane-auth", TOKEN),
    ]
    assert [n.lower() for n, _ in request.headers].count("accept") == 1
    assert request.header("user-agent").startswith("libcurl/")
    if alpn[0] == "http/1.1":
        assert "Accept: application/json" in request.raw_lines
        assert "Content-Type: Application/json" in request.raw_lines
        assert f"X-Morvane-Auth: {TOKEN}" in request.raw_lines
    else:
        assert all(n == n.lower() for n, _ in request.headers)


@pytest.mark.parametrize("alpn", [("h2", "http/1.1"), ("http/1.1",)], ids=["h2", "http1"])
def test_absent_token_sends_an_empty_field(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    answer(stand_in, Reply(body=b"{}"))
    assert stat(stand_in, tmp_path, env_file="# no token here\n").status == 0
    [request] = stand_in.requests
    assert request.header("x-morvane-auth") == ""


def test_token_from_environment_wins_over_env_file(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path, env_file="TOKEN=from-file\n", env={"TOKEN": TOKEN})
    assert result.status == 0
    assert stand_in.requests[0].header("x-morvane-auth") == TOKEN


@pytest.mark.parametrize("token", [TOKEN + "\nX-Injected: 1", TOKEN + "\r", "\x7f" + TOKEN])
def test_token_with_control_character_is_refused_before_sending(stand_in, tmp_path, token):
    result = stat(stand_in, tmp_path, env={"TOKEN": token})
    assert result.stdout == CLEAR
    assert result.fatal == f'Get "{INFO_URL}": invalid header field value for "X-Morvane-Auth"'
    assert result.status == 1
    assert stand_in.tunnels == [] and stand_in.requests == []


@pytest.mark.parametrize(
    "env_file",
    [None, "TOKEN=x\nNOT_A_SETTING\n", b"\xef\xbb\xbf# starts with a byte-order mark\n"],
    ids=["missing", "malformed", "bom-comment"],
)
def test_env_file_problems(stand_in, tmp_path, env_file):
    result = stat(stand_in, tmp_path, env_file=env_file, env={"TOKEN": TOKEN})
    assert result.stdout == CLEAR
    assert result.fatal == "Error loading .env file"
    assert result.status == 1
    assert stand_in.tunnels == []


def redirect_chain(hops, final):
    """Answers /info and then /r1 ... /r{hops} with redirects, then `final`."""

    def handler(request):
        step = 0 if request.path == "/info" else int(request.path[2:])
        if step < hops:
            # Alternate relative and absolute Location values.
            target = f"/r{step + 1}" if step % 2 else f"https://api.morvane.com/r{step + 1}"
            return Reply(status=302 if step % 3 else 307, headers=[("Location", target)],
                         body=b"moved")
        return final

    return handler


def test_nine_redirects_are_followed(stand_in, tmp_path):
    stand_in.handler = redirect_chain(9, Reply(body=json.dumps(SAMPLE).encode()))
    result = stat(stand_in, tmp_path)
    assert result.stdout == CLEAR + b"Status code:  200\n\n" + SAMPLE_REPORT + b"\n"
    assert [r.path for r in stand_in.requests] == ["/info"] + [f"/r{i}" for i in range(1, 10)]
    assert all(r.header("x-morvane-auth") == TOKEN for r in stand_in.requests)


def test_tenth_redirect_stops_the_run(stand_in, tmp_path):
    stand_in.handler = redirect_chain(10, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path)
    assert result.stdout == CLEAR
    assert result.fatal == 'Get "https://api.morvane.com/r10": stopped after 10 redirects'
    assert result.status == 1
    assert len(stand_in.requests) == 10


@pytest.mark.parametrize("headers", [[], [("Location", "")]], ids=["absent", "empty"])
def test_redirect_without_location_is_the_final_reply(stand_in, tmp_path, headers):
    answer(stand_in, Reply(status=302, headers=headers, body=b"{}"))
    result = stat(stand_in, tmp_path)
    assert result.stdout == CLEAR + b"Status code:  302\n\n" + EMPTY_REPORT + b"\n"


def test_token_is_not_sent_to_another_origin(stand_in, tmp_path):
    def handler(request):
        if request.host == "api.morvane.com":
            return Reply(status=301, headers=[("Location", "https://elsewhere.test/info")])
        return Reply(body=b"{}")

    stand_in.handler = handler
    assert stat(stand_in, tmp_path).status == 0
    first, second = stand_in.requests
    assert first.header("x-morvane-auth") == TOKEN
    assert second.host == "elsewhere.test"
    assert second.header("x-morvane-auth") is None
    assert second.header("accept") == "application/json"


def test_redirect_to_a_local_file_is_refused(stand_in, tmp_path):
    answer(stand_in, Reply(status=302, headers=[("Location", "file:///etc/passwd")]))
    result = stat(stand_in, tmp_path)
    assert result.stdout == CLEAR
    assert result.fatal.startswith('Get "file:///etc/passwd": ')
    assert "root:" not in result.stderr.decode()


def connection_failure(stand_in, tmp_path, **kwargs):
    result = stat(stand_in, tmp_path, **kwargs)
    assert result.stdout == CLEAR
    assert result.status == 1
    assert result.fatal.startswith(f'Get "{INFO_URL}": ')
    return result.fatal[len(f'Get "{INFO_URL}": '):]


def test_dead_proxy_fails_the_run(stand_in, tmp_path):
    dead = socket_port_without_listener()
    cause = connection_failure(stand_in, tmp_path, env={"HTTPS_PROXY": f"http://127.0.0.1:{dead}"})
    assert str(dead) in cause


def test_lowercase_proxy_variable_is_used_when_uppercase_is_empty(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path, proxy=False,
                  env={"HTTPS_PROXY": "", "https_proxy": stand_in.proxy_url})
    assert result.status == 0
    assert stand_in.tunnels == ["api.morvane.com"]


def test_uppercase_proxy_variable_wins(stand_in, tmp_path):
    dead = socket_port_without_listener()
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path,
                  env={"HTTPS_PROXY": stand_in.proxy_url, "https_proxy": f"http://127.0.0.1:{dead}",
                       "ALL_PROXY": f"http://127.0.0.1:{dead}"})
    assert result.status == 0


@pytest.mark.parametrize("variable", ["NO_PROXY", "no_proxy"])
def test_no_proxy_bypasses_the_proxy(stand_in, tmp_path, variable):
    # Without the proxy the host cannot even be resolved in the test world.
    cause = connection_failure(stand_in, tmp_path, env={variable: "morvane.com"})
    assert "resolve" in cause.lower()
    assert stand_in.tunnels == []


def test_proxy_settings_may_come_from_env_file(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path, proxy=False,
                  env_file=f"TOKEN={TOKEN}\nHTTPS_PROXY={stand_in.proxy_url}\n")
    assert result.status == 0
    assert stand_in.tunnels == ["api.morvane.com"]


def test_untrusted_certificate_fails_verification(stand_in, tmp_path):
    stand_in.untrusted = True
    answer(stand_in, Reply(body=b"{}"))
    cause = connection_failure(stand_in, tmp_path)
    assert "certificate" in cause.lower()
    assert stand_in.requests == []


def test_certificate_directory_is_honoured(stand_in, tmp_path):
    certs = tmp_path / "certs"
    certs.mkdir()
    shutil.copy(stand_in.ca_file, certs / "standin.pem")
    subprocess.run(["openssl", "rehash", str(certs)], check=True)
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path, env={"SSL_CERT_FILE": "", "SSL_CERT_DIR": str(certs)})
    assert result.status == 0


def test_unreachable_host(stand_in, tmp_path):
    connection_failure(stand_in, tmp_path, proxy=False)


@pytest.mark.parametrize("alpn", [("h2", "http/1.1"), ("http/1.1",)], ids=["h2", "http1"])
@pytest.mark.parametrize(
    "reply",
    [Reply(body=json.dumps(SAMPLE).encode(), truncate_at=20), Reply(corrupt_gzip=True)],
    ids=["truncated", "corrupt-gzip"],
)
def test_body_failures_come_after_the_status_line(stand_in, tmp_path, alpn, reply):
    stand_in.alpn = alpn
    answer(stand_in, reply)
    result = stat(stand_in, tmp_path)
    assert result.stdout == CLEAR + b"Status code:  200\n"
    assert result.status == 1
    assert not result.fatal.startswith("Get ")


def test_fatal_line_uses_local_time_zone(stand_in, tmp_path):
    before = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=14)
    result = stat(stand_in, tmp_path, env_file=None, env={"TZ": "XYZ-14"})
    after = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=14)
    stamp = datetime.datetime.strptime(result.stderr[:19].decode(), "%Y/%m/%d %H:%M:%S")
    stamp = stamp.replace(tzinfo=datetime.timezone.utc)
    assert before.replace(microsecond=0) <= stamp <= after


def test_full_output_device_fails_the_run(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"{}"))
    with open("/dev/full", "wb") as full:
        result = stat(stand_in, tmp_path, stdout=full)
    assert result.status == 1
    assert result.fatal == "write /dev/stdout: No space left on device"


def test_closed_pipe_ends_the_run_with_sigpipe(stand_in, tmp_path):
    (tmp_path / ".env").write_text(f"TOKEN={TOKEN}\n")
    answer(stand_in, Reply(body=json.dumps(SAMPLE).encode()))
    reader, writer = os.pipe()
    os.close(reader)
    env = {"PATH": "/usr/bin:/bin", "HTTPS_PROXY": stand_in.proxy_url,
           "SSL_CERT_FILE": stand_in.ca_file}
    env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
    completed = subprocess.run([program("vesselstat")], cwd=tmp_path, env=env, stdout=writer,
                               stderr=subprocess.PIPE, timeout=60)
    os.close(writer)
    assert completed.returncode == -signal.SIGPIPE


def socket_port_without_listener():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]

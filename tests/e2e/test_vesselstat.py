"""vesselstat end to end, against the stand-in service."""

import datetime
import json
import os
import shutil
import signal
import subprocess

import pytest

from conftest import (PASSED_THROUGH, PROTOCOLS, TOKEN, answer, program, redirect_chain, run,
                      socket_port_without_listener)
from expect import (CLEAR, SAMPLE, SAMPLE_JSON, SAMPLE_REPORT, SERVICE, details,
                    expected_own_fields, failed_after_status_line, failed_before_status_line,
                    failed_in_library_words_after_status_line, failed_on_certificate,
                    failed_to_resolve, full_run, own_fields, printed, sample_details)
from standin import Close, Reply, Truncate, gzip_reply

EMPTY_REPORT = details()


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


@pytest.mark.parametrize("alpn", PROTOCOLS)
@pytest.mark.parametrize("gzipped", [pytest.param(False, id="plain"),
                                     pytest.param(True, id="gzip")])
def test_sample_report_byte_for_byte(stand_in, tmp_path, alpn, gzipped):
    stand_in.alpn = alpn
    answer(stand_in, gzip_reply(SAMPLE_JSON) if gzipped else Reply(body=SAMPLE_JSON))
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    [request] = stand_in.requests
    assert (request.protocol, request.method, request.path) == (alpn[0], "GET", "/info")
    assert request.header("accept-encoding") == "gzip"


def reply_case(id, status, body, report=None, message=None):
    """A reply and what the run prints for it: the report, or (when report
    is None) the fatal message after the status line."""
    return pytest.param(status, body, report, message, id=id)


REPLIES = [
    reply_case("404-with-an-unknown-member", 404, b'{"message":"not found"}', EMPTY_REPORT),
    reply_case("500-with-a-valid-object", 500, SAMPLE_JSON, SAMPLE_REPORT),
    reply_case("401-with-html", 401, b"<html><body>401</body></html>",
               message="invalid character '<' looking for beginning of value"),
    reply_case("empty-body", 200, b"", message="unexpected end of JSON input"),
    reply_case("null-body", 200, b"null", EMPTY_REPORT),
    reply_case("top-level-array", 200, b"[]",
               message="cannot bind array to the reply: expected an object"),
    reply_case("cpus-as-a-number", 200, sample_with(cpus=2),
               message="cannot bind number to cpus: expected a text"),
    reply_case("restarts-with-a-fraction", 200, b'{"restarts":1.0}',
               message="cannot bind number to restarts: expected a 64-bit whole number"),
    reply_case("restarts-as-a-string", 200, b'{"restarts":"3"}',
               message="cannot bind string to restarts: expected a 64-bit whole number"),
    reply_case("unprinted-running-as-a-string", 200, sample_with(**{"state.Running": "yes"}),
               message="cannot bind string to state.Running: expected a flag (true or false)"),
    reply_case("unprinted-ipaddress-as-a-number", 200, sample_with(IPAddress=10),
               message="cannot bind number to IPAddress: expected a text"),
    reply_case("state-missing", 200, b'{"name":"box1","restarts":2}',
               details(name="box1", restarts=2)),
    reply_case("state-null", 200, sample_with(state=None),
               sample_details(status="", pid=0, started="", finished="")),
    reply_case("negative-restarts", 200, sample_with(restarts=-4), sample_details(restarts=-4)),
    reply_case("text-holding-a-line-feed", 200, sample_with(name="box\n1"),
               sample_details(name="box\n1")),
    reply_case("keys-in-other-letter-case", 200,
               b'{"MEMORY":"1G","Name":"n","STATE":{"status":"up"}}',
               details(name="n", memory="1G", status="up")),
    reply_case("syntax-error-after-a-type-error", 200, b'{"cpus":1,',
               message="unexpected end of JSON input"),
]


@pytest.mark.parametrize("status,body,report,message", REPLIES)
def test_reply_variants(stand_in, tmp_path, status, body, report, message):
    answer(stand_in, Reply(status=status, body=body))
    result = stat(stand_in, tmp_path)
    if report is None:
        assert failed_after_status_line(result, status) == message
    else:
        printed(result, full_run(report, status))


@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_request_header_fields(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    answer(stand_in, Reply(body=b"{}"))
    assert stat(stand_in, tmp_path).status == 0
    [request] = stand_in.requests
    assert own_fields(request) == expected_own_fields(TOKEN)
    assert [n.lower() for n, _ in request.headers].count("accept") == 1
    assert request.header("user-agent").startswith("libcurl/")
    if alpn[0] == "http/1.1":
        assert "Accept: application/json" in request.raw_lines
        assert "Content-Type: Application/json" in request.raw_lines
        assert f"X-Morvane-Auth: {TOKEN}" in request.raw_lines
    else:
        assert all(n == n.lower() for n, _ in request.headers)


@pytest.mark.parametrize("alpn", PROTOCOLS)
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


@pytest.mark.parametrize("token", [
    pytest.param(TOKEN + "\nX-Injected: 1", id="line-feed"),
    pytest.param(TOKEN + "\r", id="carriage-return"),
    pytest.param("\x7f" + TOKEN, id="delete"),
])
def test_token_with_control_character_is_refused_before_sending(stand_in, tmp_path, token):
    result = stat(stand_in, tmp_path, env={"TOKEN": token})
    assert failed_before_status_line(result) == 'invalid header field value for "X-Morvane-Auth"'
    assert stand_in.tunnels == [] and stand_in.requests == []


@pytest.mark.parametrize("env_file", [
    pytest.param(None, id="missing"),
    pytest.param("TOKEN=x\nNOT_A_SETTING\n", id="malformed"),
    pytest.param(b"\xef\xbb\xbf# starts with a byte-order mark\n", id="bom-comment"),
])
def test_env_file_problems(stand_in, tmp_path, env_file):
    result = stat(stand_in, tmp_path, env_file=env_file, env={"TOKEN": TOKEN})
    assert result.stdout == CLEAR
    assert result.fatal == "Error loading .env file"
    assert result.status == 1
    assert stand_in.tunnels == []


def test_nine_redirects_are_followed(stand_in, tmp_path):
    stand_in.handler = redirect_chain(9, Reply(body=SAMPLE_JSON))
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    assert [r.path for r in stand_in.requests] == ["/info"] + [f"/r{i}" for i in range(1, 10)]
    assert all(r.header("x-morvane-auth") == TOKEN for r in stand_in.requests)


def test_tenth_redirect_stops_the_run(stand_in, tmp_path):
    stand_in.handler = redirect_chain(10, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path)
    cause = failed_before_status_line(result, f"https://{SERVICE}/r10")
    assert cause == "stopped after 10 redirects"
    assert len(stand_in.requests) == 10


@pytest.mark.parametrize("headers", [pytest.param([], id="absent"),
                                     pytest.param([("Location", "")], id="empty")])
def test_redirect_without_location_is_the_final_reply(stand_in, tmp_path, headers):
    answer(stand_in, Reply(status=302, headers=headers, body=b"{}"))
    printed(stat(stand_in, tmp_path), full_run(EMPTY_REPORT, 302))


def test_token_is_not_sent_to_another_origin(stand_in, tmp_path):
    def handler(request):
        if request.host == SERVICE:
            return Reply(status=301, headers=[("Location", "https://elsewhere.test/info")])
        return Reply(body=b"{}")

    stand_in.handler = handler
    assert stat(stand_in, tmp_path).status == 0
    first, second = stand_in.requests
    assert own_fields(first) == expected_own_fields(TOKEN)
    assert second.host == "elsewhere.test"
    assert own_fields(second) == expected_own_fields()


def test_redirect_to_a_local_file_is_refused(stand_in, tmp_path):
    answer(stand_in, Reply(status=302, headers=[("Location", "file:///etc/passwd")]))
    result = stat(stand_in, tmp_path)
    cause = failed_before_status_line(result, "file:///etc/passwd")
    assert cause == 'unsupported protocol scheme "file"'
    assert "root:" not in result.stderr.decode()


def connection_failure(stand_in, tmp_path, **kwargs):
    return failed_before_status_line(stat(stand_in, tmp_path, **kwargs))


def test_dead_proxy_fails_the_run(stand_in, tmp_path):
    dead = socket_port_without_listener()
    cause = connection_failure(stand_in, tmp_path, env={"HTTPS_PROXY": f"http://127.0.0.1:{dead}"})
    # libcurl's words name the proxy differently from release to release;
    # the program names it by host and port, always.
    assert cause.endswith(f" (proxy 127.0.0.1:{dead})"), cause


def test_lowercase_proxy_variable_is_used_when_uppercase_is_empty(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path, proxy=False,
                  env={"HTTPS_PROXY": "", "https_proxy": stand_in.proxy_url})
    assert result.status == 0
    assert stand_in.tunnels == [SERVICE]


def test_uppercase_proxy_variable_wins(stand_in, tmp_path):
    dead = socket_port_without_listener()
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path,
                  env={"HTTPS_PROXY": stand_in.proxy_url, "https_proxy": f"http://127.0.0.1:{dead}",
                       "ALL_PROXY": f"http://127.0.0.1:{dead}"})
    assert result.status == 0


@pytest.mark.parametrize("variable", [pytest.param("NO_PROXY", id="NO_PROXY"),
                                      pytest.param("no_proxy", id="no_proxy")])
def test_no_proxy_bypasses_the_proxy(stand_in, tmp_path, variable):
    # Without the proxy the host cannot even be resolved in the test world.
    failed_to_resolve(stat(stand_in, tmp_path, env={variable: "morvane.com"}))
    assert stand_in.tunnels == []


def test_proxy_settings_may_come_from_env_file(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path, proxy=False,
                  env_file=f"TOKEN={TOKEN}\nHTTPS_PROXY={stand_in.proxy_url}\n")
    assert result.status == 0
    assert stand_in.tunnels == [SERVICE]


def test_untrusted_certificate_fails_verification(stand_in, tmp_path):
    stand_in.untrusted = True
    answer(stand_in, Reply(body=b"{}"))
    failed_on_certificate(stat(stand_in, tmp_path))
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
    failed_to_resolve(stat(stand_in, tmp_path, proxy=False))
    assert stand_in.tunnels == [] and stand_in.requests == []


@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_body_cut_short_of_its_length_fails_after_the_status_line(stand_in, tmp_path, alpn):
    # The length is the library's to enforce: the cut is in its words, and
    # the request, whose reply had begun, is not sent again.
    stand_in.alpn = alpn
    answer(stand_in, Reply(body=SAMPLE_JSON, faults=[Truncate(20), Close(notify=False)]))
    failed_in_library_words_after_status_line(stat(stand_in, tmp_path))
    assert [r.path for r in stand_in.requests] == ["/info"]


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
    answer(stand_in, Reply(body=SAMPLE_JSON))
    reader, writer = os.pipe()
    os.close(reader)
    env = {"PATH": "/usr/bin:/bin", "HTTPS_PROXY": stand_in.proxy_url,
           "SSL_CERT_FILE": stand_in.ca_file}
    # The library path too, so that a libcurl matrix run tests its libcurl.
    env.update({k: os.environ[k] for k in PASSED_THROUGH if k in os.environ})
    completed = subprocess.run([program("vesselstat")], cwd=tmp_path, env=env, stdout=writer,
                               stderr=subprocess.PIPE, timeout=60)
    os.close(writer)
    assert completed.returncode == -signal.SIGPIPE

"""Configuration: `.env` in the working directory, required even when TOKEN
is exported; a variable of the environment wins over the file; TOKEN is
sent as it is, and a value that would break the header line is refused
before anything is sent. (The file's syntax has its table in
querycore/env_file_test.cc.)"""

import pytest

from conftest import PROTOCOLS, TOKEN, answer, stat
from expect import CLEAR, SERVICE, failed_before_status_line
from standin import Reply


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


def test_token_from_environment_wins_over_env_file(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path, env_file="TOKEN=from-file\n", env={"TOKEN": TOKEN})
    assert result.status == 0
    assert stand_in.requests[0].header("x-morvane-auth") == TOKEN


@pytest.mark.parametrize("alpn", PROTOCOLS)
def test_absent_token_sends_an_empty_field(stand_in, tmp_path, alpn):
    stand_in.alpn = alpn
    answer(stand_in, Reply(body=b"{}"))
    assert stat(stand_in, tmp_path, env_file="# no token here\n").status == 0
    [request] = stand_in.requests
    assert request.header("x-morvane-auth") == ""


@pytest.mark.parametrize("token", [
    pytest.param(TOKEN + "\nX-Injected: 1", id="line-feed"),
    pytest.param(TOKEN + "\r", id="carriage-return"),
    pytest.param("\x7f" + TOKEN, id="delete"),
])
def test_token_with_control_character_is_refused_before_sending(stand_in, tmp_path, token):
    result = stat(stand_in, tmp_path, env={"TOKEN": token})
    assert failed_before_status_line(result) == 'invalid header field value for "X-Morvane-Auth"'
    assert stand_in.tunnels == [] and stand_in.requests == []


def test_proxy_settings_may_come_from_env_file(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path, proxy=False,
                  env_file=f"TOKEN={TOKEN}\nHTTPS_PROXY={stand_in.proxy_url}\n")
    assert result.status == 0
    assert stand_in.tunnels == [SERVICE]

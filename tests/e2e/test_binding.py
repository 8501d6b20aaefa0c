"""The reply body bound to each program's report: the fields printed, keys
in any letter case, type errors that do not stop binding, and the JSON
reader's own words for a body it cannot read."""

import json

import pytest

from conftest import answer, run, stat
from expect import (SAMPLE, SAMPLE_JSON, SAMPLE_REPORT, details, expiry, failed_after_status_line,
                    full_run, printed, sample_details)
from standin import Reply


EMPTY_REPORT = details()


def sample_with(**changes):
    body = json.loads(json.dumps(SAMPLE))
    for key, value in changes.items():
        if key.startswith("state."):
            body["state"][key[len("state.") :]] = value
        else:
            body[key] = value
    return json.dumps(body).encode()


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


def case(id, body, expire=None, message=None):
    """A reply body and what the run prints for it: the expiry text, or
    (when expire is None) the fatal message after the status line."""
    return pytest.param(body, expire, message, id=id)


CASES = [
    case("sample", {"action": "renew", "completed": "no", "expireDate": "e1"}, "e1"),
    case("expireDate-missing", {"action": "none"}, ""),
    case("expireDate-null", {"expireDate": None}, ""),
    case("expireDate-as-a-number", {"expireDate": 1767225599},
         message="cannot bind number to expireDate: expected a text"),
    case("completed-as-a-flag", {"completed": True, "expireDate": "e1"},
         message="cannot bind bool to completed: expected a text"),
    case("action-as-an-object", {"action": {"kind": "renew"}, "expireDate": "e1"},
         message="cannot bind object to action: expected a text"),
    case("key-in-other-letter-case", {"EXPIREDATE": "soon"}, "soon"),
    case("a-sentence", {"expireDate": "in 3 days, at midnight"}, "in 3 days, at midnight"),
    case("an-empty-string", {"expireDate": ""}, ""),
    case("non-ascii-text", {"expireDate": "31. Dezember 2026 \u2013 23:59"},
         "31. Dezember 2026 \u2013 23:59"),
]


@pytest.mark.parametrize("body,expire,message", CASES)
def test_expiry_report(stand_in, tmp_path, body, expire, message):
    stand_in.handler = lambda request: Reply(body=json.dumps(body).encode())
    result = run("vesselclock", stand_in, tmp_path)
    if expire is None:
        assert failed_after_status_line(result) == message
    else:
        printed(result, full_run(expiry(expire)))
    [request] = stand_in.requests
    assert (request.method, request.path) == ("GET", "/time")


def test_body_nested_100000_deep(stand_in, tmp_path):
    answer(stand_in, Reply(body=b"[" * 100000 + b"]" * 100000))
    result = stat(stand_in, tmp_path)
    assert failed_after_status_line(result) == "invalid character '[' exceeded max depth"

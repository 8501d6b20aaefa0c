"""vesselclock end to end. The shared run sequence is covered by the
vesselstat suite; these cases are about the expiry reply and its report."""

import json

import pytest

from conftest import run
from expect import expiry, failed_after_status_line, full_run, printed
from standin import Reply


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

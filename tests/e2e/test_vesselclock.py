"""vesselclock end to end. The shared run sequence is covered by the
vesselstat suite; these cases are about the expiry reply and its report."""

import json

import pytest

from conftest import CLEAR, run
from standin import Reply

STATUS_LINE = CLEAR + b"Status code:  200\n"

# (what, body, expiry text or None when the run must fail, fatal message)
CASES = [
    ("sample", {"action": "renew", "completed": "no", "expireDate": "e1"}, "e1", None),
    ("expireDate missing", {"action": "none"}, "", None),
    ("expireDate null", {"expireDate": None}, "", None),
    ("expireDate as a number", {"expireDate": 1767225599}, None,
     "cannot bind number to expireDate: expected a text"),
    ("completed as a flag", {"completed": True, "expireDate": "e1"}, None,
     "cannot bind bool to completed: expected a text"),
    ("action as an object", {"action": {"kind": "renew"}, "expireDate": "e1"}, None,
     "cannot bind object to action: expected a text"),
    ("key in other letter case", {"EXPIREDATE": "soon"}, "soon", None),
    ("a sentence", {"expireDate": "in 3 days, at midnight"}, "in 3 days, at midnight", None),
    ("an empty string", {"expireDate": ""}, "", None),
    ("non-ASCII text", {"expireDate": "31. Dezember 2026 \u2013 23:59"},
     "31. Dezember 2026 \u2013 23:59", None),
]


@pytest.mark.parametrize("what,body,expiry,message", CASES, ids=[c[0] for c in CASES])
def test_expiry_report(stand_in, tmp_path, what, body, expiry, message):
    stand_in.handler = lambda request: Reply(body=json.dumps(body).encode())
    result = run("vesselclock", stand_in, tmp_path)
    if expiry is None:
        assert result.stdout == STATUS_LINE
        assert result.fatal == message
        assert result.status == 1
    else:
        expected = b"\nContainer expire time:  " + expiry.encode() + b"\n\n"
        assert result.stdout == STATUS_LINE + expected
        assert result.stderr == b""
        assert result.status == 0
    [request] = stand_in.requests
    assert (request.method, request.path) == ("GET", "/time")

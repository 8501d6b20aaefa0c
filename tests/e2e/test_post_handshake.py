"""TLS 1.3 messages a server sends after the handshake, on a connection the
program goes on using for a redirect: new session tickets and a KeyUpdate.
They are no handshake: the run goes on as if they had not come."""

import time

import pytest

from conftest import PROTOCOLS, on_reuse, redirect_chain, run
from expect import SAMPLE_JSON, SAMPLE_REPORT, SERVICE, full_run, printed
from standin import PostHandshake, Reply

MESSAGES = [pytest.param("tickets", id="late-session-tickets"),
            pytest.param("key_update", id="key-update-requested")]


@pytest.mark.parametrize("alpn", PROTOCOLS)
@pytest.mark.parametrize("message", MESSAGES)
def test_post_handshake_message_on_a_reused_connection(stand_in, tmp_path, alpn, message):
    stand_in.alpn = alpn
    stand_in.handler = on_reuse(PostHandshake(message), redirect_chain(1, Reply(body=SAMPLE_JSON)))
    printed(run("vesselstat", stand_in, tmp_path), full_run(SAMPLE_REPORT))
    # The redirect came on the first request's connection, and got the message.
    assert [(r.path, r.earlier) for r in stand_in.requests] == [("/info", 0), ("/r1", 1)]
    assert stand_in.requests[1].answer.fault(PostHandshake.stage) == PostHandshake(message)


@pytest.mark.slow
def test_slow_reply_after_a_post_handshake_message_is_no_handshake_timeout(stand_in, tmp_path):
    # The tickets come right after the redirect; the redirect's target then
    # answers after 11 s on the same connection: past the handshake limit,
    # within every other limit.
    def handler(request):
        if request.path == "/info":
            return Reply(status=302, headers=[("Location", "/slow")])
        time.sleep(11)
        return Reply(body=SAMPLE_JSON)

    stand_in.handler = on_reuse(PostHandshake("tickets"), handler)
    printed(run("vesselstat", stand_in, tmp_path), full_run(SAMPLE_REPORT))
    assert [(r.path, r.earlier) for r in stand_in.requests] == [("/info", 0), ("/slow", 1)]

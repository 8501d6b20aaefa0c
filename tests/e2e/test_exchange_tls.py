"""The exchange's TLS: 1.2 or later, the host named in subjectAltName, for
the service and for an https proxy alike; the trusted roots (the system's
store, or SSL_CERT_FILE / SSL_CERT_DIR in its place); a handshake cut
short; and TLS 1.3 messages after the handshake, which are no handshake."""

import os
import shutil
import ssl
import subprocess

import pytest

import netns_holder
from conftest import PROTOCOLS, SAMPLE_REPLY, answer, on_reuse, redirect_chain, run, stat
from expect import (SAMPLE_JSON, SAMPLE_REPORT, SERVICE, failed_before_status_line, failed_in_tls,
                    failed_in_library_words_before_status_line, failed_on_certificate, full_run,
                    printed)
from standin import PostHandshake, Reply


PROXIES = [pytest.param("proxy_url", id="http-proxy"),
           pytest.param("https_proxy_url", id="https-proxy")]


@pytest.mark.parametrize("proxy", PROXIES)
@pytest.mark.parametrize(
    "setting,value,cause",
    [
        pytest.param("tls_version", ssl.TLSVersion.TLSv1, "protocol version", id="tls-1.0-only"),
        pytest.param("tls_version", ssl.TLSVersion.TLSv1_1, "protocol version",
                     id="tls-1.1-only"),
        pytest.param("cn_only", True, "SSL certificate problem: hostname mismatch",
                     id="host-named-in-cn-only"),
    ],
)
def test_weak_service_tls_is_refused_before_the_request(stand_in, tmp_path, proxy, setting,
                                                        value, cause):
    setattr(stand_in, setting, value)
    answer(stand_in, SAMPLE_REPLY)
    result = stat(stand_in, tmp_path, env={"HTTPS_PROXY": getattr(stand_in, proxy)})
    assert cause in failed_before_status_line(result)
    assert stand_in.requests == []


def test_server_closes_mid_handshake(stand_in, tmp_path):
    stand_in.handshake_fault = "hang-up"
    failed_in_tls(stat(stand_in, tmp_path))
    assert stand_in.tunnels == [SERVICE] and stand_in.requests == []


def test_certificate_directory_is_honoured(stand_in, tmp_path):
    certs = tmp_path / "certs"
    certs.mkdir()
    shutil.copy(stand_in.ca_file, certs / "standin.pem")
    subprocess.run(["openssl", "rehash", str(certs)], check=True)
    answer(stand_in, Reply(body=b"{}"))
    result = stat(stand_in, tmp_path, env={"SSL_CERT_FILE": "", "SSL_CERT_DIR": str(certs)})
    assert result.status == 0


SYSTEM_CERTS = "/etc/ssl/certs"


def system_store(tmp_path, ca_file, in_directory, in_bundle):
    """A copy of the system store with the CA added where asked."""
    certs = tmp_path / "certs"
    shutil.copytree(SYSTEM_CERTS, certs, symlinks=True)
    if in_directory:
        shutil.copy(ca_file, certs / "vessel-standin.pem")
        subprocess.run(["openssl", "rehash", str(certs)], check=True, capture_output=True)
    if in_bundle:
        with open(certs / "ca-certificates.crt", "ab") as bundle:
            bundle.write(open(ca_file, "rb").read())
    return certs


def in_namespace(certs):
    return netns_holder.private_mount_command(certs, SYSTEM_CERTS)


@pytest.fixture
def private_mounts():
    """Skips a case where private namespaces cannot be made."""
    reason = netns_holder.unavailable()
    if reason:
        pytest.skip(f"no private copy of the system certificates: {reason}")


def test_root_found_in_the_system_directory(stand_in, tmp_path, private_mounts):
    certs = system_store(tmp_path, stand_in.ca_file, in_directory=True, in_bundle=False)
    stand_in.handler = lambda request: Reply(body=b"{}")
    work = tmp_path / "work"
    work.mkdir()
    result = run("vesselstat", stand_in, work, env={"SSL_CERT_FILE": ""},
                 wrapper=in_namespace(certs))
    assert result.status == 0


def test_bundle_still_trusted_when_the_directory_is_replaced(stand_in, tmp_path, private_mounts):
    certs = system_store(tmp_path, stand_in.ca_file, in_directory=False, in_bundle=True)
    (tmp_path / "empty").mkdir()
    stand_in.handler = lambda request: Reply(body=b"{}")
    work = tmp_path / "work"
    work.mkdir()
    result = run("vesselstat", stand_in, work,
                 env={"SSL_CERT_FILE": "", "SSL_CERT_DIR": str(tmp_path / "empty")},
                 wrapper=in_namespace(certs))
    assert result.status == 0


def test_root_in_neither_place_is_not_trusted(stand_in, tmp_path, private_mounts):
    certs = system_store(tmp_path, stand_in.ca_file, in_directory=False, in_bundle=False)
    work = tmp_path / "work"
    work.mkdir()
    result = run("vesselstat", stand_in, work, env={"SSL_CERT_FILE": ""},
                 wrapper=in_namespace(certs))
    failed_on_certificate(result)
    assert stand_in.requests == []


MESSAGES = [pytest.param("tickets", id="late-session-tickets"),
            pytest.param("key_update", id="key-update-requested")]


@pytest.mark.parametrize("alpn", PROTOCOLS)
@pytest.mark.parametrize("message", MESSAGES)
def test_post_handshake_message_on_a_reused_connection(stand_in, tmp_path, alpn, message):
    stand_in.alpn = alpn
    stand_in.handler = on_reuse(PostHandshake(message), redirect_chain(1, Reply(body=SAMPLE_JSON)))
    printed(stat(stand_in, tmp_path), full_run(SAMPLE_REPORT))
    # The redirect came on the first request's connection, and got the message.
    assert [(r.path, r.earlier) for r in stand_in.requests] == [("/info", 0), ("/r1", 1)]
    assert stand_in.requests[1].answer.fault(PostHandshake.stage) == PostHandshake(message)


# The portable build searches the distributions' places for the trusted
# roots; the ordinary one trusts libcurl's built-in places, Debian's.
DISTRIBUTION_ROOTS = os.environ.get("VESSEL_DISTRIBUTION_ROOTS") == "1"
HASHED = "hashed"  # a layout's directory holding the CA under its hashed name


@pytest.mark.parametrize(
    "layout,debian_way",
    [
        pytest.param({"/etc/ssl/certs/ca-certificates.crt": "ca", "/etc/ssl/certs": HASHED}, True,
                     id="debian"),
        pytest.param({"/etc/ssl/certs/ca-certificates.crt": "ca"}, True, id="debian-bundle-only"),
        pytest.param({"/etc/pki/tls/certs/ca-bundle.crt": "ca",
                      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem": "ca"}, False,
                     id="fedora"),
        pytest.param({"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem": "ca"}, False,
                     id="rhel-extracted-bundle"),
        pytest.param({"/var/lib/ca-certificates/ca-bundle.pem": "ca",
                      "/var/lib/ca-certificates/openssl": HASHED}, False, id="opensuse"),
        pytest.param({"/var/lib/ca-certificates/ca-bundle.pem": "ca"}, False,
                     id="opensuse-bundle-only"),
        pytest.param({"/etc/ssl/cert.pem": "ca"}, False, id="alpine"),
        pytest.param({}, None, id="no-roots"),
    ],
)
def test_roots_laid_out_as_a_distribution_does(stand_in, tmp_path, private_mounts, layout,
                                               debian_way):
    tree = tmp_path / "layout"
    ca_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", stand_in.ca_file],
                             check=True, capture_output=True, text=True).stdout.strip()
    for place, what in layout.items():
        target = tree / place.lstrip("/")
        if what == HASHED:
            target = target / f"{ca_hash}.0"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(stand_in.ca_file, target)
    (tmp_path / "scratch").mkdir()
    stand_in.handler = lambda request: Reply(body=b"{}")
    work = tmp_path / "work"
    work.mkdir()
    result = run("vesselstat", stand_in, work, env={"SSL_CERT_FILE": ""},
                 wrapper=netns_holder.roots_layout_command(tree, tmp_path / "scratch"))
    trusted = debian_way or (DISTRIBUTION_ROOTS and debian_way is not None)
    if trusted:
        assert result.status == 0, result.stderr
        assert [r.path for r in stand_in.requests] == ["/info"]
    else:
        # A bundle that libcurl is told of and cannot read, or no root at
        # all: either way the certificate, in the library's words.
        cause = failed_in_library_words_before_status_line(result)
        assert "certificate" in cause.lower(), cause
        assert stand_in.requests == []

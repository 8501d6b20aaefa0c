"""Trust in the system's own roots, with no SSL_CERT_FILE: the stand-in's CA
is made a system root inside a private mount namespace (root only; skipped
where such a namespace cannot be made, as in a plain chroot)."""

import shutil
import subprocess

import pytest

import netns_holder
from conftest import run
from expect import failed_on_certificate
from standin import Reply

SYSTEM_CERTS = "/etc/ssl/certs"


@pytest.fixture(scope="module", autouse=True)
def private_mounts():
    """Skips the module where private namespaces cannot be made."""
    reason = netns_holder.unavailable()
    if reason:
        pytest.skip(f"no private copy of the system certificates: {reason}")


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
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            f'mount --bind "$0" {SYSTEM_CERTS} && exec "$@"', str(certs)]


def test_root_found_in_the_system_directory(stand_in, tmp_path):
    certs = system_store(tmp_path, stand_in.ca_file, in_directory=True, in_bundle=False)
    stand_in.handler = lambda request: Reply(body=b"{}")
    work = tmp_path / "work"
    work.mkdir()
    result = run("vesselstat", stand_in, work, env={"SSL_CERT_FILE": ""},
                 wrapper=in_namespace(certs))
    assert result.status == 0


def test_bundle_still_trusted_when_the_directory_is_replaced(stand_in, tmp_path):
    certs = system_store(tmp_path, stand_in.ca_file, in_directory=False, in_bundle=True)
    (tmp_path / "empty").mkdir()
    stand_in.handler = lambda request: Reply(body=b"{}")
    work = tmp_path / "work"
    work.mkdir()
    result = run("vesselstat", stand_in, work,
                 env={"SSL_CERT_FILE": "", "SSL_CERT_DIR": str(tmp_path / "empty")},
                 wrapper=in_namespace(certs))
    assert result.status == 0


def test_root_in_neither_place_is_not_trusted(stand_in, tmp_path):
    certs = system_store(tmp_path, stand_in.ca_file, in_directory=False, in_bundle=False)
    work = tmp_path / "work"
    work.mkdir()
    result = run("vesselstat", stand_in, work, env={"SSL_CERT_FILE": ""},
                 wrapper=in_namespace(certs))
    failed_on_certificate(result)
    assert stand_in.requests == []

"""A libcurl that does its TLS with another library than OpenSSL is refused:
the configure stops with one line, and a program that loads such a libcurl
all the same never gets to send anything: the run ends with one line that
says what the program needs, before any connection is made.

The run cases load Debian's own GnuTLS libcurl (libcurl-gnutls.so.4, from
libcurl3-gnutls on Debian 12 and libcurl3t64-gnutls since, which git
depends on) in place of libcurl.so.4. Its symbols
carry the version CURL_GNUTLS_3 where Debian's OpenSSL libcurl has
CURL_OPENSSL_4, so the loader would refuse it outright; a copy of the
program whose version need names CURL_GNUTLS_3 instead (the only bytes that
differ) is what runs."""

import re
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

from conftest import program, run
from expect import CLEAR, INFO_URL, TIME_URL

SOURCE = Path(__file__).resolve().parents[2]
SHT_GNU_VERNEED = 0x6FFFFFFE
OPENSSL_VERSION, GNUTLS_VERSION = b"CURL_OPENSSL_4", b"CURL_GNUTLS_3"


def elf_hash(name: bytes) -> int:
    """The System V ELF hash, which a version need stores beside its name."""
    value = 0
    for byte in name:
        value = ((value << 4) + byte) & 0xFFFFFFFF
        high = value & 0xF0000000
        if high:
            value ^= high >> 24
        value &= ~high & 0xFFFFFFFF
    return value


class Elf:
    """Just enough of an ELF file to read its machine and rewrite the names
    in its version needs."""

    def __init__(self, data: bytearray):
        assert data[:4] == b"\x7fELF", "not an ELF file"
        self.data = data
        self.wide = data[4] == 2
        self.order = "<" if data[5] == 1 else ">"
        self.machine = self.unpack("H", 18)

    def unpack(self, fields: str, offset: int):
        values = struct.unpack_from(self.order + fields, self.data, offset)
        return values if len(values) > 1 else values[0]

    def sections(self):
        """(type, offset, link) of each section."""
        if self.wide:
            shoff, = struct.unpack_from(self.order + "Q", self.data, 0x28)
            entsize, count = self.unpack("HH", 0x3A)
            layout, fields = "IIQQQQII", (1, 4, 6)
        else:
            shoff, = struct.unpack_from(self.order + "I", self.data, 0x20)
            entsize, count = self.unpack("HH", 0x2E)
            layout, fields = "IIIIIIII", (1, 4, 6)
        for index in range(count):
            header = self.unpack(layout, shoff + index * entsize)
            yield tuple(header[f] for f in fields)

    def rename_version_need(self, library: bytes, old: bytes, new: bytes) -> int:
        """Names `new` where the needs on `library` name `old`; gives how
        many it changed. `new` must not be longer than `old`."""
        assert len(new) <= len(old)
        sections = list(self.sections())
        changed = 0
        for kind, offset, link in sections:
            if kind != SHT_GNU_VERNEED:
                continue
            strings = sections[link][1]
            need = offset
            while True:
                _, count, file_name, aux, next_need = self.unpack("HHIII", need)
                if self.string(strings + file_name) == library:
                    entry = need + aux
                    for _ in range(count):
                        _, _, _, name, next_aux = self.unpack("IHHII", entry)
                        if self.string(strings + name) == old:
                            at = strings + name
                            self.data[at:at + len(old) + 1] = new.ljust(len(old) + 1, b"\0")
                            struct.pack_into(self.order + "I", self.data, entry, elf_hash(new))
                            changed += 1
                        entry += next_aux
                if not next_need:
                    break
                need += next_need
        return changed

    def string(self, offset: int) -> bytes:
        return bytes(self.data[offset:self.data.index(b"\0", offset)])


def debian_gnutls_libcurl(machine: int) -> Path:
    """Debian's GnuTLS libcurl built for `machine`, or a skip."""
    for candidate in sorted(Path("/usr/lib").glob("*/libcurl-gnutls.so.4")):
        if Elf(bytearray(candidate.read_bytes()[:64])).machine == machine:
            return candidate.resolve()
    pytest.skip("Debian's GnuTLS libcurl (libcurl3-gnutls, or libcurl3t64-gnutls after "
                "Debian 12) is not installed for the programs' architecture")


@pytest.mark.parametrize("name", ["vesselstat", "vesselclock"])
def test_libcurl_on_gnutls_ends_the_run_before_anything_is_sent(stand_in, tmp_path, name):
    data = bytearray(Path(program(name)).read_bytes())
    if data[:2] == b"#!":
        pytest.skip("the suite runs the program through a script (a cross build's emulator); "
                    "this case rewrites the program's own ELF file")
    if b"\0libcurl.so.4\0" not in data:
        pytest.skip("the program has libcurl inside (the portable build): it loads none "
                    "that another could replace")
    original = Elf(data)
    gnutls = debian_gnutls_libcurl(original.machine)
    assert original.rename_version_need(b"libcurl.so.4", OPENSSL_VERSION, GNUTLS_VERSION) == 1
    copy = tmp_path / "bin" / name
    copy.parent.mkdir()
    copy.write_bytes(original.data)
    shutil.copymode(program(name), copy)
    libraries = tmp_path / "lib"
    libraries.mkdir()
    (libraries / "libcurl.so.4").symlink_to(gnutls)
    work = tmp_path / "work"
    work.mkdir()

    result = run(str(copy), stand_in, work, env={"LD_LIBRARY_PATH": str(libraries)})

    url = INFO_URL if name == "vesselstat" else TIME_URL
    assert result.status == 1
    assert result.stdout == CLEAR
    assert re.fullmatch(
        rf'Get "{re.escape(url)}": libcurl\'s TLS library is GnuTLS/\d+\.\d+\.\d+, '
        r"and the program needs libcurl built on OpenSSL 3", result.fatal), result.fatal
    assert stand_in.connect_requests == [] and stand_in.requests == []


def test_configure_refuses_a_libcurl_on_gnutls(tmp_path):
    # The same library, as the build would find it with libcurl4-gnutls-dev
    # installed (whose headers are those of the OpenSSL flavour).
    gnutls = debian_gnutls_libcurl(Elf(bytearray(Path("/usr/bin/cmake").read_bytes()[:64])).machine)
    configure = subprocess.run(
        ["cmake", "-S", str(SOURCE), "-B", str(tmp_path / "build"), "-G", "Ninja",
         "-DVESSEL_BUILD_TESTS=OFF", f"-DCURL_LIBRARY={gnutls}"],
        capture_output=True, text=True, timeout=300)
    assert configure.returncode != 0
    refusal = [line for line in configure.stderr.splitlines() if "vessel:" in line]
    assert len(refusal) == 1, configure.stderr
    assert re.fullmatch(
        rf" +vessel: libcurl \({re.escape(str(gnutls))}\) is built on GnuTLS/\d+\.\d+\.\d+; "
        r"the programs need libcurl built on OpenSSL 3: install libcurl4-openssl-dev",
        refusal[0]), refusal[0]
    assert not (tmp_path / "build" / "build.ninja").exists()

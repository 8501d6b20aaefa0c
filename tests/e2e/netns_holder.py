"""A private little network for the direct path: no proxy, the service's
host names resolving to 127.0.0.1 and the stand-in listening on port 443.

One holder process runs in its own network and mount namespaces (made by
`unshare`). Inside, it brings the loopback interface up, opens the listening
sockets, mounts a hosts file over /etc/hosts (in its namespace only), hands
the listening sockets to the test process over a Unix socket pair and then
waits for the test process to go away.

In a chroot (a build chroot, a test bed, a fresh root), `/` is often no
mount point, so its propagation cannot be made private, and /etc/hosts may
not exist. There the holder first makes itself a root that is a private
mount point (`own_root`): it makes every mount it can see private, stacks a
scratch tmpfs on one of them, binds `/` into it and changes root into that
bind, so that nothing it mounts afterwards can reach another namespace; a
missing /etc/hosts is written into an overlay on /etc whose changes stay in
that tmpfs. Nothing is written to any file system but the tmpfs.

Run as a program, this file is the holder; imported, it is the test side.
Run as `netns_holder.py --bind SOURCE TARGET -- COMMAND...` (inside `unshare
--mount`, as `private_mount_command` gives it), it binds SOURCE over TARGET
in that namespace alone and runs COMMAND there. Run as `netns_holder.py
--roots LAYOUT SCRATCH -- COMMAND...`, it lays the trusted roots out as
another distribution does: in that namespace alone, /etc and /var/lib
become overlays whose changes stay in a tmpfs on SCRATCH, every place in
ROOTS_PLACES is emptied or taken away, and the tree LAYOUT is copied onto /.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
from typing import Optional

SERVICE_PORT = 443
PROXY_PORT = 3128  # a CONNECT proxy inside the namespace, for the cases that want one
SOCKS_PORT = 1080  # a SOCKS proxy inside the namespace, likewise
HOST_NAMES = ("api.morvane.com", "elsewhere.test")
READY = b"ready"

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
MNT_DETACH = 2


def _mount(source, target, kind=None, flags=0, data=None):
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    encode = lambda text: text.encode() if text is not None else None  # noqa: E731
    if libc.mount(encode(source), encode(target), encode(kind), flags, encode(data)) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"mount {source or kind} on {target}: {os.strerror(error)}")


def mount_points() -> list:
    """The mount points this process sees, as its root shows them."""
    with open("/proc/self/mountinfo") as table:
        # Field 5 is the mount point, with blanks and such escaped in octal.
        return [line.split()[4].encode().decode("unicode_escape") for line in table]


def root_is_a_mount_point() -> bool:
    return "/" in mount_points()


def scratch_base() -> Optional[str]:
    """A mount point this process sees, other than `/`, on which the scratch
    tmpfs can be stacked for a while (None when there is none)."""
    seen = [point for point in mount_points() if point != "/" and os.path.isdir(point)]
    for point in ("/dev/shm", "/run", "/tmp", "/mnt", "/dev"):
        if point in seen:
            return point
    return seen[0] if seen else None


def namespaces(*kinds) -> list:
    """unshare's options for new namespaces of `kinds` ("net", "mount"):
    private propagation where `/` is a mount point; elsewhere unchanged,
    and own_root() makes it private."""
    propagation = "private" if root_is_a_mount_point() else "unchanged"
    return [f"--{kind}" for kind in kinds] + ["--propagation", propagation]


# The holder, inside the namespaces.

def _loopback_up():
    """Sets IFF_UP on lo: a new network namespace starts with it down."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        request = struct.pack("16sH22x", b"lo", 0)
        (flags,) = struct.unpack_from("H", fcntl.ioctl(sock, SIOCGIFFLAGS, request), 16)
        fcntl.ioctl(sock, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flags | IFF_UP))


def _listener(port: int) -> socket.socket:
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(64)
    return sock


def _own_namespace(kind: str) -> bool:
    """True when this process is in another `kind` namespace than its parent."""
    mine = os.readlink(f"/proc/self/ns/{kind}")
    return mine != os.readlink(f"/proc/{os.getppid()}/ns/{kind}")


def _mount_hosts(names):
    """Mounts a hosts file naming `names` as 127.0.0.1 over /etc/hosts."""
    # Never over the machine's own /etc/hosts.
    if not (_own_namespace("mnt") and _own_namespace("net")):
        raise RuntimeError("not in private network and mount namespaces")
    text = "127.0.0.1 localhost\n" + "".join(f"127.0.0.1 {name}\n" for name in names)
    descriptor, hosts = tempfile.mkstemp(prefix="vessel-hosts-")
    try:
        with os.fdopen(descriptor, "w") as out:
            out.write(text)
        os.chmod(hosts, 0o644)
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        if libc.mount(hosts.encode(), b"/etc/hosts", None, MS_BIND, None) != 0:
            error = ctypes.get_errno()
            raise OSError(error, f"mounting a hosts file over /etc/hosts: {os.strerror(error)}")
    finally:
        # The mount keeps the file; its name is no longer needed.
        os.unlink(hosts)


def own_root():
    """Where `/` is no mount point: makes this process's root a private
    mount point of this mount namespace, keeping its working directory
    (see the top of this file)."""
    if root_is_a_mount_point():
        return
    if not _own_namespace("mnt"):
        raise RuntimeError("not in a private mount namespace")
    cwd = os.getcwd()
    # Nothing mounted below these reaches another namespace from now on.
    for point in mount_points():
        _mount(None, point, flags=MS_PRIVATE)
    base = scratch_base()
    if base is None:
        raise RuntimeError("no mount point on this root to stack the scratch tmpfs on")
    _mount("tmpfs", base, "tmpfs", data="mode=0700")
    _mount(None, base, flags=MS_PRIVATE)
    root = os.path.join(base, "root")
    os.mkdir(root)
    _mount("/", root, flags=MS_BIND | MS_REC)
    _mount(None, root, flags=MS_REC | MS_PRIVATE)
    # The bind holds a copy of the scratch tmpfs too, over the mount it
    # hides: taken off, that mount shows again.
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    if libc.umount2(os.path.join(root, base.lstrip("/")).encode(), MNT_DETACH) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"unmounting the scratch tmpfs's copy: {os.strerror(error)}")
    if not os.path.lexists("/etc/hosts"):
        upper, work = os.path.join(base, "upper"), os.path.join(base, "work")
        os.mkdir(upper)
        os.mkdir(work)
        _mount("overlay", os.path.join(root, "etc"), "overlay",
               data=f"lowerdir=/etc,upperdir={upper},workdir={work}")
        with open(os.path.join(root, "etc/hosts"), "w") as hosts:
            hosts.write("127.0.0.1 localhost\n")
        os.chmod(os.path.join(root, "etc/hosts"), 0o644)
    os.chroot(root)
    os.chdir(cwd)


def hold(channel: socket.socket, names) -> int:
    own_root()
    _loopback_up()
    service = _listener(SERVICE_PORT)
    listeners = [service, _listener(PROXY_PORT), _listener(SOCKS_PORT)]
    _mount_hosts(names)
    socket.send_fds(channel, [READY], [listener.fileno() for listener in listeners])
    for listener in listeners:
        listener.close()
    # The other end closes when the test process ends, however it ends.
    while channel.recv(64):
        pass
    return 0


# The test side.

def unavailable() -> Optional[str]:
    """Why the namespaces cannot be made here, or None when they can."""
    if os.geteuid() != 0:
        return "the direct path needs root, for private network and mount namespaces"
    for tool in ("unshare", "nsenter"):
        if not shutil.which(tool):
            return f"the direct path needs {tool} (util-linux), which is not installed"
    if not root_is_a_mount_point() and scratch_base() is None:
        return "/ is no mount point here, and no other mount to make a private root on"
    try:
        probe = subprocess.run(["unshare", *namespaces("net", "mount"), "true"],
                               stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=30)
    except subprocess.TimeoutExpired:
        return "unshare of private network and mount namespaces did not finish in 30 s"
    if probe.returncode != 0:
        error = probe.stderr.decode("utf-8", "replace").strip() or f"status {probe.returncode}"
        return f"cannot make private network and mount namespaces: {error}"
    return None


class World:
    """The running holder and the listening sockets it made: the service's,
    the CONNECT proxy's and the SOCKS proxy's."""

    def __init__(self, names=HOST_NAMES):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        self._channel = ours
        try:
            self._holder = subprocess.Popen(
                ["unshare", *namespaces("net", "mount"), sys.executable, os.path.abspath(__file__),
                 str(theirs.fileno()), *names],
                pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        finally:
            theirs.close()
        ours.settimeout(30)
        try:
            message, fds, _, _ = socket.recv_fds(ours, 64, 3)
        except OSError as error:
            message, fds = b"", []
            reason = str(error)
        else:
            reason = "it ended before handing over its sockets"
        if message != READY or len(fds) != 3:
            for fd in fds:
                os.close(fd)
            ours.close()
            try:
                _, stderr = self._holder.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                self._holder.kill()
                _, stderr = self._holder.communicate()
            stderr = stderr.decode("utf-8", "replace").strip()
            raise RuntimeError(f"the namespace holder failed ({reason}): {stderr}")
        ours.settimeout(None)
        self.service_listener = socket.socket(fileno=fds[0])
        self.proxy_listener = socket.socket(fileno=fds[1])
        self.socks_listener = socket.socket(fileno=fds[2])
        self.pid = self._holder.pid
        self.proxy_url = f"http://127.0.0.1:{PROXY_PORT}"
        self.socks_port = SOCKS_PORT

    def enter(self, workdir) -> list:
        """The command prefix that runs a program inside the namespaces, in workdir.
        Entering a mount namespace resets the root directory to the
        namespace's own, so --root takes the holder's: in a chroot, that is
        the chroot, where the program and workdir are."""
        return ["nsenter", f"--target={self.pid}", "--net", "--mount", "--root",
                f"--wd={workdir}", "--"]

    def stop(self):
        for listener in (getattr(self, "service_listener", None),
                         getattr(self, "proxy_listener", None),
                         getattr(self, "socks_listener", None)):
            if listener is not None:
                try:
                    listener.shutdown(socket.SHUT_RDWR)  # wakes the thread blocked in accept
                except OSError:
                    pass
                listener.close()
        self._channel.close()
        try:
            self._holder.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._holder.kill()
            self._holder.wait()
        self._holder.stderr.close()


def private_mount_command(source, target) -> list:
    """The command prefix that runs a program in a mount namespace of its
    own, where `source` is bound over `target`."""
    return ["unshare", *namespaces("mount"), sys.executable, os.path.abspath(__file__),
            "--bind", str(source), str(target), "--"]


# Where the distributions keep their trusted roots: a layout starts with none
# of them.
ROOTS_PLACES = ("/etc/ssl/certs", "/etc/ssl/cert.pem", "/etc/ssl/ca-bundle.pem", "/etc/pki",
                "/var/lib/ca-certificates")


def roots_layout_command(layout, scratch) -> list:
    """The command prefix that runs a program in a mount namespace of its
    own, where the trusted roots are those of the tree `layout` alone."""
    return ["unshare", *namespaces("mount"), sys.executable, os.path.abspath(__file__),
            "--roots", str(layout), str(scratch), "--"]


def _lay_out_and_run(layout, scratch, command) -> None:
    own_root()
    _mount("tmpfs", scratch, "tmpfs", data="mode=0700")
    for top in ("/etc", "/var/lib"):
        upper, work = (os.path.join(scratch, top.strip("/").replace("/", "-") + suffix)
                       for suffix in ("-upper", "-work"))
        os.mkdir(upper)
        os.mkdir(work)
        _mount("overlay", top, "overlay", data=f"lowerdir={top},upperdir={upper},workdir={work}")
    # A directory is hidden under an empty tmpfs rather than removed: in a
    # user namespace (a build chroot's), the overlay cannot remove a
    # directory of its lower layer.
    for place in ROOTS_PLACES:
        if os.path.isdir(place) and not os.path.islink(place):
            _mount("tmpfs", place, "tmpfs", data="mode=0755")
        elif os.path.lexists(place):
            os.unlink(place)
    # File by file: only what the overlays hold changes.
    for folder, _, names in os.walk(layout):
        for name in names:
            target = os.path.join("/", os.path.relpath(os.path.join(folder, name), layout))
            if not target.startswith(("/etc/", "/var/lib/")):
                raise RuntimeError(f"{target} is outside the overlays")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(os.path.join(folder, name), target)
    os.execvp(command[0], command)


def _bind_and_run(source, target, command) -> None:
    own_root()
    _mount(source, target, flags=MS_BIND)
    os.execvp(command[0], command)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--bind"] and sys.argv[4:5] == ["--"] and len(sys.argv) > 5:
        _bind_and_run(sys.argv[2], sys.argv[3], sys.argv[5:])
    if sys.argv[1:2] == ["--roots"] and sys.argv[4:5] == ["--"] and len(sys.argv) > 5:
        _lay_out_and_run(sys.argv[2], sys.argv[3], sys.argv[5:])
    try:
        sys.exit(hold(socket.socket(fileno=int(sys.argv[1])), sys.argv[2:]))
    except Exception as error:  # reported to the test process through stderr
        print(f"{type(error).__name__}: {error}", file=sys.stderr)
        sys.exit(1)

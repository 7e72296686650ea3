"""Runs the built zsift for end-to-end tests.

Two ways: in a pseudo-terminal of its own (the program's controlling
terminal), read through the pyte terminal emulator, with standard input and
output on the terminal or redirected; or with no terminal at all, as in CI.
The binary comes from the ZSIFT_BINARY environment variable.
"""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import time

import pyte

BINARY = os.environ.get("ZSIFT_BINARY", "")


class AnsweringScreen(pyte.Screen):
    """A pyte screen that answers the cursor position query as a real
    terminal does, by writing the report back to the program."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.master = None
        self.position_queries = 0

    def report_device_status(self, mode, *args, **kwargs):
        if mode == 6:
            self.position_queries += 1
        super().report_device_status(mode, *args, **kwargs)

    def write_process_input(self, data):
        if self.master is not None:
            os.write(self.master, data.encode())


def environment_for(env):
    """The environment of a run: this process's, without COLUMNS (which
    sets the width of redirected output), then `env`, where a value of None
    unsets the variable."""
    environment = dict(os.environ)
    environment.pop("COLUMNS", None)
    environment.update(env or {})
    return {name: value for name, value in environment.items() if value is not None}


class TerminalRun:
    """zsift running on a fresh 80x25 (or other) pseudo-terminal, which
    takes ANSI sequences (TERM=xterm) unless `env` says otherwise."""

    def __init__(self, args, env=None, columns=80, lines=25, stdout_path=None,
                 stdin_path=None, before=b""):
        self.screen = AnsweringScreen(columns, lines)
        self.stream = pyte.ByteStream(self.screen)
        # What the terminal showed before the program started.
        self.stream.feed(before)
        self.raw = b""
        environment = environment_for(dict({"TERM": "xterm"}, **(env or {})))
        pid, master = pty.fork()
        if pid == 0:  # the child: session leader on the new terminal
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", lines, columns, 0, 0))
                if stdin_path is not None:
                    fd = os.open(stdin_path, os.O_RDONLY)
                    os.dup2(fd, 0)
                if stdout_path is not None:
                    fd = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                    os.dup2(fd, 1)
                os.execve(BINARY, [BINARY] + list(args), environment)
            finally:
                os._exit(127)
        self.pid = pid
        self.master = master
        self.screen.master = master
        self.modes_before = termios.tcgetattr(master)
        self.status = None

    def pump(self, timeout=0.05):
        """Feeds what the program wrote to the emulator; False at the end."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.raw += data
        self.stream.feed(data)
        return True

    def type(self, data):
        os.write(self.master, data)

    def wait_for(self, text, timeout=10.0):
        """Pumps until `text` is on the screen."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(text in line for line in self.screen.display):
                return True
            if not self.pump():
                break
        return any(text in line for line in self.screen.display)

    def wait_until_raw(self, timeout=10.0):
        """Pumps until the program has put its terminal in raw mode, as it
        does while it waits for a key."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not termios.tcgetattr(self.master)[3] & termios.ICANON:
                return True
            self.pump(0.01)
        return False

    def finish(self, timeout=20.0):
        """Waits for the program to end, reading all it writes. Answers the
        exit code."""
        end = time.monotonic() + timeout
        while self.status is None and time.monotonic() < end:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = status
                break
            self.pump()
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            raise AssertionError("zsift did not end; the screen shows:\n" + self.text())
        self.modes_after = termios.tcgetattr(self.master)
        while self.pump(0.05):
            pass
        os.close(self.master)
        return os.waitstatus_to_exitcode(self.status)

    def lines(self):
        return [line.rstrip() for line in self.screen.display]

    def text(self):
        return "\n".join(self.lines())

    def terminal_restored(self):
        """The terminal's modes, colours and cursor as the program found
        them."""
        cursor = self.screen.cursor
        return (self.modes_after == self.modes_before and not cursor.hidden
                and cursor.attrs.fg == "default" and cursor.attrs.bg == "default")


def shell_status(code):
    """An exit code as subprocess and TerminalRun.finish give it (-N for a
    run that signal N ended) in the form a shell shows it: 128 + N."""
    return 128 - code if code < 0 else code


def run_without_terminal(args, env=None, stdin=subprocess.DEVNULL, close_stdin=False, cwd=None):
    """zsift with no controlling terminal (a session of its own), standard
    output captured: what CI sees. With close_stdin, descriptor 0 is closed;
    with cwd, it runs in that directory."""
    environment = environment_for(env)
    return subprocess.run([BINARY] + list(args), stdin=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=environment, start_new_session=True, cwd=cwd,
                          preexec_fn=(lambda: os.close(0)) if close_stdin else None,
                          timeout=60, check=False)


# ---- Directories, drives and archives for the runs that do the whole job.

import contextlib
import io
import zipfile

import pytest

# The seven banner lines, as the screen shows them and as redirected bytes.
BANNER_LINES = [
    "",
    " ZSIFT",
    " Delete or move ZIP files based on existance of a FILE_ID.DIZ inside them.",
    " Version 2.0 by the zsift project",
    "",
    " Report problems and wishes on the zsift project's issue tracker.",
    "",
]
BANNER_BYTES = "".join(line + "\r\n" for line in BANNER_LINES).encode()


# W, the width of the printed lines, with no terminal and no COLUMNS: a
# message never wraps in a log.
WIDEST_LINE = 32767


def printed(*lines_of_items, width=WIDEST_LINE):
    """Lines printed item by item with the console's fit check: an item
    that does not fit in the rest of the line starts a new one. Items are
    texts or bytes, and so is the answer."""
    first = next((item for items in lines_of_items for item in items), "")
    out = first[:0]
    line_end = "\r\n" if isinstance(first, str) else b"\r\n"
    col = 1
    for items in lines_of_items:
        for item in items:
            if col > 1 and len(item) > width - (col - 1):
                out, col = out + line_end, 1
            out, col = out + item, col + len(item)
        out, col = out + line_end, 1
    return out


def after_banner(lines):
    """The redirected bytes of a run that prints the banner, then `lines`."""
    return BANNER_BYTES + "".join(line + "\r\n" for line in lines).encode()


def drives(**mapping):
    """The environment for a run: each keyword X=DIR maps drive X: to DIR;
    times in UTC."""
    env = {"TZ": "UTC"}
    for letter, directory in mapping.items():
        env["ZSIFT_DRIVE_" + letter.upper()] = str(directory)
    return env


@contextlib.contextmanager
def tmpfs(path, size="4m", inodes=None):
    """A tmpfs of its own mounted at `path` (made if missing) for the block,
    with room for `inodes` files and directories (its root included) when
    given; skips the test where the machine refuses the mount (not root)."""
    os.makedirs(path, exist_ok=True)
    options = "size=" + size + ("" if inodes is None else ",nr_inodes=%d" % inodes)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(path)],
                            capture_output=True, check=False)
    if result.returncode != 0:
        pytest.skip("cannot mount a tmpfs at %s (needs root): %s"
                    % (path, result.stderr.decode().strip()))
    try:
        yield path
    finally:
        subprocess.run(["umount", "-l", str(path)], capture_output=True, check=False)


@contextlib.contextmanager
def tmpfs_if_possible(path, size="4m"):
    """As tmpfs, but where the mount is refused the block runs on the
    directory as it is; answers whether the tmpfs is there."""
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", str(path)],
                            capture_output=True, check=False)
    try:
        yield result.returncode == 0
    finally:
        if result.returncode == 0:
            subprocess.run(["umount", "-l", str(path)], capture_output=True, check=False)


@contextlib.contextmanager
def read_only_bind(path):
    """`path` bind-mounted onto itself and remounted read-only for the block;
    skips the test where the machine refuses it (not root)."""
    result = subprocess.run(["mount", "--bind", str(path), str(path)], capture_output=True,
                            check=False)
    if result.returncode != 0:
        pytest.skip("cannot bind-mount %s (needs root): %s"
                    % (path, result.stderr.decode().strip()))
    try:
        result = subprocess.run(["mount", "-o", "remount,bind,ro", str(path)],
                                capture_output=True, check=False)
        if result.returncode != 0:
            pytest.skip("cannot remount %s read-only: %s"
                        % (path, result.stderr.decode().strip()))
        yield path
    finally:
        subprocess.run(["umount", "-l", str(path)], capture_output=True, check=False)


def zip_with(path, members, mtime=None):
    """A ZIP archive written by Python's zipfile: `members` maps stored names
    to their bytes, in order. The archive's time of last change is `mtime`
    when given."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path


def stored_zip_bytes(members):
    """The bytes of a stored ZIP archive written by Python's zipfile with
    fixed dates, so that they are the same in every run: `members` are
    (name, bytes) pairs, in order."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        for name, data in members:
            archive.writestr(zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0)), data)
    return buffer.getvalue()


def make_in_listing_order(directory, files):
    """Creates `files` (a list of (name, bytes, mtime)) in `directory` so that
    the host lists them in that order where it can: in creation order, or in
    the reverse order as a tmpfs of some kernels does. Answers the names in
    the order in which the directory lists them now, which is the order the
    program sees them in."""
    wanted = [name for name, _, _ in files]
    os.makedirs(directory, exist_ok=True)
    for attempt in (files, list(reversed(files))):
        for name, _, _ in attempt:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(os.path.join(directory, name))
        for name, data, mtime in attempt:
            target = os.path.join(directory, name)
            with open(target, "wb") as out:
                out.write(data)
            if mtime is not None:
                os.utime(target, (mtime, mtime))
        listed = [name for name in os.listdir(directory) if name in wanted]
        if listed == wanted:
            return listed
    return listed


def snapshot(directory):
    """Every file under `directory`: its path relative to it, its bytes, its
    time of last change (ns) and its mode bits."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            full = os.path.join(root, name)
            info = os.stat(full)
            with open(full, "rb") as source:
                found[os.path.relpath(full, directory)] = (source.read(), info.st_mtime_ns,
                                                           info.st_mode & 0o7777)
    return found


def run_redirected(args, env=None, input_bytes=None, tmp_path=None, cwd=None):
    """zsift without a terminal, standard output captured; standard input is
    a file holding `input_bytes` when given (else /dev/null); with cwd, it
    runs in that directory."""
    if input_bytes is None:
        return run_without_terminal(args, env=env, cwd=cwd)
    path = os.path.join(str(tmp_path), "zsift-input")
    with open(path, "wb") as out:
        out.write(input_bytes)
    with open(path, "rb") as source:
        return run_without_terminal(args, env=env, stdin=source, cwd=cwd)

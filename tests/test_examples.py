"""The nightly-run examples of docs/examples, run with the built zsift and
scratch directories in place of /usr/bin/zsift, /srv/bbs/... and the log:
the crontab line through /bin/sh, in the bare environment cron gives; the
service's settings and command lines as systemd would start them (its
words split as systemd splits these simple ones); that neither starts a
run while another holds the uploads directory; and both unit files checked
by systemd-analyze."""

import fcntl
import os
import shlex
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from zsift_harness import BANNER_BYTES, BINARY, zip_with

EXAMPLES = Path(__file__).resolve().parent.parent / "docs" / "examples"
MANUAL = Path(__file__).resolve().parent.parent / "docs" / "zsift.1"

FIRST_NIGHT = BANNER_BYTES + (b"D:\\OLD.ZIP has no FILE_ID.DIZ\r\n"
                              b"Copied D:\\OLD.ZIP to E:\\OLD.ZIP\r\n\r\n")
SECOND_NIGHT = BANNER_BYTES + b"No files matching D:\\*.ZIP were found in D:\\\r\n"


@pytest.fixture
def site(tmp_path):
    """The example's directories, one archive without FILE_ID.DIZ among the
    uploads, and the text of an example with its paths made the scratch
    ones."""
    uploads, nodiz = tmp_path / "uploads", tmp_path / "nodiz"
    uploads.mkdir()
    nodiz.mkdir()
    zip_with(uploads / "OLD.ZIP", {"README.TXT": b"no description"})
    places = {"/usr/bin/zsift": os.path.abspath(BINARY), "/srv/bbs/uploads": str(uploads),
              "/srv/bbs/nodiz": str(nodiz),
              "/var/log/zsift-nightly.log": str(tmp_path / "zsift-nightly.log")}

    def example(name):
        text = (EXAMPLES / name).read_text()
        for real, scratch in places.items():
            text = text.replace(real, scratch)
        return text

    return tmp_path, example


def check_log(log, nights):
    """The log of `nights` runs: a date line (LF) before each run's lines
    (CR LF), and what the README's tr makes of it."""
    data = log.read_bytes()
    runs = [FIRST_NIGHT, SECOND_NIGHT][:nights]
    at = 0
    for run in runs:
        date_end = data.index(b"\n", at) + 1
        date = data[at:date_end]
        assert len(date) > 1 and b"\r" not in date, date
        assert data[date_end:date_end + len(run)] == run
        at = date_end + len(run)
    assert at == len(data)
    plain = subprocess.run(["sh", "-c", "tr -d '\\r' < \"$1\"", "sh", str(log)],
                           capture_output=True, check=True).stdout
    assert plain == data.replace(b"\r", b"")


def crontab_command(example):
    """The command of the crontab's one line."""
    lines = [line for line in example("zsift.crontab").splitlines()
             if line.strip() and not line.startswith("#")]
    assert len(lines) == 1
    minute, hour, day, month, weekday, command = lines[0].split(None, 5)
    assert (day, month, weekday) == ("*", "*", "*") and minute.isdigit() and hour.isdigit(), \
        "once a night"
    return command


def cron_environment(tmp_path):
    return {"HOME": str(tmp_path), "LOGNAME": "nobody", "SHELL": "/bin/sh",
            "PATH": "/usr/bin:/bin"}


def run_as_cron(command, tmp_path, **options):
    """The command through /bin/sh, in cron's environment, with no terminal."""
    return subprocess.run(["/bin/sh", "-c", command], env=cron_environment(tmp_path),
                          cwd=str(tmp_path), stdin=subprocess.DEVNULL, start_new_session=True,
                          timeout=60, **options)


def test_the_crontab_line(site):
    tmp_path, example = site
    command = crontab_command(example)
    for _ in range(2):
        run_as_cron(command, tmp_path, check=True)
    assert os.listdir(tmp_path / "nodiz") == ["OLD.ZIP"]
    check_log(tmp_path / "zsift-nightly.log", nights=2)


NOT_STARTED = b"zsift: not started at "

# The night the second directory was missing: nobody answers the question.
MISSING_NIGHT = BANNER_BYTES + (b"No such directory: E:\\\r\nCreate it (y/N)\r\n"
                                b"Input past end of file in module ZSIFT    at address ")


def test_a_night_that_could_not_do_its_work_says_so(site):
    """With the second directory gone, the crontab's run ends with 1, and
    its line says so in the log; the service's fails (exit status 1)."""
    tmp_path, example = site
    (tmp_path / "nodiz").rmdir()
    result = run_as_cron(crontab_command(example), tmp_path, check=False)
    assert result.returncode == 0, "the failure line is written"
    log = tmp_path / "zsift-nightly.log"
    data = log.read_bytes()
    night = data[data.index(b"\n") + 1:]
    # The drive setting's line on standard error, then the night's lines.
    assert night.startswith(b"zsift: ZSIFT_DRIVE_E=") and MISSING_NIGHT in night
    assert night.endswith(b"\r\nzsift: the run failed (exit status 1)\n")
    log.unlink()
    assert start_service(service_settings(example("zsift-nightly.service")), check=False) == 1
    assert MISSING_NIGHT in log.read_bytes()
    assert os.listdir(tmp_path / "uploads") == ["OLD.ZIP"]


def test_a_crontab_run_while_another_works_starts_nothing(site):
    """The second night's run, started while the first one's zsift still
    works (held before it starts, by a wrapper that waits for the test),
    starts nothing and says so in the log; the first then does its work,
    once."""
    tmp_path, example = site
    ready, go = tmp_path / "ready", tmp_path / "go"
    wrapper = tmp_path / "zsift-held"
    wrapper.write_text('#!/bin/sh\ntouch "%s"\nwhile [ ! -e "%s" ]; do sleep 0.01; done\n'
                       'exec "%s" "$@"\n' % (ready, go, os.path.abspath(BINARY)))
    wrapper.chmod(0o755)
    held = crontab_command(example).replace(os.path.abspath(BINARY), str(wrapper))
    first = subprocess.Popen(["/bin/sh", "-c", held], env=cron_environment(tmp_path),
                             cwd=str(tmp_path), stdin=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while not ready.exists():
            assert first.poll() is None and time.monotonic() < deadline, "the first run began"
            time.sleep(0.01)
        second = run_as_cron(crontab_command(example), tmp_path, check=False)
        assert second.returncode == 1
        assert os.listdir(tmp_path / "uploads") == ["OLD.ZIP"], "the second run did nothing"
        assert os.listdir(tmp_path / "nodiz") == []
    finally:
        go.touch()
        first.wait(timeout=60)
    assert first.returncode == 0
    assert os.listdir(tmp_path / "nodiz") == ["OLD.ZIP"]
    log = (tmp_path / "zsift-nightly.log").read_bytes()
    # The first run's date, the second's line, then the first run's lines.
    date_end = log.index(b"\n") + 1
    refused_end = log.index(b"\n", date_end) + 1
    refused = log[date_end:refused_end]
    assert refused.startswith(NOT_STARTED) and b"another run holds" in refused, log
    assert str(tmp_path / "uploads").encode() in refused
    assert log[refused_end:] == FIRST_NIGHT


@pytest.fixture
def uploads_held(site):
    """Another process holds the lock on the uploads directory, as a run
    under flock does."""
    tmp_path, _ = site
    fd = os.open(tmp_path / "uploads", os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    yield
    os.close(fd)


def service_settings(text):
    """The [Service] settings of a unit file, each key with its values in
    order."""
    settings, section = {}, None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith(("#", ";")):
            continue
        if line.startswith("["):
            section = line
            continue
        assert not line.endswith("\\"), "no continued lines here"
        key, _, value = line.partition("=")
        if section == "[Service]":
            settings.setdefault(key, []).append(value)
    return settings


def start_service(settings, check=True):
    """The service's commands as systemd starts them, its output appended to
    its log; answers the exit status of the last."""
    kind, _, log = settings["StandardOutput"][0].partition(":")
    assert kind == "append"
    env = {"PATH": "/usr/bin:/bin"}
    env.update(value.split("=", 1) for value in settings["Environment"])
    with open(log, "ab") as out:
        for command in settings["ExecStartPre"] + settings["ExecStart"]:
            result = subprocess.run(shlex.split(command), env=env, cwd="/",
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True,
                                    timeout=60, check=check)
    return result.returncode


def test_the_service_runs_as_systemd_would_start_it(site):
    tmp_path, example = site
    settings = service_settings(example("zsift-nightly.service"))
    assert settings["Type"] == ["oneshot"] and settings["StandardInput"] == ["null"]
    assert settings["StandardError"] == ["inherit"], "messages in the log too"
    for _ in range(2):
        start_service(settings)
    assert os.listdir(tmp_path / "nodiz") == ["OLD.ZIP"]
    check_log(Path(settings["StandardOutput"][0].partition(":")[2]), nights=2)


def test_the_crontab_and_the_service_start_nothing_while_another_run_works(site,
                                                                            uploads_held):
    tmp_path, example = site
    result = run_as_cron(crontab_command(example), tmp_path, check=False)
    assert result.returncode == 1
    log = tmp_path / "zsift-nightly.log"
    assert log.read_bytes().startswith(NOT_STARTED) and log.read_bytes().count(b"\n") == 1
    log.unlink()
    assert start_service(service_settings(example("zsift-nightly.service")), check=False) == 1
    # Only the date of ExecStartPre: zsift was not started.
    assert log.read_bytes().count(b"\n") == 1 and b"ZSIFT" not in log.read_bytes()
    assert os.listdir(tmp_path / "uploads") == ["OLD.ZIP"]
    assert os.listdir(tmp_path / "nodiz") == []


def test_systemd_analyze_finds_nothing_wrong_with_the_units(site):
    tmp_path, example = site
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        pytest.skip("systemd-analyze is not installed (Debian package systemd)")
    units = tmp_path / "units"
    units.mkdir()
    for name in ("zsift-nightly.service", "zsift-nightly.timer"):
        (units / name).write_text(example(name))
    # The unit's Documentation= is looked up with man: the page from the
    # source tree.
    (tmp_path / "man" / "man1").mkdir(parents=True)
    shutil.copy(MANUAL, tmp_path / "man" / "man1" / "zsift.1")
    man = [] if shutil.which("man") else ["--man=no"]
    result = subprocess.run([analyze, "verify"] + man + [str(units / "zsift-nightly.service"),
                                                         str(units / "zsift-nightly.timer")],
                            env=dict(os.environ, MANPATH=str(tmp_path / "man")),
                            capture_output=True, text=True, timeout=60, check=False)
    # Warnings too (a setting it cannot parse is ignored with a warning).
    assert (result.returncode, result.stdout + result.stderr) == (0, ""), result.stderr

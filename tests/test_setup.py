"""The set-up scripts that the README's two commands run, on stand-ins for
the package tools, sudo and cmake: as root on a machine without sudo, as a
user with sudo, as a user without it, and with everything installed. The
stand-ins log what they were asked, so each case shows which commands ran,
in which order and as whom."""

import os
import re
import shutil
import stat
import subprocess

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(SOURCE, "tools")

# Each stand-in appends one line to $STUB_LOG: its name, as whom it runs
# (uid), and its arguments.
DPKG_QUERY = r"""#!/bin/sh
# -W -f='${Status}' PACKAGE: installed when named in $STUB_INSTALLED.
for p in $STUB_INSTALLED; do
  [ "$p" = "$3" ] && { printf 'install ok installed'; exit 0; }
done
echo "dpkg-query: no packages found matching $3" >&2
exit 1
"""
ID = r"""#!/bin/sh
[ "$1" = -u ] && { echo "$STUB_UID"; exit 0; }
exit 1
"""
SUDO = r"""#!/bin/sh
echo "sudo uid=$STUB_UID $*" >>"$STUB_LOG"
STUB_UID=0 exec "$@"
"""
# As dpkg does under apt-get -qq, it prints a progress line for each
# package; with $STUB_APT_FAILS set, the install fails after that.
APT_GET = r"""#!/bin/sh
echo "apt-get uid=$STUB_UID frontend=$DEBIAN_FRONTEND $*" >>"$STUB_LOG"
[ "$STUB_UID" = 0 ] || { echo "apt-get: are you root?" >&2; exit 100; }
[ "$1" = install ] || exit 0
echo "Setting up $4 ..."
[ -z "$STUB_APT_FAILS" ] || { echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2; exit 100; }
"""
# cmake --build DIR leaves DIR/driver/zsift, which tells where it ran and
# with which arguments.
CMAKE = r"""#!/bin/sh
echo "cmake uid=$STUB_UID $*" >>"$STUB_LOG"
if [ "$1" = --build ]; then
  mkdir -p "$2/driver"
  printf '#!/bin/sh\nprintf "zsift in %%s: %%s\\n" "$PWD" "$*"\n' >"$2/driver/zsift"
  chmod +x "$2/driver/zsift"
fi
"""
STUBS = {"dpkg-query": DPKG_QUERY, "id": ID, "apt-get": APT_GET, "cmake": CMAKE}
# What the scripts need of the system besides the stand-ins.
SYSTEM_TOOLS = ["bash", "sh", "env", "grep", "dirname", "mkdir", "chmod", "printf"]


def make_path(directory, with_sudo):
    """A PATH of one directory: the stand-ins (sudo only when asked) and
    the few system tools the scripts use."""
    os.makedirs(directory)
    for name, text in dict(STUBS, **({"sudo": SUDO} if with_sudo else {})).items():
        path = os.path.join(directory, name)
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    for tool in SYSTEM_TOOLS:
        os.symlink(shutil.which(tool), os.path.join(directory, tool))
    return directory


def run(script, args, tmp_path, uid, with_sudo, installed=(), cwd=None, apt_fails=False):
    log = tmp_path / "log"
    log.write_text("")
    env = {"PATH": make_path(str(tmp_path / "bin"), with_sudo), "STUB_LOG": str(log),
           "STUB_UID": str(uid), "STUB_INSTALLED": " ".join(installed),
           "STUB_APT_FAILS": "yes" if apt_fails else ""}
    result = subprocess.run([script] + list(args), env=env, cwd=cwd or str(tmp_path),
                            capture_output=True, text=True, timeout=60, check=False)
    return result, log.read_text().splitlines()


INSTALL_AS_ROOT = ["apt-get uid=0 frontend=noninteractive update -qq",
                   "apt-get uid=0 frontend=noninteractive install -y -qq zip unzip"]
SUDO_LINES = ["sudo uid=1000 env DEBIAN_FRONTEND=noninteractive apt-get update -qq",
              "sudo uid=1000 env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq zip unzip"]

# (what, uid, sudo on PATH, installed, exit code, the log)
CASES = [
    ("root without sudo", 0, False, (), 0, INSTALL_AS_ROOT),
    ("root with sudo does not use it", 0, True, (), 0, INSTALL_AS_ROOT),
    ("a user with sudo", 1000, True, (), 0,
     [SUDO_LINES[0], INSTALL_AS_ROOT[0], SUDO_LINES[1], INSTALL_AS_ROOT[1]]),
    ("only what is missing", 0, False, ("zip",), 0,
     [INSTALL_AS_ROOT[0], "apt-get uid=0 frontend=noninteractive install -y -qq unzip"]),
    ("everything installed, a user without sudo", 1000, False, ("zip", "unzip"), 0, []),
    ("a user without sudo", 1000, False, (), 1, []),
]


@pytest.mark.parametrize("what,uid,with_sudo,installed,code,expected", CASES,
                         ids=[c[0] for c in CASES])
def test_install_packages(tmp_path, what, uid, with_sudo, installed, code, expected):
    script = os.path.join(TOOLS, "install-packages")
    result, log = run(script, ["zip", "unzip"], tmp_path, uid, with_sudo, installed)
    assert result.returncode == code, result.stderr
    assert log == expected
    assert "Setting up" not in result.stdout + result.stderr, "apt's progress is not shown"
    if code != 0:
        assert "missing: zip unzip" in result.stderr
        assert "run as root, or install sudo" in result.stderr


@pytest.mark.parametrize("uid,with_sudo", [(0, False), (1000, True)], ids=["root", "sudo"])
def test_install_packages_shows_what_apt_said_when_it_failed(tmp_path, uid, with_sudo):
    script = os.path.join(TOOLS, "install-packages")
    result, _ = run(script, ["zip", "unzip"], tmp_path, uid, with_sudo, apt_fails=True)
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        "Setting up zip ...",
        "E: Sub-process /usr/bin/dpkg returned an error code (1)",
        "install-packages: apt-get failed (its output above)",
    ]


@pytest.mark.parametrize("uid,with_sudo", [(0, False), (1000, True)], ids=["root", "sudo"])
def test_build_and_run(tmp_path, uid, with_sudo):
    """The script installs the build tools, builds in build/ of the source
    tree and runs the program there with the arguments as given, in the
    directory it was started from."""
    source = tmp_path / "src"
    os.makedirs(source / "tools")
    for name in ("build-and-run", "install-packages"):
        shutil.copy2(os.path.join(TOOLS, name), source / "tools" / name)
    elsewhere = tmp_path / "work"
    elsewhere.mkdir()
    result, log = run(str(source / "tools" / "build-and-run"), ["d:\\", "e:\\new dir", "/t"],
                      tmp_path, uid, with_sudo, cwd=str(elsewhere))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == "zsift in %s: d:\\ e:\\new dir /t" % elsewhere
    runs = [line for line in log if not line.startswith("sudo ")]
    assert runs == [
        "apt-get uid=0 frontend=noninteractive update -qq",
        "apt-get uid=0 frontend=noninteractive install -y -qq cmake ninja-build g++",
        "cmake uid=%d -S %s -B %s/build -G Ninja -DZSIFT_TESTS=OFF -DCMAKE_BUILD_TYPE=Release"
        % (uid, source, source),
        "cmake uid=%d --build %s/build" % (uid, source),
    ]
    assert any(line.startswith("sudo ") for line in log) == with_sudo


def test_the_readme_set_up_is_these_scripts_without_sudo():
    with open(os.path.join(SOURCE, "README.md")) as readme:
        text = readme.read()
    commands = {}
    for title in ("Build and run", "Debian package", "Install what the tests need"):
        section = re.search(r"^## %s[^\n]*\n\n    ([^\n]*)\n" % re.escape(title), text, re.M)
        assert section, title
        commands[title] = section.group(1)
    assert commands["Build and run"].startswith("tools/build-and-run")
    assert commands["Debian package"] == "tools/make-deb"
    assert commands["Install what the tests need"] == "tools/test-all"
    assert not any("sudo" in command for command in commands.values())

"""A hermetic Wine prefix for one test run, and ways to run programs and read what they leave."""
import glob
import hashlib
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
PREFIX_SCRIPT = REPO / "tests" / "wine" / "prefix.sh"
WINE = "/usr/lib/wine/wine64"


# The value of "Control Panel\Desktop" that hides the keyboard cues (focus rings) until the
# keyboard is used, as a fresh Windows has it; Wine's own prefix shows them always.
CUES_AS_WINDOWS = "\"UserPreferencesMask\"=hex:10,00,02,80,12,00,00,00\n"


def build_dir(preset="win64-test"):
    if preset == "win64-test" and os.environ.get("QVX_BUILD_DIR"):
        return pathlib.Path(os.environ["QVX_BUILD_DIR"])
    return REPO / "build" / preset


# One line of the program's log: level, module, function and text.
LOG_LINE = re.compile(r"\[tid=\d+\]\[(Info|Warn|Error)\]\[(\w+)\]\[[^\]]+\]\[([^\]@]+)@\d+\] (.*?)\r?$")


def log_lines(log, module=None):
    """(level, module, function, text) of each log line, optionally of one module only."""
    out = []
    for raw in log.splitlines():
        m = LOG_LINE.search(raw)
        if m and (module is None or m.group(2) == module):
            out.append(m.groups())
    return out


# How long a run that crashes on purpose may take: the 64-bit dump alone takes most of a minute
# under Wine on a busy machine (it reads every module's unwind entries through the wine server).
CRASH_RUN_S = 240

# How a run ended, as the host sees it: Wine hands the low byte of the Windows exit code on. A
# process whose exception nobody handled ends with the exception's code: an access violation
# (0xC0000005), the test build's crash on request, shows as 5. The 32-bit build runs under qemu's
# user-mode emulation here, whose signal for that fault carries no page-fault trap number: Wine
# takes it for an illegal instruction (0xC000001D, 29). CRASHED is set for the build under test
# below, once its configuration can be read.
ACCESS_VIOLATION = 0xC0000005 & 0xFF
ILLEGAL_INSTRUCTION = 0xC000001D & 0xFF

# The program's exit codes for the ends that are not a run's outcome (src/QVXDownloader/ExitCodes.h);
# a run that reached its end exits with its outcome code.
SECOND_INSTANCE = 100
USER_ENDED = 101


# The program's own time limits (src/), in seconds; the bounds of the tests are made of them.
CLOSE_BOUND_S = 2       # closing waits this long for a running pipeline to stop (kCloseBoundMs)
REPORT_DRAIN_S = 10     # shut-down waits this long for the reports still queued (kReportDrainBound)
CRASH_REPORT_S = 3      # the crash report: one try, 3 s in all (kCrashReportLimits)
CRASH_GUID_WAIT_S = 1   # the crash report waits this long for an identifier being read (kCrashGuidWait)
SHARED_GUID_WAIT_S = 10  # a waiter takes the shared machine-identifier block over (kSharedGuidWaitLimitMs)
# What a loaded two-core machine adds to any of them: a Wine process start under load, the wine
# server's round trips, the log's last flush.
LOADED_ROOM_S = 8
# A close confirmed while the pipeline runs, the fixtures answering every report at once: the
# program has ended by then ("at once" for a user).
STOPS_S = CLOSE_BOUND_S + LOADED_ROOM_S
# A program that was told to end (the close answered, its last step done) has ended by then: its
# pipeline stopped, its queued reports drained.
ENDS_S = CLOSE_BOUND_S + REPORT_DRAIN_S + LOADED_ROOM_S
# A whole run against the local fixtures (list, downloads, installers, finish actions): a guard
# against a hang, not a speed goal.
RUN_S = 120


def until(probe, what, timeout=30, pace=0.2):
    """Calls `probe` until it gives a true value and returns that value; fails naming `what` when
    none came within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        assert time.monotonic() < deadline, f"{what} within {timeout} s"
        time.sleep(pace)


def _stderr_text(stderr):
    if stderr is None:
        return "(not kept)"
    if not isinstance(stderr, (bytes, bytearray)):
        stderr.seek(0)
        stderr = stderr.read()
    return stderr.decode("utf-8", "replace").strip() or "(empty)"


def assert_exit(command, returncode, stderr, expect):
    """`command` ended with `expect` (or one of them, a tuple); otherwise the failure names the
    command and its standard error (Wine's own messages among the program's)."""
    name = " ".join(map(str, command[1:] if command and command[0] == WINE else command))
    expected = expect if isinstance(expect, tuple) else (expect,)
    assert returncode in expected, f"{name} returned {returncode}, expected {expect}\nstderr: {_stderr_text(stderr)}"


def finished(process, timeout, expect=0, input=None):
    """Waits at most `timeout` seconds for a process started by WineEnv.popen (after writing `input`
    to its standard input) and checks how it ended; a process still running then is killed and
    fails the test. Returns its standard output when that was a pipe (what a caller had not read)."""
    try:
        out, err = process.communicate(input, timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        raise AssertionError(f"{' '.join(map(str, process.args[1:]))} did not end within {timeout} s\n"
                             f"stderr: {_stderr_text(err if err is not None else process.stderr_kept)}") from None
    assert_exit(process.args, process.returncode, err if err is not None else process.stderr_kept, expect)
    return out


# Fixture ports, as offsets from the build's port base (see the server host cache variables).
SIGNED_REPORT_PORT = 3
LIBRARY_REPORT_PORT = 4


# The guid probe tool's answer: "guid=<32 hex digits>[ source=<how it was obtained>]".
GUID_LINE = re.compile(r"^guid=([0-9a-f]{32})(?: source=(\S+))?$")


def parse_guid_probe(output):
    """(guid, source) from the guid probe tool's standard output."""
    lines = output.decode().splitlines()
    for line in lines:
        m = GUID_LINE.match(line.strip())
        if m:
            return m.group(1), m.group(2)
    raise AssertionError(f"no guid line in {lines}")


def block_library(library_dir):
    """A file where the report library's folder belongs: the library can be neither written nor
    loaded, so the program's reports go over HTTPS."""
    library_dir.parent.mkdir(parents=True, exist_ok=True)
    library_dir.write_bytes(b"")


def ended(process, stderr=None):
    """How a finished Windows program ended, for a failed check of its exit code: the code and its
    standard error (Wine's messages as well as the program's); a started process passes what
    communicate() read of it."""
    err = process.stderr if stderr is None else stderr
    code = "still running" if process.returncode is None else f"exit code {process.returncode}"
    return f"{code}; stderr: {_stderr_text(err or b'')}"


# The toolkit's preview runs with Wine's own diagnostics (winediag: what Wine could not set up, a
# window it could not make among them), and a failed check of a preview shows them with the last
# lines of the X server's log: build/xvfb<display number>.log, where scripts/test.sh (and the
# README's commands) send Xvfb's output.
PREVIEW_ENV = {"WINEDEBUG": "-all,err+winediag"}


def xvfb_log_tail(lines=20):
    m = re.fullmatch(r":(\d+)(?:\.\d+)?", os.environ.get("DISPLAY", ""))
    if not m:
        return "(no X display)"
    log = REPO / "build" / f"xvfb{m.group(1)}.log"
    if not log.exists():
        return f"(no {log}: start Xvfb with its output there)"
    tail = log.read_text(encoding="utf-8", errors="replace").splitlines()[-lines:]
    return f"{log}:\n" + ("\n".join(tail) or "(empty)")


def preview_ended(process, stderr=None):
    """ended() of a preview run, with the tail of the X server's log."""
    return f"{ended(process, stderr)}\nX server: {xvfb_log_tail()}"


def read_line(stream, timeout=120):
    """One line of a child's output; fails instead of hanging when none comes in time (the line is
    read on a thread of its own, which an unanswered pipe leaves blocked)."""
    lines = []
    reader = threading.Thread(target=lambda: lines.append(stream.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    assert lines, f"no line from the child within {timeout} s"
    return lines[0]


def test_config():
    with open(build_dir() / "test_config.json", encoding="utf-8") as f:
        return json.load(f)


def _crash_codes():
    try:
        emulated = test_config().get("target", "").startswith("i686")
    except OSError:  # not built: no run can crash either
        emulated = False
    return (ACCESS_VIOLATION, ILLEGAL_INSTRUCTION) if emulated else ACCESS_VIOLATION


CRASHED = _crash_codes()


class WineEnv:
    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.env = dict(os.environ)
        self.env.update({
            "QVX_TEST_ROOT": str(self.root),
            "WINEPREFIX": str(self.root / "prefix"),
            "HOME": str(self.root / "home"),
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree=;mshtml=;winemenubuilder.exe=d",
            # The program's test build skips its window (steps that need a user) unless a test
            # asks for it with {"QVX_TEST_NO_WINDOW": None}.
            "QVX_TEST_NO_WINDOW": "1",
        })
        self.prefix = self.root / "prefix"
        self.kept = []  # see keep()

    # Lifecycle -----------------------------------------------------------------------------
    def create(self):
        self._prefix_script("reset")

    def ensure(self):
        """The prefix exists and its lasting wineserver runs (tests/wine/prefix.sh): every program
        a test starts goes through here first."""
        self._prefix_script("ensure")

    def _prefix_script(self, action):
        r = subprocess.run([str(PREFIX_SCRIPT), action], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        assert r.returncode == 0, f"prefix.sh {action} returned {r.returncode}: {r.stderr.decode('utf-8', 'replace')}"

    def stop(self):
        subprocess.run([str(PREFIX_SCRIPT), "stop"], env=self.env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # Running programs ------------------------------------------------------------------------
    def run(self, program, *args, timeout=RUN_S, env=None, expect=0):
        """Runs a Windows program (host path) to its end and checks that it ended with `expect`;
        returns the CompletedProcess."""
        self.ensure()
        e = self._merged(env)
        result = subprocess.run([WINE, str(program), *map(str, args)], env=e, timeout=timeout,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert_exit(result.args, result.returncode, result.stderr, expect)
        return result

    def run_preview(self, program, *args, timeout=RUN_S, expect=0):
        """run() of the window preview tool, with Wine's diagnostics on: a failure also shows the
        end of the X server's log."""
        try:
            return self.run(program, *args, timeout=timeout, env=PREVIEW_ENV, expect=expect)
        except AssertionError as e:
            raise AssertionError(f"{e}\nX server: {xvfb_log_tail()}") from None

    def popen(self, program, *args, env=None, **kwargs):
        """Starts a Windows program; `finished` waits for it and checks how it ended. Its standard
        error goes to a file unless the caller takes it."""
        self.ensure()
        e = self._merged(env)
        kept = None
        if "stderr" not in kwargs:
            kept = kwargs["stderr"] = tempfile.TemporaryFile(dir=self.root)
        process = subprocess.Popen([WINE, str(program), *map(str, args)], env=e, **kwargs)
        process.stderr_kept = kept
        return process

    def _merged(self, env):
        """The run's environment with `env` on top; a value of None removes that variable."""
        e = dict(self.env)
        for name, value in (env or {}).items():
            if value is None:
                e.pop(name, None)
            else:
                e[name] = value
        return e

    def wine_cmd(self, *args, timeout=60):
        self.ensure()
        return subprocess.run([WINE, *args], env=self.env, timeout=timeout, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)

    # Places in the prefix --------------------------------------------------------------------
    @property
    def drive_c(self):
        return self.prefix / "drive_c"

    @property
    def user_dir(self):
        users = [p for p in glob.glob(str(self.drive_c / "users" / "*"))
                 if os.path.basename(p) not in ("Public", "public")]
        return pathlib.Path(users[0])

    @property
    def temp_dir(self):
        return self.user_dir / "Temp"

    @property
    def local_appdata(self):
        return self.user_dir / "AppData" / "Local"

    @property
    def log_dir(self):
        return self.temp_dir / "GameDownloadLog"

    def clear_logs(self):
        for f in glob.glob(str(self.log_dir / "*")):
            os.remove(f)

    def latest_log(self, name="QVXDownloader"):
        logs = sorted(glob.glob(str(self.log_dir / f"{name}_*.log")), key=os.path.getmtime)
        assert logs, f"no log file in {self.log_dir}"
        with open(logs[-1], "rb") as f:
            return f.read().decode("utf-8")

    def wait_for_log(self, text, timeout=60, name="QVXDownloader"):
        """The latest log once it holds `text` (a running program writes it as it goes)."""
        deadline = time.monotonic() + timeout
        while True:
            logs = glob.glob(str(self.log_dir / f"{name}_*.log"))
            if logs:
                log = self.latest_log(name)
                if text in log:
                    return log
            assert time.monotonic() < deadline, f"{text!r} did not appear in the log within {timeout} s"
            time.sleep(0.1)

    @staticmethod
    def windows_path(host_path):
        return "Z:" + str(host_path).replace("/", "\\")

    # Registry ------------------------------------------------------------------------------
    # The program keeps its product, component and per-user keys in the 32-bit view in every build
    # (the shipping build is 32-bit): tests pass view=32 for those keys, and nothing for the
    # system's own keys (drives, fonts, MachineGuid), which live in the native view.
    def reg_import(self, text, view=None):
        """Imports REGEDIT4 text into the prefix, into the given registry view (32 or 64)."""
        path = self.root / f"import_{time.time_ns()}.reg"
        path.write_text(text, encoding="utf-8")
        # reg import (unlike regedit /S) says whether the import took: a test never goes on with
        # a setting that silently did not land.
        r = self.wine_cmd("reg", "import", self.windows_path(path), *([f"/reg:{view}"] if view else []))
        # reg writes its own messages to standard output, Wine's to standard error: keep both.
        assert r.returncode == 0, (f"reg import returned {r.returncode} for {text!r}\n"
                                   f"out: {r.stdout.decode('utf-8', 'replace')}\n"
                                   f"err: {r.stderr.decode('utf-8', 'replace')}")
        path.unlink()

    def reg_query(self, key, value=None, view=None):
        """The value's data as `reg query` prints it, or None when it is missing; without `value`,
        all that `reg query` prints of the key."""
        if value is None:
            args = ["reg", "query", key] + ([f"/reg:{view}"] if view is not None else [])
            return self.wine_cmd(*args).stdout.decode("utf-8", "replace")
        entry = self.reg_entry(key, value, view)
        return entry[1] if entry else None

    def reg_entry(self, key, value, view=None):
        """(type, data) of the value as `reg query` prints them, or None when it is missing."""
        args = ["reg", "query", key, "/v", value] + ([f"/reg:{view}"] if view is not None else [])
        out = self.wine_cmd(*args).stdout.decode("utf-8", "replace")
        for line in out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0].lower() == value.lower() and parts[1].startswith("REG_"):
                return parts[1], parts[2] if len(parts) > 2 else ""
        return None

    def reg_value_line(self, key, value, view=None):
        """The REGEDIT4 line that sets `value` of `key` back to what it holds now (or deletes it when
        it is missing): strings, DWORDs and binary data."""
        name = json.dumps(value)
        entry = self.reg_entry(key, value, view)
        if entry is None:
            return f"{name}=-"
        kind, data = entry
        if kind == "REG_SZ":
            return f"{name}={json.dumps(data, ensure_ascii=False)}"
        if kind == "REG_DWORD":
            return f"{name}=dword:{int(data, 0):08x}"
        if kind == "REG_BINARY":
            return f"{name}=hex:" + ",".join(data[i:i + 2] for i in range(0, len(data), 2))
        raise AssertionError(f"{key}\\{value} is {kind}: not kept")

    def keep(self, key, value, view=None):
        """Puts `value` of `key` back as it is now once the test ends (see the conftest fixture
        restore_prefix): a test's setting never reaches the tests after it in the shared prefix."""
        self.kept.append((f"REGEDIT4\n\n[{key}]\n{self.reg_value_line(key, value, view)}\n", view))

    def restore_kept(self):
        """Restores what `keep` saved, the latest first."""
        while self.kept:
            text, view = self.kept.pop()
            self.reg_import(text, view=view)

    def windows_machine_guid(self):
        """The installation's "MachineGuid" as 32 lower-case hex digits (the report library's guid)."""
        value = self.reg_query(r"HKLM\SOFTWARE\Microsoft\Cryptography", "MachineGuid")
        assert value, "the prefix has no MachineGuid"
        return value.replace("-", "").strip("{}").lower()

    PRODUCT_KEYS = (r"HKEY_LOCAL_MACHINE\Software\Norvane\Kestrova", r"HKEY_CURRENT_USER\Software\Norvane\Kestrova")

    def clear_product_state(self):
        """Removes what earlier runs recorded under the product keys (installs, ids, folders), in
        both registry views (the 32-bit one is below Wow6432Node), with one regedit run: a reg.exe
        run per key and view costs about a second each on a loaded machine."""
        lines = ["REGEDIT4", ""]
        for key in self.PRODUCT_KEYS:
            root, software, rest = key.split("\\", 2)
            lines += [f"[-{key}]", "[-" + "\\".join((root, software, "Wow6432Node", rest)) + "]"]
        self.reg_import("\n".join(lines) + "\n")

    def configured_program(self, channel, program, folder, **keys):
        """A copy of the program in `folder` carrying one configuration block with `keys`, appended
        by the channel tool."""
        folder = pathlib.Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        exe = folder / "QVXDownloader.exe"
        shutil.copyfile(program, exe)
        pairs = [f"{k}={str(v).lower() if isinstance(v, bool) else v}" for k, v in keys.items()]
        self.run(channel, "append", self.windows_path(exe), *pairs)
        return exe

    def hostile_program(self, program, folder, **keys):
        """A copy of the program in `folder` carrying one block with `keys`, written by the block's
        documented layout as anyone could, past the channel tool's refusals."""
        folder = pathlib.Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        exe = folder / "QVXDownloader.exe"
        data = json.dumps(keys, ensure_ascii=False).encode("utf-8") + b"\0\0"
        header = struct.pack("<HI", 0x0EF4, len(data)) + hashlib.md5(data).hexdigest().upper().encode() + b"\0\1"
        exe.write_bytes(pathlib.Path(program).read_bytes() + data + header)
        return exe

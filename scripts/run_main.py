"""The main job: one whole installation by the built program, in a fresh Wine prefix, against
local HTTPS servers, driven through its window.

    run_main.py [--silent] [--lang CODE]

Steps: the demo catalog (the six fixture components, "compoment.xml" with a channel section) is
written below build/<preset>/main-job/served; a CA generated for this run is trusted in a fresh
demo prefix; the primary list server (list and packages), the fallback list server and both report
endpoints listen on the build's fixture ports; a copy of QVXDownloader.exe gets a demo
configuration block from QVXChannel; the program runs in its window (on $DISPLAY when set, else on
an Xvfb of its own), clicked through with xdotool (install_btn, then complete_btn once the complete
view shows), with a screenshot of every stage; with --silent it runs unseen. Then its servers and
the prefix's wineserver stop and a summary is printed: the outcome, each component's install
folder and version, the report events in order, the shortcut, the store's command line, the log
file and the screenshots.

Exit status 0 when every component is installed, the store ran and the shortcut exists; 1 otherwise.
"""
import argparse
import contextlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time
import urllib.parse

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "tests" / "fixtures"))
from catalog import INSTALL_ORDER, KNOWN, Channel, Component, read_records, write_catalog  # noqa: E402
from https_server import HttpsServer  # noqa: E402
from report_server import ReportServer, milestones_of  # noqa: E402
from test_ca import TestCa  # noqa: E402
from product import xdotool  # noqa: E402
from wineenv import LIBRARY_REPORT_PORT, SIGNED_REPORT_PORT, WineEnv, build_dir, test_config  # noqa: E402

PRIMARY_LIST_PORT = 1
FALLBACK_LIST_PORT = 2
WINDOW_NAME = "QVXDownloader"
PACKAGE = "com.example.game"
GAME = "Example Game"
CHANNEL = {"supplyid": 686, "buildid": 1000023, "sourceid": "200110", "pkgName": PACKAGE,
           "gameName": GAME, "title": "Example Game Installer", "installMarket": True, "installUI": True,
           "installVDI": True, "installVDI71": True, "installRootfs": True, "installCradle": True}
# The channel section of the demo list: channel 686 gets its own build of the UI component.
CHANNEL_RANGE = "600-699"
CHANNEL_UI_VERSION = "1.1.1.0"

# Small packages, served and installed at a pace that lets each stage be seen for a few seconds.
PACKAGE_SIZE = 1 << 20
PACKAGE_CHUNK = 65536
PACKAGE_DELAY = 0.02         # seconds before each chunk: about 0.3 s per package
INSTALLER_DELAY_MS = 600


def demo_component(id_, **fields):
    return Component(id_, size=PACKAGE_SIZE, unfurl_delay_ms=INSTALLER_DELAY_MS, **fields)


LANGUAGES = ["en", "zh_CN", "pt", "ru", "tr", "vi", "id", "ko", "th", "zh_TW"]
# "Arial" is mapped to a face covering the language (Wine has no Arial of its own).
FACES = {"th": "Garuda", "tr": "DejaVu Sans"}
DEFAULT_FACE = "Noto Sans CJK SC"

# Where the layout puts things (window pixels at 96 DPI): the main button, and a pixel of it whose
# colour tells the start view (blue install_btn) from the complete view (green complete_btn).
MAIN_BTN = (231, 270)
BUTTON_PIXEL = (170, 254)
BLUE = (0x0E, 0x6E, 0xFF)
GREEN = (0x00, 0xC2, 0x49)


class Failure(Exception):
    """The job cannot go on: the message says why."""


def near(pixel, colour, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


# The display ------------------------------------------------------------------------------------
class Display:
    """$DISPLAY when set, else an Xvfb started for this run (stopped by close())."""

    def __init__(self):
        self.xvfb = None
        if os.environ.get("DISPLAY"):
            self.name = os.environ["DISPLAY"]
            return
        if not shutil.which("Xvfb"):
            raise Failure("no $DISPLAY and no Xvfb (scripts/install-deps.sh installs it)")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise Failure("Xvfb did not start")
        self.name = f":{number}"

    def close(self):
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait(10)
            self.xvfb = None


class Desktop:
    """xdotool and import on the display; screenshots numbered in the order taken."""

    def __init__(self, display, out):
        self.env = dict(os.environ, DISPLAY=display)
        self.out = out
        self.shots = []

    def xdotool(self, *args):
        try:
            return xdotool(*args, env=self.env)
        except AssertionError as failed:
            raise Failure(str(failed)) from None

    def find(self, name, process, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            ids = self.xdotool("search", "--onlyvisible", "--name", f"^{name}$").split()
            if ids:
                return ids[-1]
            if process.poll() is not None:
                raise Failure(f"the program ended (exit code {process.returncode}) before its window showed")
            time.sleep(0.2)
        raise Failure(f"no window named {name} showed within {timeout} s")

    def click(self, window, point):
        self.xdotool("mousemove", "--window", window, *point)
        time.sleep(0.2)
        self.xdotool("click", "--window", window, 1)

    def shot(self, window, stage):
        """A kept screenshot of the window, named after the stage."""
        path = self.out / f"{len(self.shots) + 1:02d}-{stage}.png"
        self.shots.append(path)
        return self._import(window, path)

    def grab(self, window):
        """The window's picture, not kept."""
        return self._import(window, self.out / "last.png")

    def _import(self, window, path):
        from PIL import Image
        subprocess.run(["import", "-window", window, str(path)], env=self.env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with Image.open(path) as image:
            return image.convert("RGB")


# The run ----------------------------------------------------------------------------------------
@contextlib.contextmanager
def running(wine, exe, desktop):
    """The program started on the desktop's display (its window not skipped), killed on the way
    out when it still runs."""
    process = wine.popen(exe, env={"QVX_TEST_NO_WINDOW": None, "DISPLAY": desktop.env["DISPLAY"]},
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()


def ended(process, timeout, what):
    """The program's exit code once it ends within `timeout` seconds."""
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure(what) from None


def run_in_window(wine, exe, desktop, reports):
    """Starts the program in its window, clicks install_btn, waits for the complete view and
    clicks complete_btn. Returns the program's exit code."""
    with running(wine, exe, desktop) as process:
        try:
            return click_through(process, desktop, reports)
        finally:
            (desktop.out / "last.png").unlink(missing_ok=True)


def click_through(process, desktop, reports):
    """Clicks install_btn, a screenshot per stage, complete_btn once the complete view shows."""
    window = desktop.find(WINDOW_NAME, process)
    time.sleep(1)  # the first paint
    image = desktop.shot(window, "start")
    if not near(image.getpixel(BUTTON_PIXEL), BLUE):
        raise Failure("the start view shows no install_btn (see the start screenshot)")
    desktop.click(window, MAIN_BTN)
    # One screenshot as each stage begins (the report steps tell them) and one in its middle.
    deadline = time.time() + 300
    taken = {}
    while True:
        time.sleep(0.3)
        if process.poll() is not None:
            raise Failure(f"the program ended (exit code {process.returncode}) before the complete view")
        steps = [m[1] for m in reports.milestones() if m[0] == "step"]
        if 1001 in steps:
            desktop.shot(window, "error")
            code = [m[2] for m in reports.milestones() if m[:2] == ("step", 1001)][0]
            raise Failure(f"the program shows its error view, outcome code {code}")
        stage = "installing" if 300 in steps else "downloading" if 200 in steps else "preparing"
        # The report comes before the repaint; the installing text follows a 1 s timer.
        taken.setdefault(stage + "-at", time.time() + 1.2)
        if taken.get(stage, 0) < 2 and time.time() >= taken.get(stage + "-at", 0):
            image = desktop.shot(window, f"{stage}-{taken.get(stage, 0) + 1}")
            taken[stage] = taken.get(stage, 0) + 1
            taken[stage + "-at"] = time.time() + 1.5
        else:
            image = desktop.grab(window)
        if near(image.getpixel(BUTTON_PIXEL), GREEN):
            desktop.shot(window, "complete")
            break
        if time.time() > deadline:
            raise Failure("the complete view did not show within 300 s")
    desktop.click(window, MAIN_BTN)
    return ended(process, 60, "the window did not close after complete_btn")


def run_silent(wine, exe, desktop):
    """Runs the program in silent mode; one picture of the whole screen while it runs shows that
    no window appears."""
    with running(wine, exe, desktop) as process:
        time.sleep(3)
        desktop.shot("root", "silent-screen")
        return ended(process, 300, "the silent run did not end within 300 s")


def host_path(wine, windows_path):
    drive, rest = windows_path[0].upper(), windows_path[2:].replace("\\", "/").lstrip("/")
    return (pathlib.Path("/") if drive == "Z" else wine.drive_c) / rest


STEP_NAMES = {1: "window prepared", 2: "nothing to install", 3: "broken earlier installation",
              100: "flow started", 101: "component list failed", 102: "component list downloaded",
              200: "downloads begin", 201: "download started", 202: "download failed",
              203: "download done", 204: "all downloaded", 205: "left while downloading",
              300: "installs begin", 301: "install started", 302: "install failed", 303: "install done",
              304: "all installed", 305: "left while installing", 1001: "error shown", 1002: "crash",
              1003: "window closed"}

CLICK_NAMES = {0: "install_btn", 1: "custom_install_btn", 2: "browser_btn", 4: "complete_btn",
               5: "minimum_btn", 6: "close_btn"}


def describe(event):
    """One report event as a short line."""
    if "error" in event:
        return f"{event['via']:7} malformed: {event['error']}"
    fields = event["record"] if event["via"] == "library" else event["data"]
    (kind, *values), = milestones_of([event]) or [(None,)]
    if kind == "step":
        text = f"step {values[0]:<4} {STEP_NAMES.get(values[0], '')}"
        if values[0] in (201, 202, 203, 301, 302, 303):
            text += f" (component {fields.get('ireserve6')})"
        if values[0] in (101, 202, 302, 1001, 1003):
            text += f" ({'install state' if values[0] == 1003 else 'outcome code'} {values[1]})"
    elif kind == "click":
        text = f"click {values[0]:<4} {CLICK_NAMES.get(values[0], '')}"
    else:
        text = f"type {fields.get('type')} step {fields.get('step')}"
    if event["via"] == "https" and not event.get("sign_ok"):
        text += " (bad sign)"
    return f"{event['via']:7} {text}"


def main():
    parser = argparse.ArgumentParser(description="Run a whole installation of the built program under Wine.")
    parser.add_argument("--silent", action="store_true", help="run in silent mode (no window)")
    parser.add_argument("--lang", default="en", choices=LANGUAGES, help="the window's language")
    args = parser.parse_args()

    build = build_dir()
    for exe in (build / "bin" / "QVXDownloader.exe", build / "bin" / "QVXChannel.exe",
                build / "tests" / "qvx_trust_ca.exe", build / "tests" / "qvx_lnk_read.exe"):
        if not exe.exists():
            raise Failure(f"{exe} is not built (scripts/build.sh win64-test)")
    base = test_config().get("port_base")
    if not base:
        raise Failure("this build has no QVX_TEST_PORT_BASE (use the win64-test preset)")
    base = int(base)

    root = build / "main-job"  # removed and made anew with the prefix
    shots = root / "screenshots"
    display = Display()
    wine = WineEnv(root)
    wine.env["DISPLAY"] = display.name
    try:
        print(f"== demo prefix {wine.prefix} (display {display.name})", flush=True)
        wine.create()
        shots.mkdir(parents=True)
        ca = TestCa.create(root / "ca")
        try:
            wine.run(build / "tests" / "qvx_trust_ca.exe", wine.windows_path(ca.ca_cert))
        except AssertionError as failed:
            raise Failure(f"could not trust the generated CA in the demo prefix: {failed}") from None
        wine.reg_import("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n"
                        f"\"Arial\"=\"{FACES.get(args.lang, DEFAULT_FACE)}\"\n")
        wine.reg_import("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Norvane\\Kestrova]\n"
                        f"\"UserLanguage\"=\"{args.lang}\"\n", view=32)

        primary = f"https://localhost:{base + PRIMARY_LIST_PORT}"
        cat = write_catalog(root / "served", primary, [demo_component(i) for i in INSTALL_ORDER],
                            channels=[Channel(CHANNEL_RANGE, [demo_component(1, version=CHANNEL_UI_VERSION)])])
        print(f"== demo catalog {cat.folder / 'compoment.xml'}: {len(cat.components)} packages, "
              f"channel section {CHANNEL_RANGE}", flush=True)

        config = dict(CHANNEL, silentMode=1 if args.silent else 0)
        exe = wine.configured_program(build / "bin" / "QVXChannel.exe", build / "bin" / "QVXDownloader.exe",
                                      root / "program", **config)
        print(f"== configuration block {json.dumps(config, ensure_ascii=False)}", flush=True)

        with contextlib.ExitStack() as servers:
            def server(offset):
                started = HttpsServer(base + offset, *ca.server())
                try:
                    started.start()
                except OSError as error:
                    raise Failure(f"cannot listen on localhost:{base + offset}: {error.strerror}") from None
                servers.callback(started.stop)
                return started
            list_server, fallback, signed, library = (server(offset) for offset in (
                PRIMARY_LIST_PORT, FALLBACK_LIST_PORT, SIGNED_REPORT_PORT, LIBRARY_REPORT_PORT))
            cat.serve(list_server, packages=False)
            for c in cat.components:
                list_server.route(urllib.parse.urlsplit(c.served_url).path,
                                  lambda req, path=c.path: req.reply(200, path.read_bytes(), delay=PACKAGE_DELAY,
                                                                     chunk_size=PACKAGE_CHUNK))
            cat.serve(fallback, packages=False)
            reports = ReportServer(tl_server=library, https_server=signed)
            desktop = Desktop(display.name, shots)
            print("== running " + ("silently" if args.silent else f"in the window ({args.lang})"), flush=True)
            failure = None
            try:
                code = run_silent(wine, exe, desktop) if args.silent else run_in_window(wine, exe, desktop, reports)
            except Failure as error:
                failure, code = error, None
            try:
                reports.wait_for_milestone(("step", 1003, 10), timeout=20)
            except AssertionError:
                pass  # the summary shows what did arrive
            events = list(reports.events)
        result = summary(wine, build, code, events, desktop.shots)
        if failure:
            raise failure
        return result
    finally:
        wine.stop()
        display.close()


def summary(wine, build, code, events, shots):
    ok = code == 0
    lines = []
    lines.append("== components (HKLM, 32-bit view)")
    store = None
    for id_ in INSTALL_ORDER:
        name, key, _ = KNOWN[id_]
        folder = wine.reg_query("HKEY_LOCAL_MACHINE\\" + key, "InstallPath", view=32)
        version = wine.reg_query("HKEY_LOCAL_MACHINE\\" + key, "Version", view=32)
        installed = bool(folder) and host_path(wine, folder).is_dir()
        ok &= installed
        lines.append(f"  {id_:>2} {name:7} {version or '-':10} {folder or 'not installed'}")
        if id_ == 7 and folder:
            store = host_path(wine, folder)
    lines.append(f"== report events ({len(events)}, in order of arrival)")
    lines += [f"  {describe(e)}" for e in events]
    outcome = [m[2] for m in milestones_of(events) if m[:2] == ("step", 1003)]
    ok &= outcome == [10]

    # The tool exits with 1 when the shell cannot read the link (no shortcut was made).
    link = json.loads(wine.run(build / "tests" / "qvx_lnk_read.exe", f"desktop:{GAME}.lnk", expect=(0, 1))
                      .stdout.decode("utf-8") or "{}")
    if link.get("exists"):
        lines.append(f"== shortcut {link['path']}")
        lines.append(f"  target {link['target']}  arguments \"{link['arguments']}\"")
        lines.append(f"  icon {link['icon_path']},{link['icon_index']}  description \"{link['description']}\"")
    else:
        lines.append("== shortcut: none")
        ok = False
    runs = read_records(store / "Bazaarly.record.jsonl") if store else []
    if runs:
        for run in runs:
            lines.append(f"== store started: Bazaarly.exe \"{run['arguments']}\"")
    else:
        lines.append("== store started: never")
        ok = False
    try:
        logs = sorted(wine.log_dir.glob("QVXDownloader_*.log"), key=os.path.getmtime)
        lines.append(f"== log file {logs[-1]}")
    except (IndexError, FileNotFoundError):
        lines.append("== log file: none")
        ok = False
    lines.append("== screenshots")
    lines += [f"  {s}" for s in shots]
    state = outcome[-1] if outcome else "none"
    lines.insert(0, f"== outcome: {'SUCCESS' if ok else 'FAILED'} (exit code {'none, ended by the job' if code is None else code}, install state {state})")
    print("\n".join(lines))
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as error:
        sys.exit(f"main job failed: {error}")
    except subprocess.TimeoutExpired as error:
        sys.exit(f"main job failed: a step did not end: {error}")
    except subprocess.CalledProcessError as error:
        sys.exit(f"main job failed: {error}")
    except OSError as error:  # a fixture port taken, a missing tool
        sys.exit(f"main job failed: {error}")

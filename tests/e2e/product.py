"""The whole program as a user meets it: its window on the X display driven with xdotool, the
fixture servers it installs from, and what it leaves (registry, files, shortcuts, reports, log).
Shared by the window tests and the acceptance suite; their fixtures (desktop, fresh, game_icon) are
in conftest.py.
"""
import inspect
import json
import os
import pathlib
import subprocess
import tempfile
import time
import urllib.parse

from wineenv import ENDS_S, finished, log_lines, until

WINDOW_NAME = "QVXDownloader"
GREEN = (0x00, 0xC2, 0x49)
BLUE = (0x0E, 0x6E, 0xFF)
TRACK = (0x35, 0x3A, 0x59)

# Where the layout puts the controls (window pixels at 96 DPI).
INSTALL_BTN = (231, 270)
CUSTOM_INSTALL_BTN = (340, 260)
PATH_EDIT = (150, 270)
CUSTOM_INSTALL_INSTALL_BTN = (402, 270)
COMPLETE_BTN = (231, 270)
SHORTCUT_OPTION = (332, 271)
CLOSE_BTN = (446, 15)
# A point inside the main button of the start view (blue) and of the complete view (green).
MAIN_BUTTON = (170, 254)


def near(pixel, colour, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def xdotool(*args, timeout=30, env=None):
    """xdotool's answer; a call that fails fails the test. A search that finds nothing exits with 1
    and prints nothing: that is an answer (no such window), not a failure."""
    result = subprocess.run(["xdotool", *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=timeout, env=env)
    out = result.stdout.decode().strip()
    found_nothing = args[0] == "search" and result.returncode == 1 and not out
    assert result.returncode == 0 or found_nothing, \
        f"xdotool {' '.join(map(str, args))} returned {result.returncode}: {result.stderr.decode().strip()}"
    return out


def grab(window, timeout=30, env=None):
    """The window's picture as PNG bytes (ImageMagick's import); a grab that fails fails the test."""
    result = subprocess.run(["import", "-window", str(window), "png:-"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=timeout, env=env)
    assert result.returncode == 0 and result.stdout, \
        f"import -window {window} returned {result.returncode}: {result.stderr.decode().strip()}"
    return result.stdout


class Desktop:
    """The X display the windows run on, and xdotool on it."""

    def __init__(self, out):
        self.out = out

    def xdotool(self, *args, timeout=30):
        return xdotool(*args, timeout=timeout)

    def visible(self, name):
        """X ids of the visible windows named exactly `name`."""
        return self.xdotool("search", "--onlyvisible", "--name", f"^{name}$").split()

    def find(self, name, timeout=60):
        """The X id of the visible window named exactly `name`."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            ids = self.visible(name)
            if ids:
                return ids[-1]
            time.sleep(0.2)
        raise AssertionError(f"no visible window named {name}")

    def gone(self, name):
        return not self.visible(name)

    def wait_gone(self, name, timeout=10):
        """True once no visible window is named `name`, False when one still is after `timeout` s."""
        deadline = time.monotonic() + timeout
        while self.visible(name):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.2)
        return True

    def click(self, window, point):
        self.xdotool("mousemove", "--window", window, point[0], point[1])
        time.sleep(0.2)  # the hot state first, as a real pointer would give it
        self.xdotool("click", "--window", window, 1)

    def type_text(self, window, text):
        self.focus(window)
        self.xdotool("type", "--delay", "20", text)

    def paste_text(self, window, text):
        """Enters `text` through the clipboard (Ctrl+V). Typing characters the keyboard map lacks
        makes xdotool remap a key for each one and take the mapping back at once; a loaded machine
        lets Wine read some of those keys under the old map and drop their characters. Wine asks the
        clipboard's owner for its text when the edit box pastes, which cannot be missed. xclip goes
        on serving the text in the background until the next owner takes the clipboard (or the
        display ends)."""
        # Its standard error goes to a file: a pipe would stay open in the serving child.
        with tempfile.TemporaryFile() as errors:
            result = subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode("utf-8"),
                                    timeout=30, stdout=subprocess.DEVNULL, stderr=errors)
            errors.seek(0)
            assert result.returncode == 0, f"xclip returned {result.returncode}: {errors.read().decode().strip()}"
        self.key(window, "ctrl+v")

    def key(self, window, *keys):
        self.focus(window)
        self.xdotool("key", *keys)

    def focus(self, window):
        # Keys go to the window that has the input focus, as a user's would. (Xvfb runs no window
        # manager: xdotool's windowactivate always fails there; the focus is set directly.)
        self.xdotool("windowfocus", "--sync", window)

    def shot(self, window, name):
        from PIL import Image
        path = self.out / f"{name}.png"
        path.write_bytes(grab(window))
        return Image.open(path).convert("RGB")

    def wait_for_paint(self, window, timeout=60):
        """Returns once the window shows more than one colour: its first picture is on screen (a
        window is drawn whole, from one bitmap). Under emulation or load that may take seconds."""
        import io
        from PIL import Image
        deadline = time.monotonic() + timeout
        while True:
            picture = Image.open(io.BytesIO(grab(window))).convert("RGB")
            if any(low != high for low, high in picture.getextrema()):
                return
            assert time.monotonic() < deadline, f"window {window} was not painted within {timeout} s"
            time.sleep(0.2)


# The program and its world -------------------------------------------------------------------------
PRIMARY_LIST_PORT = 1
FALLBACK_LIST_PORT = 2
WS_VISIBLE = 0x10000000
PACKAGE = "com.p.game"
GAME = "Game G"
FINISH = {"supplyid": 686, "pkgName": PACKAGE, "gameName": GAME, "marketExternParams": "",
          "installMarket": True}
# The windows run in these tests: the other tests' runs skip them.
WITH_WINDOW = {"QVX_TEST_NO_WINDOW": None}


def program_view(method):
    """`method` (reg_import or reg_query) bound to the registry view the program keeps its keys in."""
    if "view" in inspect.signature(method).parameters:
        return lambda *args: method(*args, view=32)
    return method


def reg_text(value):
    return value.replace("\\", "\\\\").replace('"', '\\"')


def installed_store(wine, tool, folder):
    """The store component as an earlier run left it: its key files, and its key with
    "InstallPath" (without a trailing backslash, as the pipeline writes it) and "Version"."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "Bazaarly.exe").write_bytes(tool("qvx_fixture_store").read_bytes())
    (folder / "QJ.dll").write_bytes(b"qj")
    record_install(wine, 7, wine.windows_path(folder))
    return folder


def record_install(wine, id_, install_path, version="1.0.7.0"):
    """The component's key as its installer leaves it: "InstallPath" and "Version"."""
    program_view(wine.reg_import)(f"REGEDIT4\n\n[{component_key(wine, id_)}]\n"
                                  f"\"InstallPath\"=\"{reg_text(install_path)}\"\n\"Version\"=\"{version}\"\n")


def store_runs(folder):
    from catalog import read_records
    return read_records(folder / "Bazaarly.record.jsonl")


def desktop_link(wine, tool, name):
    """What the shell reads from the desktop's link `name`. The tool exits with 1 when the shell
    could not read it (a missing link among others), as its "result" says."""
    result = wine.run(tool("qvx_lnk_read"), f"desktop:{name}", expect=(0, 1))
    link = json.loads(result.stdout.decode("utf-8"))
    assert result.returncode == (0 if link["result"] >= 0 else 1), (result.returncode, link)
    return link


def remove_desktop_link(wine, tool, name):
    link = desktop_link(wine, tool, name)
    if link["exists"]:
        path = link["path"]
        os.remove(pathlib.Path(path[2:].replace("\\", "/")) if path.startswith("Z:") else
                  wine.drive_c / path[3:].replace("\\", "/"))


def log_texts(wine, module, log=None):
    return [(function, text) for _, _, function, text in log_lines(log or wine.latest_log(), module)]


def assert_store_started_in_its_folder(wine, run, store_windows, log=None):
    """The store ran as the file it is, with its own folder as working folder; under Wine, which has
    no shell window, it was started as the program itself after a Warn line saying why."""
    store_exe = f"{store_windows}\\Bazaarly.exe"
    assert run["cwd"].lower() == store_windows.lower(), run
    assert run["commandLine"].lower() == f'"{store_exe}" {run["arguments"]}'.lower(), run
    warned = [text.lower() for _, text in log_texts(wine, "Window", log)]
    assert (f"start {store_exe} as the desktop's user: GetShellWindow found no shell window; it is started as "
            "administrator").lower() in warned, warned


def assert_finish_actions(wine, tool, store, expected_icon, store_windows=None):
    """The store ran once with the exact command line, and the game's shortcut reads back right.
    `store` is the store's folder on the host, `store_windows` its Windows path when it is not the
    host path seen through Z: (a folder in the prefix's C: drive)."""
    runs = store_runs(store)
    assert len(runs) == 1, runs
    assert runs[0]["arguments"] == f" -pkg {PACKAGE} -apksupplyid 686 -displayname {GAME} "
    store_win = store_windows or wine.windows_path(store)
    assert_store_started_in_its_folder(wine, runs[0], store_win)
    link = desktop_link(wine, tool, f"{GAME}.lnk")
    assert link["exists"] and link["result"] == 0, link
    assert link["target"].lower() == f"{store_win}\\Bazaarly.exe".lower()
    assert link["arguments"] == f" -startpkg {PACKAGE}  -from DesktopLink"
    assert link["description"] == GAME
    icon = f"{store_win}\\Icons\\{PACKAGE}\\Game.Ico"
    assert link["icon_path"].lower() == icon.lower() and link["icon_index"] == 0
    assert (store / "Icons" / PACKAGE / "Game.Ico").read_bytes() == expected_icon
    assert ("CMainWnd::FinishInstall", f"start bazaarly in command line:  -pkg {PACKAGE} -apksupplyid 686 "
            f"-displayname {GAME} ") in log_texts(wine, "Window")
    assert ("CMainWnd::FinishInstall", f"create game: {PACKAGE} desktop icon result:[0]") in log_texts(wine, "Res")


def run_window(wine, exe, env=None, stderr=None):
    e = dict(WITH_WINDOW)
    e.update(env or {})
    # Standard error goes where the caller says, else to the file popen keeps for finished().
    return wine.popen(exe, env=e, stdout=subprocess.DEVNULL, **({} if stderr is None else {"stderr": stderr}))


def open_window(wine, exe, desktop, env=None, stderr=None):
    """Starts the program with its window; (process, X id of the shown window)."""
    # The pointer away from where the window comes up: a button under it would show its hot state.
    desktop.xdotool("mousemove", 0, 0)
    process = run_window(wine, exe, env, stderr)
    try:
        window = desktop.find(WINDOW_NAME)
        desktop.wait_for_paint(window)
    except BaseException:
        process.kill()
        raise
    time.sleep(0.3)  # the start view's timers and tip state settle
    return process, window



def install_with_clicks(desktop, window, name):
    """From the start view: install_btn, then the complete view once the run has succeeded."""
    wait_for_view(desktop, window, f"{name}_start", MAIN_BUTTON, BLUE, timeout=20)
    desktop.click(window, INSTALL_BTN)
    return wait_for_view(desktop, window, f"{name}_complete", MAIN_BUTTON, GREEN)


def finish(desktop, window, process):
    desktop.click(window, COMPLETE_BTN)
    finished(process, ENDS_S)


def install_run(wine, exe, desktop, name):
    """One run of the program installing with clicks, then starting the store from the complete view."""
    process, window = open_window(wine, exe, desktop)
    try:
        install_with_clicks(desktop, window, name)
        finish(desktop, window, process)
    finally:
        process.kill()


def box_button(image, colour=GREEN):
    """Centre of the area of `colour` in a message box picture (its yes button)."""
    points = [(x, y) for y in range(35, image.height) for x in range(image.width) if near(image.getpixel((x, y)), colour, 10)]
    assert points, "no button of that colour in the box"
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def close_and_confirm(desktop, window, shot_name):
    """Clicks the close button and answers yes in the question box (its picture kept)."""
    desktop.click(window, CLOSE_BTN)
    box = desktop.find("MessageBox")
    desktop.wait_for_paint(box)
    desktop.click(box, box_button(desktop.shot(box, shot_name)))


FACES = {"en": "Noto Sans CJK SC", "zh_CN": "Noto Sans CJK SC", "ko": "Noto Sans CJK SC",
         "ru": "Noto Sans CJK SC", "th": "Garuda"}


LANGUAGE_KEY = "HKEY_CURRENT_USER\\Software\\Norvane\\Kestrova"
FONT_REPLACEMENTS = "HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements"


def set_language(wine, language):
    """The recorded language the program uses unchanged, and an "Arial" that covers it; both are put
    back when the test ends."""
    wine.keep(FONT_REPLACEMENTS, "Arial")
    wine.keep(LANGUAGE_KEY, "UserLanguage", view=32)
    wine.reg_import("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n"
                    f"\"Arial\"=\"{FACES[language]}\"\n")
    program_view(wine.reg_import)(
        f"REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Norvane\\Kestrova]\n\"UserLanguage\"=\"{language}\"\n")


def catalog(tmp_path, port_base, components):
    from catalog import write_catalog
    return write_catalog(tmp_path / "served", f"https://localhost:{port_base + PRIMARY_LIST_PORT}", components)


def package_path(component):
    """The URL path `component`'s package is served at."""
    return urllib.parse.urlsplit(component.served_url).path


def slow_package(server, component, delay, chunk=65536):
    """Serves `component`'s package in pieces of `chunk` bytes with `delay` seconds before each."""
    data = component.path.read_bytes()
    server.route(package_path(component), lambda req: req.reply(200, data, delay=delay, chunk_size=chunk))


def progress_fill(image):
    """How far the progress bar (462x3 at y 230) is filled, in pixels."""
    row = [image.getpixel((x, 231)) for x in range(462)]
    filled = [x for x, p in enumerate(row) if not near(p, TRACK, 12)]
    return filled[-1] + 1 if filled and filled[0] == 0 else 0


def wait_for_picture(desktop, window, name, test, what, timeout=30):
    """The window's picture (kept as `name`) once `test(picture)` holds; fails with `what` when it
    does not within `timeout` seconds."""
    return until(lambda: (lambda image: image if test(image) else None)(desktop.shot(window, name)), what,
                 timeout, pace=0.3)


def wait_for_view(desktop, window, name, point, colour, timeout=90):
    return wait_for_picture(desktop, window, name, lambda image: near(image.getpixel(point), colour),
                            f"the {name} view did not show", timeout)


def host_path(wine, windows_path):
    """The host path of a path in the prefix (drive C: or the host's root as Z:)."""
    drive, rest = windows_path[0].upper(), windows_path[2:].replace("\\", "/").lstrip("/")
    return (pathlib.Path("/") if drive == "Z" else wine.drive_c) / rest


def component_key(wine, id_):
    from catalog import KNOWN
    return "HKEY_LOCAL_MACHINE\\" + KNOWN[id_][1]


def served_catalog(tmp_path, port_base, https_server, components):
    """The catalog of `components`, written and served on the primary list server: (catalog, server)."""
    cat = catalog(tmp_path, port_base, components)
    return cat, cat.serve(https_server(port_base + PRIMARY_LIST_PORT))

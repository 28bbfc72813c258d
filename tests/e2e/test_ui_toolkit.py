"""The UI toolkit's window behaviour, driven with xdotool under Xvfb through the preview program:
hot and pushed button states, click notifications, the caption drag, the key filter and the close
code, timers, a modal box that disables its owner, the DPI scaling, and the error box of a layout
that cannot be built.
"""
import os
import queue
import re
import subprocess
import threading
import time

import pytest

from product import xdotool
from wineenv import PREVIEW_ENV, preview_ended, until, xvfb_log_tail

BLUE = (0x0E, 0x6E, 0xFF)
TRACK = (0x35, 0x3A, 0x59)  # installing_progress's background
TITLE = "UiToolkitTest"
DESKTOP_KEY = "HKEY_CURRENT_USER\\Control Panel\\Desktop"


@pytest.fixture(scope="module")
def preview(wine, tool):
    if not os.environ.get("DISPLAY"):
        pytest.skip("no X display (start Xvfb and set DISPLAY)")
    # 96 DPI for this module; the prefix's own value comes back after it.
    before = wine.reg_value_line(DESKTOP_KEY, "LogPixels")
    wine.reg_import(f"REGEDIT4\n\n[{DESKTOP_KEY}]\n\"LogPixels\"=dword:00000060\n")
    yield tool("qvx_ui_preview")
    wine.reg_import(f"REGEDIT4\n\n[{DESKTOP_KEY}]\n{before}\n")


def xdo(*args):
    return xdotool(*args)


def find_window(name, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ids = xdo("search", "--onlyvisible", "--name", f"^{name}$").split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    raise AssertionError(f"no window named {name}")


def geometry(window):
    out = xdo("getwindowgeometry", "--shell", window)
    values = dict(line.split("=") for line in out.splitlines())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def row(window, y, left, right):
    """The on-screen colours of the window's row y from column left up to right."""
    shot = subprocess.run(["import", "-window", "root", "png:-"], stdout=subprocess.PIPE, check=True,
                          timeout=30).stdout
    wx, wy, _, _ = geometry(window)
    raw = subprocess.run(["convert", "png:-", "-crop", f"{right - left}x1+{wx + left}+{wy + y}", "-depth", "8",
                          "rgb:-"], input=shot, stdout=subprocess.PIPE, check=True, timeout=30).stdout
    assert len(raw) == 3 * (right - left), len(raw)
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def pixel(window, x, y):
    """The on-screen colour at window coordinates (x, y)."""
    return row(window, y, x, x + 1)[0]


class Session:
    """A preview run kept open (--stay): its stdout lines, its window and its control rectangles."""

    def __init__(self, wine, preview, *args):
        self.process = wine.popen(preview, "--layout", "qvxdownloader.xml", "--lang", "en", "--title", TITLE,
                                  "--dump", "--stay", *args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, encoding="utf-8", env=PREVIEW_ENV)
        self.lines = queue.Queue()
        self.errors = []  # its standard error, read as it comes (a full pipe would stop it)
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.errors.extend(self.process.stderr), daemon=True).start()
        self.rects = {}
        self.dpi = None
        while True:
            line = self.next_line(60)
            if line == "ready":
                break
            m = re.match(r"(\S+) (-?\d+),(-?\d+),(-?\d+),(-?\d+) shown=(\d)", line)
            if line.startswith("dpi "):
                self.dpi = int(line.split()[1])
            elif m and m.group(1) not in self.rects:
                self.rects[m.group(1)] = tuple(int(v) for v in m.groups()[1:5])
        self.window = find_window(TITLE)
        time.sleep(0.5)

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, timeout=15):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the preview printed nothing more; {self.ended()}") from None

    def expect(self, wanted, timeout=15):
        deadline = time.time() + timeout
        seen = []
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.time()))
            except queue.Empty:
                break
            seen.append(line)
            if line == wanted:
                return seen
        raise AssertionError(f"no line {wanted!r}; saw {seen}; {self.ended()}")

    def quiet(self, seconds=1.0):
        """The lines printed in the next `seconds`."""
        time.sleep(seconds)
        out = []
        while not self.lines.empty():
            out.append(self.lines.get())
        return out

    def centre(self, name):
        l, t, r, b = self.rects[name]
        return (l + r) // 2, (t + b) // 2

    def move(self, x, y):
        xdo("mousemove", "--window", self.window, x, y)
        time.sleep(0.4)

    def click(self, name):
        self.move(*self.centre(name))
        xdo("click", 1)

    def ended(self):
        """How the preview ended (or that it still runs), for a failure message."""
        self.process.poll()
        return preview_ended(self.process, "".join(self.errors).encode())

    def wait(self, expect=0, timeout=20):
        """Waits for the preview's end and checks its exit code (its standard error in the failure)."""
        self.process.wait(timeout=timeout)
        assert self.process.returncode == expect, self.ended()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def session(wine, preview):
    sessions = []

    def start(*args):
        # The pointer away from where the window opens: one left over a control by an earlier test
        # would show it hot.
        xdo("mousemove", 0, 0)
        s = Session(wine, preview, *args)
        sessions.append(s)
        return s
    yield start
    for s in sessions:
        s.kill()


@pytest.mark.win32
def test_button_states_click_caption_drag_and_key_filter(session):
    s = session("--view", "start")
    left, top, right, bottom = s.rects["install_btn"]
    spot = (left + 4, top + 4)  # background, away from the text
    assert pixel(s.window, *spot) == BLUE

    s.move(*s.centre("install_btn"))
    until(lambda: (lambda hot: hot != BLUE and all(h >= b for h, b in zip(hot, BLUE)))(pixel(s.window, *spot)),
          "install_btn did not turn lighter while hot")
    xdo("mousedown", 1)
    until(lambda: (lambda pushed: pushed != BLUE and all(p <= b for p, b in zip(pushed, BLUE)))(
          pixel(s.window, *spot)), "install_btn did not turn darker while pushed")
    xdo("mouseup", 1)
    s.expect("click install_btn")

    # Pressed on the button, released elsewhere: no click.
    xdo("mousedown", 1)
    s.move(left - 60, top)
    xdo("mouseup", 1)
    s.move(left - 80, top - 40)
    assert pixel(s.window, *spot) == BLUE
    assert not [line for line in s.quiet() if line.startswith("click")]

    # The caption band drags the window; the rest of the window does not.
    x0, y0, width, height = geometry(s.window)
    assert (width, height) == (462, 312)
    s.move(200, 15)
    xdo("mousedown", 1)
    for step in range(1, 6):
        xdo("mousemove", x0 + 200 + 8 * step, y0 + 15 + 6 * step)
        time.sleep(0.1)
    xdo("mouseup", 1)
    x1, y1, _, _ = until(lambda: (lambda g: g if g[:2] == (x0 + 40, y0 + 30) else None)(geometry(s.window)),
                         "the caption drag did not move the window by (40, 30)")
    s.move(200, 150)
    xdo("mousedown", 1)
    xdo("mousemove", x1 + 260, y1 + 180)
    xdo("mouseup", 1)
    time.sleep(0.5)  # nothing is to happen: no event marks "the window stayed"
    assert geometry(s.window)[:2] == (x1, y1)

    # Keys pass the window's filter before dispatch; the filter closes with Esc and its code.
    xdo("key", "--window", s.window, "F5")
    s.expect("key 116")
    xdo("key", "--window", s.window, "Escape")
    s.expect("key 27")
    s.wait(expect=27)


def test_timers_and_a_modal_box_that_disables_its_owner(session):
    s = session("--view", "start", "--timer", "bkg_layout=7,300", "--box-on", "install_btn")
    s.expect("timer bkg_layout 7")
    s.expect("timer bkg_layout 7")

    s.click("install_btn")
    s.expect("click install_btn")
    s.expect("box open")
    box = find_window("MessageBox")
    bx, by, bw, bh = geometry(box)
    wx, wy, ww, wh = geometry(s.window)
    assert (bw, bh) == (280, 150)  # the message box layout's size
    assert abs((bx + bw // 2) - (wx + ww // 2)) <= 1 and abs((by + bh // 2) - (wy + wh // 2)) <= 1  # centred

    # The owner takes no clicks while the box is open; its timers keep running.
    s.click("custom_install_btn")
    lines = s.quiet(1.0)
    assert not [line for line in lines if line.startswith("click")], lines
    assert "timer bkg_layout 7" in lines

    # yes_btn of the message box layout (80,89)-(160,115) with two buttons.
    xdo("mousemove", "--window", box, 120, 102)
    time.sleep(0.4)
    xdo("click", 1)
    s.expect("box 1")
    # The owner is enabled again.
    s.click("custom_install_btn")
    s.expect("click custom_install_btn")
    s.click("close_btn")
    s.expect("click close_btn")
    s.wait()


def test_option_toggles_and_progress_is_drawn_at_its_value(session):
    s = session("--view", "complete")
    s.click("create_icon_opt")
    s.expect("selectchanged create_icon_opt 0")
    s.click("create_icon_opt")
    s.expect("selectchanged create_icon_opt 1")
    s.click("close_btn")
    s.wait()

    # On screen, the bar is filled from its left end to its value's share of its width; the track
    # colour is what is left.
    for value in (25, 70):
        s = session("--view", "installing", "--progress", f"installing_progress={value}")
        left, top, right, bottom = s.rects["installing_progress"]
        colours = row(s.window, (top + bottom) // 2, left, right)
        filled = [x for x, colour in enumerate(colours) if colour != TRACK]
        wanted = (right - left) * value / 100
        assert filled and filled[0] == 0 and filled == list(range(len(filled))), (value, filled)
        assert abs(len(filled) - wanted) <= 2, (value, len(filled), wanted)
        s.click("close_btn")
        s.wait()


def test_sizes_scale_with_the_system_dpi(wine, preview, session):
    wine.reg_import("REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n\"LogPixels\"=dword:00000090\n")
    try:
        s = session("--view", "start")
        assert s.dpi == 144
        assert geometry(s.window)[2:] == (693, 468)
        assert s.rects["install_btn"] == (249, 376, 444, 436)
        left, top, _, _ = s.rects["install_btn"]
        assert pixel(s.window, left + 4, top + 4) == BLUE
        s.click("close_btn")
        s.wait()
    finally:
        wine.reg_import("REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n\"LogPixels\"=dword:00000060\n")


def test_a_layout_that_cannot_be_built_shows_an_error_box_and_ends_with_code_1(wine, preview, tmp_path):
    if not os.environ.get("DISPLAY"):
        pytest.skip("no X display")
    (tmp_path / "broken.xml").write_text('<Window size="100,50"><VerticalLayout></Window>')
    (tmp_path / "badvalue.xml").write_text('<Window size="100,50"><VerticalLayout width="wide"/></Window>')
    for layout in ("broken.xml", "badvalue.xml", "missing.xml"):
        process = wine.popen(preview, "--dir", wine.windows_path(tmp_path), "--layout", layout,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=PREVIEW_ENV)
        try:
            try:
                box = find_window("Error")
            except AssertionError:
                # Say whether the preview had ended, with what, or was still running without its box.
                if process.poll() is None:
                    raise AssertionError(f"{layout}: no error box, the preview still running\n"
                                         f"X server: {xvfb_log_tail()}") from None
                raise AssertionError(f"{layout}: no error box: {preview_ended(process, process.communicate()[1])}") from None
            xdo("key", "--window", box, "Return")
            _, err = process.communicate(timeout=30)
            assert process.returncode == 1, f"{layout}: {preview_ended(process, err)}"
        finally:
            if process.poll() is None:
                process.kill()

"""Networks that answer badly: a login page instead of the list, a certificate nobody trusts, a
package connection that breaks off, a slow server, list hosts that accept and never answer. One run
of the real program per row, one small component each, silent unless the row needs the window; a
failing row changes nothing outside the download folder."""
import datetime
import os
import pathlib
import re
import threading
import time
from collections import namedtuple

import pytest

from product import (CLOSE_BTN, FINISH, INSTALL_BTN, WITH_WINDOW, close_and_confirm, component_key, open_window,
                     package_path, program_view, served_catalog)
from wineenv import ENDS_S, finished, log_lines

from https_server import held, ranged, static  # noqa: E402  (tests/fixtures is on the path, see conftest.py)

SCREENSHOTS = "bad_networks"

PRIMARY_PORT, FALLBACK_PORT = 1, 2
# A portal's sign-in page: HTML, but its <meta> is never closed, so it is no XML document.
LOGIN_PAGE = (b"<html><head><meta charset=\"utf-8\"><title>Sign in</title></head>"
              b"<body><form action=\"/login\"><input name=\"user\"></form></body></html>")
# One that happens to be well-formed: a document without a single record.
WELL_FORMED_LOGIN_PAGE = b"<html><head><title>Sign in</title></head><body><p>Sign in</p></body></html>"
PACKAGE_SIZE = 512 << 10


def outside_download_folder(wine):
    """Every file of drive C: with its size and time, except Windows' own, the download folder (C:\\Temp),
    the user's temporary folder (logs, the list's temporary file) and the report library's copy."""
    skipped = {wine.drive_c / "windows", wine.drive_c / "Temp"}
    for user in (wine.drive_c / "users").iterdir():
        skipped |= {user / "Temp", user / "AppData" / "Local" / "Norvane", user / "AppData" / "Local" / "Temp",
                    user / "AppData" / "Roaming" / "Norvane" / "Skyrelay"}  # the machine identity, at start-up
    found = {}
    for root, dirs, files in os.walk(wine.drive_c):
        here = pathlib.Path(root)
        dirs[:] = [d for d in dirs if here / d not in skipped]
        for name in files:
            st = (here / name).lstat()
            found[str(here / name)] = (st.st_size, st.st_mtime_ns)
    return found


def list_servers(primary, fallback):
    return ((primary, "/downloads/xml/compoment.xml"), (fallback, "/open/plyq/xml/compoment.xml"))


def login_page(body):
    def serve(cat, primary, fallback, wine):
        for server, path in list_servers(primary, fallback):
            server.route(path, static(body, content_type="text/html", charset="utf-8"))
    return serve


def never_answer(cat, primary, fallback, wine):
    # The handler threads end with the servers' (they are daemons) or after two minutes.
    for server, path in list_servers(primary, fallback):
        server.route(path, held(threading.Event()))


def drops_twice(cat, primary, fallback, wine):
    c = cat.components[0]
    primary.route(package_path(c), ranged(c.path.read_bytes(), etag='"v1"', drops=(100_000, 150_000)))


SLOW_TAIL = 512 << 10


def download_folder(wine, component):
    return wine.drive_c / "Temp" / "Ferrowind" / "Component" / component.localaddpath


def slow(cat, primary, fallback, wine):
    # 16 KiB every quarter of a second: 64 KiB/s. A package is some 3 MiB of fixture programs, most of
    # a minute at this rate: an earlier run left all but its last 512 KiB, which arrive in 8 s.
    c = cat.components[0]
    data = c.path.read_bytes()
    primary.route(package_path(c), ranged(data, etag='"v1"', delay=0.25, chunk_size=16 << 10))
    folder = download_folder(wine, c)
    folder.mkdir(parents=True)
    (folder / (c.name + ".part")).write_bytes(data[:-SLOW_TAIL])
    (folder / (c.name + ".part.validator")).write_text(f'{c.served_url}\n"v1"\n')


TRAIL_LINE = re.compile(r"^(\d+)-(\d+)-(\d+) (\d+):(\d+):(\d+):(\d+) .*\[Download\].*\] download (\S+): "
                        r"([0-9.e+]+)% at (\d+) kb/s$")


def progress_trail(log, name):
    """(seconds, percent, kb/s) of each progress line the run logged for the package `name`."""
    trail = []
    for line in log.splitlines():
        m = TRAIL_LINE.match(line.rstrip("\r"))
        if m and m.group(8) == name:
            stamp = datetime.datetime(*map(int, m.groups()[:6]), int(m.group(7)) * 1000)
            trail.append((stamp.timestamp(), float(m.group(9)), int(m.group(10))))
    return trail


# A test build waits this long for each answer instead of the engine's 30 s (QVX_TEST_RECEIVE_TIMEOUT_MS).
RECEIVE_TIMEOUT_MS = 1500

# behaviour(catalog, primary, fallback, wine) sets up the servers; both list servers present `cert`; a
# failing row ends with `code` and logs `line` (module, function, text); `window`: run with the window,
# clicked through, asking to close while the list is awaited; `env`: the program's environment.
Row = namedtuple("Row", "behaviour cert code line window env", defaults=(False, None))
ROWS = {
    "login page, not well-formed": Row(login_page(LOGIN_PAGE), "localhost", 3,
                                       ("Component", "CMainWnd::ParseComponentXml", "load component xml failed.")),
    "login page, well-formed": Row(login_page(WELL_FORMED_LOGIN_PAGE), "localhost", 15,
                                   ("Component", "CMainWnd::GetNeedInstallComponentItems",
                                    "component 7 is enabled but the component list has no record of it.")),
    "certificate from an unknown authority": Row(None, "unknownca", 2,
                                                 ("ComponentXml", "CMainWnd::DownloadComponentXml",
                                                  "(the server's certificate or secure channel was refused)")),
    "package connection dropped twice": Row(drops_twice, "localhost", 0, None),
    "server slower than 100 KiB/s": Row(slow, "localhost", 0, None),
    "list hosts that accept and never answer": Row(
        never_answer, "localhost", 2,
        ("ComponentXml", "CMainWnd::DownloadComponentXml", "/open/plyq/xml/compoment.xml failed. http code: 0 "
                                                           "error code: 12002"),
        window=True, env={"QVX_TEST_RECEIVE_TIMEOUT_MS": str(RECEIVE_TIMEOUT_MS)}),
}


def run_with_window(wine, exe, env, desktop, fresh, primary, code):
    """Starts the install with a click; while the list is awaited, clicks the close button and answers
    no; waits for the outcome's error view, then closes the window. Returns the
    seconds from the list's first request to the outcome."""
    process, window = open_window(wine, exe, desktop, env)
    try:
        desktop.click(window, INSTALL_BTN)
        deadline = time.monotonic() + 30
        while not primary.requests_for("/downloads/xml/compoment.xml"):
            assert time.monotonic() < deadline, "the list was never asked for"
            time.sleep(0.1)
        requested = time.monotonic()
        desktop.click(window, CLOSE_BTN)
        asked = time.monotonic()
        box = desktop.find("MessageBox", timeout=5)
        answered = time.monotonic() - asked
        # A window thread held by the request would show it only once the request gave up (each
        # try waits out the receive timeout).
        assert answered < RECEIVE_TIMEOUT_MS / 1000, \
            f"the close question took {answered:.2f} s to show while the list was awaited"
        desktop.wait_for_paint(box)  # ready for its keys
        desktop.key(box, "Escape")  # no: the run goes on
        deadline = time.monotonic() + 10
        while not desktop.gone("MessageBox"):
            assert time.monotonic() < deadline, "the close question did not take its answer"
            time.sleep(0.1)
        assert process.poll() is None, "no closed the window"
        fresh.wait_for_milestone(("step", 1001, code), timeout=60)
        waited = time.monotonic() - requested
        close_and_confirm(desktop, window, "close_after_no_answer")
        finished(process, ENDS_S, expect=code)
    finally:
        process.kill()
    return waited


# The 32-bit run takes the resumed download: the engine's offsets on the shipping build.
@pytest.mark.parametrize("row", [pytest.param(r, marks=pytest.mark.win32) if r == "package connection dropped twice"
                                 else r for r in ROWS])
def test_bad_networks(row, wine, channel, program, tmp_path, fresh, https_server, port_base, request):
    from catalog import Component
    behaviour, cert, code, line, window, env = ROWS[row]
    primary = https_server(port_base + PRIMARY_PORT, cert=cert)
    fallback = https_server(port_base + FALLBACK_PORT, cert=cert)
    cat, _ = served_catalog(tmp_path, port_base, lambda port: primary, [Component(7, size=PACKAGE_SIZE)])
    cat.serve(fallback)
    if behaviour:
        behaviour(cat, primary, fallback, wine)
    exe = wine.configured_program(channel, program, tmp_path / "p", silentMode=0 if window else 1, **FINISH)
    before = outside_download_folder(wine)
    waited = None
    if window:
        waited = run_with_window(wine, exe, env, request.getfixturevalue("desktop"), fresh, primary, code)
    else:
        wine.run(exe, env={**WITH_WINDOW, **(env or {})}, timeout=180, expect=code or 0)
    steps = [m[1:] for m in fresh.milestones() if m[0] == "step"]
    package = package_path(cat.components[0])
    log = [(module, function, text) for _, module, function, text in log_lines(wine.latest_log())]

    if code:
        assert (1001, code) in steps and steps[-1] == (1003, 11), steps
        module, function, text = line
        assert any(m == module and f == function and text in t for m, f, t in log), log
        assert outside_download_folder(wine) == before
        assert program_view(wine.reg_query)(component_key(wine, 7), "InstallPath") is None
        if cert == "unknownca":
            assert primary.requests_for(package) == []
        if behaviour is never_answer:  # three tries on each server, each given up after the receive timeout
            assert waited >= 2 * 3 * RECEIVE_TIMEOUT_MS / 1000, waited
        return

    assert steps[-1] == (1003, 10) and not any(s[0] == 1001 for s in steps), steps
    requests = primary.requests_for(package)
    if row == "package connection dropped twice":
        assert [r.headers.get("Range") for r in requests] == [None, "bytes=100000-", "bytes=250000-"]
        size = cat.components[0].path.stat().st_size
        assert [r.body_sent for r in requests] == [100_000, 150_000, size - 250_000]  # no byte sent twice
    else:
        # The last 512 KiB, at the server's 64 KiB/s: the percentages the window showed (as the log
        # has them) and the speeds recorded agree with that rate, within a wide band.
        size = cat.components[0].path.stat().st_size
        assert [r.headers.get("Range") for r in requests] == [f"bytes={size - SLOW_TAIL}-"]
        trail = progress_trail(wine.latest_log(), cat.components[0].name)
        assert len(trail) >= 3 and trail[-1][1] == 100, trail
        (start, first, _), (end, last, last_speed) = trail[0], trail[-1]
        rate = (last - first) / 100 * size / 1024 / (end - start)
        speed = int(program_view(wine.reg_query)(r"HKEY_CURRENT_USER\Software\Norvane\Kestrova\GameDownload",
                                                 "DownloadSpeed"), 0)
        assert all(32 <= kbs <= 128 for kbs in (rate, last_speed, speed)), (trail, rate, speed)  # around 64

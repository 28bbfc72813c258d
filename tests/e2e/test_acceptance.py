"""Acceptance: whole runs of the real program with its window, its servers and a real prefix, checked
the way a user or a support engineer sees them: the view on screen (screenshot pixels), the reports
received in order, the log, the registry and the files.

Screenshots of every stage are kept in build/<preset>/screenshots/acceptance/.
"""
import glob
import os
import signal
import threading
import time

import pytest

from catalog import PRIMARY_LIST_PATH, Component
from https_server import ranged, sequence
from product import (BLUE, FINISH, GREEN, INSTALL_BTN, MAIN_BUTTON, TRACK, WINDOW_NAME, WITH_WINDOW,
                     assert_store_started_in_its_folder, close_and_confirm, component_key, finish, host_path,
                     install_run, install_with_clicks, log_texts, near, open_window, package_path, program_view,
                     record_install, served_catalog, slow_package, store_runs, wait_for_view)
from report_server import milestones_of, step_events
from wineenv import (CRASH_RUN_S, CRASHED, ENDS_S, LOADED_ROOM_S, SECOND_INSTANCE, STOPS_S, USER_ENDED, finished,
                     log_lines)

pytest.importorskip("PIL.Image")
pytestmark = pytest.mark.acceptance
SCREENSHOTS = "acceptance"

USER_KEY = r"HKEY_CURRENT_USER\Software\Norvane\Kestrova"


def milestones_since(reports, since, last, timeout=30):
    """The milestones after the first `since` ones, once `last` is among them."""
    events = reports.wait_until(lambda arrived: last in milestones_of(arrived)[since:], timeout)
    return milestones_of(events)[since:]


def steps(milestones, *numbers):
    return [m for m in milestones if m[0] == "step" and m[1] in numbers]


def texts(wine, module, log=None):
    """The texts of the log's lines of `module` (the latest log unless given)."""
    return [text for _, text in log_texts(wine, module, log)]


def registry(wine, id_, value):
    return program_view(wine.reg_query)(component_key(wine, id_), value)


def installed_folder(wine, id_):
    return host_path(wine, registry(wine, id_, "InstallPath"))


# Runs after an earlier one --------------------------------------------------------------------------
def test_second_run_after_an_install_opens_straight_on_the_complete_view(wine, program, channel, tmp_path, fresh,
                                                                          desktop, https_server, port_base):
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7), Component(1)])
    exe = wine.configured_program(channel, program, tmp_path / "p", installUI=True, **FINISH)
    install_run(wine, exe, desktop, "first_run")
    first = fresh.wait_for_milestone(("step", 1003, 10))
    lists_fetched = len(server.requests_for(PRIMARY_LIST_PATH))

    process, window = open_window(wine, exe, desktop)
    try:
        # No click yet: the window opens on the complete view.
        wait_for_view(desktop, window, "second_run_complete", MAIN_BUTTON, GREEN, timeout=20)
        finish(desktop, window, process)
    finally:
        process.kill()
    second = milestones_since(fresh, len(first), ("step", 1003, 10))
    assert second == [("step", 1, 0), ("step", 2, 0), ("click", 4), ("step", 1003, 10)]
    assert len(server.requests_for(PRIMARY_LIST_PATH)) == lists_fetched
    assert ("CMainWnd::OnPrepare", "all needed component installed.") in log_texts(wine, "MainWnd")
    runs = store_runs(installed_folder(wine, 7))
    assert len(runs) == 2
    for run in runs:
        assert_store_started_in_its_folder(wine, run, registry(wine, 7, "InstallPath").rstrip("\\"))


def test_a_broken_earlier_install_is_reported_then_installed_again(wine, program, channel, tmp_path, fresh, desktop,
                                                                  https_server, port_base):
    # The store's key as an earlier install left it, its folder since deleted.
    gone = "C:\\Gone\\Market"
    record_install(wine, 7, gone)
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7)])
    exe = wine.configured_program(channel, program, tmp_path / "p", buildid=4242, **FINISH)
    install_run(wine, exe, desktop, "broken")
    milestones = fresh.wait_for_milestone(("step", 1003, 10))
    assert milestones[:2] == [("step", 3, 0), ("step", 1, 0)]
    [broken] = step_events(fresh.events, 3)
    [opened] = step_events(fresh.events, 1)
    assert broken["via"] == opened["via"] == "library"
    assert [broken["record"][f"ireserve{i}"] for i in (5, 6, 7, 8)] == [0, 0, 0, 0]
    # Found before the configuration block is read: the channel's ids come with later reports only.
    assert (broken["environment"]["supplyId"], broken["environment"]["buildId"]) == (0, 0)
    assert (opened["environment"]["supplyId"], opened["environment"]["buildId"]) == (686, 4242)
    store = installed_folder(wine, 7)
    assert registry(wine, 7, "InstallPath") != gone and (store / "Bazaarly.exe").exists()
    assert registry(wine, 7, "Version") == "1.0.7.0"
    [run] = store_runs(store)
    assert_store_started_in_its_folder(wine, run, registry(wine, 7, "InstallPath").rstrip("\\"))


# Runs that fail ---------------------------------------------------------------------------------------
def is_error_view(image):
    """The error view: no button, no progress bar, a line of white text in the bottom part."""
    if near(image.getpixel(MAIN_BUTTON), BLUE) or near(image.getpixel(MAIN_BUTTON), GREEN):
        return False
    if any(near(image.getpixel((x, 231)), TRACK, 12) for x in range(0, 462, 11)):
        return False
    return any(near(image.getpixel((x, y)), (255, 255, 255), 40) for y in range(236, 312) for x in range(462))


def wait_for_error_view(desktop, window, name, timeout=20):
    deadline = time.monotonic() + timeout
    while not is_error_view(desktop.shot(window, name)):
        assert time.monotonic() < deadline, "the error view did not show"
        time.sleep(0.2)


# (how the UI component fails, the outcome code shown)
FAILURES = {
    "package_exits_5": ({"package_exit": 5}, 14),
    "no_installer_unpacked": ({"unpack": False}, 15),
    # The installer finds no folder to install to and exits with 3 having installed nothing.
    "installer_exits_3": ({"unfurl_exit": 3, "reg_key": r"Software\Norvane\Kestrova\Elsewhere"}, 16),
}


@pytest.mark.parametrize("behaviour,code", FAILURES.values(), ids=FAILURES.keys())
def test_a_failing_package_shows_the_error_view_with_its_code(wine, program, channel, tmp_path, fresh, desktop,
                                                              https_server, port_base, behaviour, code):
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7), Component(1, **behaviour)])
    exe = wine.configured_program(channel, program, tmp_path / "p", installUI=True, **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        desktop.click(window, INSTALL_BTN)
        fresh.wait_for_milestone(("step", 1001, code), timeout=90)
        wait_for_error_view(desktop, window, f"error_{code}")
        close_and_confirm(desktop, window, f"close_after_error_{code}")
        finished(process, ENDS_S, expect=code)
    finally:
        process.kill()
    milestones = fresh.wait_for_milestone(("step", 1003, 11))
    assert steps(milestones, 302, 303, 1001, 1003) == [("step", 303, 0), ("step", 302, code), ("step", 1001, code),
                                                       ("step", 1003, 11)]
    assert "stop install by install error." in texts(wine, "Component")
    # The store before it stays installed; the UI is not recorded as installed.
    assert registry(wine, 7, "Version") == "1.0.7.0"
    assert registry(wine, 1, "Version") is None
    assert not (installed_folder(wine, 1) / "dbgbridge.exe").exists()


# Stopped runs ------------------------------------------------------------------------------------------
def wine_processes(wine, name):
    """Host ids of the processes of this prefix whose command line holds `name`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().decode("utf-8", "replace")
            with open(f"/proc/{entry}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if name in command and f"WINEPREFIX={wine.prefix}".encode() in environment:
            found.append(int(entry))
    return found


PACKAGE_DELAY_MS = 12000


def bottom_part(image):
    """The pixels below the picture: the progress bar and the status line."""
    return image.crop((0, 228, 462, 312)).tobytes()


def test_close_during_the_install_ends_within_seconds_and_records_nothing_half_done(
        wine, program, channel, tmp_path, fresh, desktop, https_server, port_base):
    store = Component(7, package_delay_ms=PACKAGE_DELAY_MS)  # the package runs longer than the test waits
    cat, server = served_catalog(tmp_path, port_base, https_server, [store])
    exe = wine.configured_program(channel, program, tmp_path / "p", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        desktop.click(window, INSTALL_BTN)
        fresh.wait_for_milestone(("step", 301, 0), timeout=60)
        # The status line animates while the package runs.
        shown = bottom_part(desktop.shot(window, "installing_package_running"))
        deadline = time.monotonic() + 10
        while bottom_part(desktop.shot(window, "installing_animated")) == shown:
            assert time.monotonic() < deadline, "the installing text does not move"
            time.sleep(0.2)
        close_and_confirm(desktop, window, "close_while_installing")
        # Well before the package would end: the run is not waited for.
        finished(process, STOPS_S, expect=USER_ENDED)
    finally:
        process.kill()
    milestones = fresh.wait_for_milestone(("step", 1003, 2))
    assert steps(milestones, 300, 301, 302, 303, 304, 305, 1001, 1003) == [
        ("step", 300, 0), ("step", 301, 0), ("step", 305, 0), ("step", 1003, 2)]
    assert ("click", 6) in milestones
    # The package the run left goes on to its end on its own; even then nothing counts as installed.
    deadline = time.monotonic() + PACKAGE_DELAY_MS / 1000 + 30
    while wine_processes(wine, store.name):
        assert time.monotonic() < deadline, "the package did not end"
        time.sleep(0.5)
    assert registry(wine, 7, "Version") is None
    assert not (installed_folder(wine, 7) / "Bazaarly.exe").exists()


def test_a_second_start_while_the_window_runs_ends_at_once_and_leaves_it_working(
        wine, program, channel, tmp_path, fresh, desktop, https_server, port_base):
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7)])
    exe = wine.configured_program(channel, program, tmp_path / "p", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        wine.run(exe, env=WITH_WINDOW, expect=SECOND_INSTANCE)
        assert desktop.visible(WINDOW_NAME) == [window], "a second window showed"
        install_with_clicks(desktop, window, "after_second_start")
        finish(desktop, window, process)
    finally:
        process.kill()
    milestones = fresh.wait_for_milestone(("step", 1003, 10))
    assert steps(milestones, 1, 1003) == [("step", 1, 0), ("step", 1003, 10)]
    logs = [open(f, encoding="utf-8").read() for f in sorted(glob.glob(str(wine.log_dir / "QVXDownloader_*.log")))]
    refused = [log for log in logs if "QVXDownloader only run one instance" in log]
    assert len(refused) == 1 and len(logs) == 2
    assert ("Info", "Main", "wWinMain", "QVXDownloader only run one instance") in log_lines(refused[0])
    assert "QVXDownload End." not in refused[0] and "CMainWnd" not in refused[0]
    assert registry(wine, 7, "Version") == "1.0.7.0"


@pytest.mark.win32
def test_a_crash_during_a_download_writes_one_dump_and_reports_it(wine, program, channel, tmp_path, fresh, desktop,
                                                                 https_server, port_base):
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7, size=8 << 20)])
    slow_package(server, cat.components[0], delay=0.5, chunk=16384)  # far longer than the test
    dumps = wine.local_appdata / "downloader_dumps"
    for f in glob.glob(str(dumps / "*")):
        os.remove(f)
    trigger = tmp_path / "crash-now"
    exe = wine.configured_program(channel, program, tmp_path / "p", **FINISH)
    process, window = open_window(wine, exe, desktop, env={"QVX_TEST_CRASH_WHEN": wine.windows_path(trigger)})
    try:
        desktop.click(window, INSTALL_BTN)
        fresh.wait_for_milestone(("step", 201, 0), timeout=60)
        desktop.shot(window, "downloading_before_crash")
        before = int(time.time())
        trigger.write_text("")
        # A 64-bit dump under Wine reads every module's unwind entries one by one through the
        # wine server (tens of thousands of ptrace stops): a second on a quiet machine, past half a
        # minute on a busy one. Windows writes the same dump at once.
        finished(process, CRASH_RUN_S, expect=CRASHED)
        after = int(time.time())
    finally:
        process.kill()
    files = glob.glob(str(dumps / "*.dmp"))
    assert len(files) == 1, files
    assert before - 1 <= int(os.path.basename(files[0])[:-4]) <= after + 1
    with open(files[0], "rb") as f:
        assert f.read(4) == b"MDMP"
    milestones = fresh.wait_for_milestone(("step", 1002, 0))
    assert steps(milestones, 201, 1002, 1003) == [("step", 201, 0), ("step", 1002, 0)]
    log = wine.latest_log()
    assert ("Info", "Main", "wWinMain", "QVXDownload Start.") in log_lines(log)
    assert "QVXDownload End." not in log


def download_under_way(wine, desktop, window, fresh, store):
    """Starts the install and waits until the store's ".part" holds its first MiB: (destination, part)."""
    desktop.click(window, INSTALL_BTN)
    fresh.wait_for_milestone(("step", 201, 0), timeout=60)
    destination = host_path(wine, program_view(wine.reg_query)(USER_KEY, "TempPath")) / "Market" / store.name
    part = destination.parent / (store.name + ".part")
    deadline = time.monotonic() + 60
    while not (part.exists() and part.stat().st_size >= 1 << 20):
        assert time.monotonic() < deadline, "the download did not get under way"
        time.sleep(0.1)
    return destination, part


def test_a_download_cut_by_a_killed_run_resumes_where_it_stopped(wine, program, channel, tmp_path, fresh, desktop,
                                                                 https_server, port_base):
    store = Component(7, size=8 << 20)
    cat, server = served_catalog(tmp_path, port_base, https_server, [store])
    data = store.path.read_bytes()
    path = package_path(store)
    server.route(path, ranged(data, etag='"pkg-1"', delay=0.05, chunk_size=65536))
    exe = wine.configured_program(channel, program, tmp_path / "p", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        destination, part = download_under_way(wine, desktop, window, fresh, store)
        desktop.shot(window, "downloading_before_kill")
        os.kill(process.pid, signal.SIGKILL)  # as a power loss or a forced end would
        finished(process, LOADED_ROOM_S, expect=-signal.SIGKILL)
    finally:
        process.kill()
    held = part.stat().st_size
    assert 0 < held < len(data) and not destination.exists()
    first_run = len(server.requests_for(path))
    deadline = time.monotonic() + 10
    while not desktop.gone(WINDOW_NAME):
        assert time.monotonic() < deadline, "the killed run's window stayed"
        time.sleep(0.1)

    install_run(wine, exe, desktop, "resumed")
    resumed = server.requests_for(path)[first_run:]
    assert [r.headers.get("Range") for r in resumed] == [f"bytes={held}-"]
    assert sum(r.body_sent for r in resumed) == len(data) - held
    log = wine.latest_log()
    temp_text = program_view(wine.reg_query)(USER_KEY, "TempPath")
    assert f"resuming {temp_text}Market\\{store.name} at {held}" in texts(wine, "Download", log)
    assert f"local component file {store.name} md5: {store.md5}" in texts(wine, "Component", log)
    assert destination.read_bytes() == data
    assert registry(wine, 7, "Version") == "1.0.7.0"
    fresh.wait_for_milestone(("step", 1003, 10))


def test_closing_during_a_download_waits_for_its_request_then_the_next_run_resumes(
        wine, program, channel, tmp_path, fresh, desktop, https_server, port_base):
    store = Component(7, size=8 << 20)
    cat, server = served_catalog(tmp_path, port_base, https_server, [store])
    data = store.path.read_bytes()
    path = package_path(store)
    release = threading.Event()

    def first_part_then_held(req):
        """1 MiB of the package, then nothing until the test lets the next piece go."""
        raw = req.raw
        raw.send_response(200)
        for name, value in (("Content-Type", "application/octet-stream"), ("Accept-Ranges", "bytes"),
                            ("ETag", '"pkg-1"'), ("Content-Length", str(len(data)))):
            raw.send_header(name, value)
        raw.end_headers()
        raw.wfile.write(data[:1 << 20])
        raw.wfile.flush()
        release.wait(60)
        try:
            raw.wfile.write(data[1 << 20:(1 << 20) + 65536])
            raw.wfile.flush()
        except OSError:
            pass
        req.drop()
    server.route(path, sequence(first_part_then_held, ranged(data, etag='"pkg-1"')))
    exe = wine.configured_program(channel, program, tmp_path / "p", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        destination, part = download_under_way(wine, desktop, window, fresh, store)
        close_and_confirm(desktop, window, "close_while_a_request_waits")
        fresh.wait_for_milestone(("step", 205, 0))
        # The request waits for the server, with the part open; the program waits for it, its
        # single-instance guard held, well within its bound.
        time.sleep(0.5)
        assert "QVXDownload End." not in wine.latest_log()
        release.set()
        wine.wait_for_log("QVXDownload End.", timeout=STOPS_S)
        finished(process, ENDS_S, expect=USER_ENDED)
    finally:
        release.set()
        process.kill()
    assert "a stopped request is still running" not in wine.latest_log()
    held = part.stat().st_size
    assert 1 << 20 <= held < len(data) and (destination.parent / (store.name + ".part.validator")).exists()

    first_run = len(server.requests_for(path))
    install_run(wine, exe, desktop, "resumed_after_close")
    resumed = server.requests_for(path)[first_run:]
    assert [r.headers.get("Range") for r in resumed] == [f"bytes={held}-"]
    assert destination.read_bytes() == data


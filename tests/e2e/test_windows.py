"""The real windows under Xvfb: the main window driven with clicks (xdotool) through a whole
installation against the fixture servers, the close confirmation, the install folder rules, the
error view, the finish actions (store command line, desktop shortcut read back through the shell),
and the silent window, which is never shown.

Screenshots of every stage are kept in build/<preset>/screenshots/windows/.
"""
import itertools
import json
import os
import ntpath
import shutil
import subprocess
import time

import pytest

from wineenv import CUES_AS_WINDOWS, ENDS_S, RUN_S, STOPS_S, USER_ENDED, finished, log_lines
from product import (BLUE, COMPLETE_BTN, CUSTOM_INSTALL_BTN, CUSTOM_INSTALL_INSTALL_BTN, FINISH, GAME, GREEN,
                     INSTALL_BTN, MAIN_BUTTON, PACKAGE, PATH_EDIT, SHORTCUT_OPTION, WINDOW_NAME, WITH_WINDOW,
                     WS_VISIBLE, assert_finish_actions, box_button, close_and_confirm, component_key, desktop_link,
                     host_path, installed_store, log_texts, near, open_window, package_path, program_view,
                     progress_fill, record_install, remove_desktop_link, served_catalog, set_language, slow_package,
                     store_runs, wait_for_picture, wait_for_view)


Image = pytest.importorskip("PIL.Image")
pytestmark = pytest.mark.acceptance
SCREENSHOTS = "windows"
# Below and right of CUSTOM_INSTALL_INSTALL_BTN, where a tip at the pointer would show; only the
# background is there in the installing and complete views.
BELOW_POINTER = (380, 288, 462, 312)


BACKGROUNDS = None
# A point of the options view's own install button (green), and of the shortcut option's tick.
OPTIONS_INSTALL = (368, 263)
SHORTCUT_TICK = (327, 271)


def options_view(desktop, window, name):
    """Waits for the install options view (its install button shown)."""
    return wait_for_view(desktop, window, name, OPTIONS_INSTALL, GREEN, timeout=30)


def option_cleared(desktop, window, name):
    """Waits for the complete view's shortcut option to show cleared."""
    wait_for_picture(desktop, window, name, lambda image: not near(image.getpixel(SHORTCUT_TICK), GREEN),
                     "the shortcut option did not clear")


def assert_background(image, box, what):
    """Nothing but the window's background picture (one of the skin's three) shows inside `box`
    (left, top, right, bottom): no popup, no stray drawing."""
    global BACKGROUNDS
    if BACKGROUNDS is None:
        from wineenv import REPO
        BACKGROUNDS = [Image.open(REPO / "res" / "skin" / "img" / "bkg" / "default" / f"bkg{n}.png").convert("RGB")
                       for n in (1, 2, 3)]
    points = [(x, y) for x in range(box[0], box[2]) for y in range(box[1], box[3])]

    def distance(background):
        return max(max(abs(a - b) for a, b in zip(image.getpixel(p), background.getpixel(p))) for p in points)
    off = min(distance(b) for b in BACKGROUNDS)
    assert off <= 16, f"{what}: something covers the background in {box} (off by {off})"


# Silent window --------------------------------------------------------------------------------------
def test_silent_window_with_everything_installed_runs_the_finish_actions_unseen(wine, program, channel, tool,
                                                                                tmp_path, fresh, game_icon):
    store = installed_store(wine, tool, tmp_path / "store")
    exe = wine.configured_program(channel, program, tmp_path / "p", silentMode=1, **FINISH)
    watch = wine.popen(tool("qvx_window_watch"), WINDOW_NAME, 60, stdout=subprocess.PIPE)
    wine.run(exe, env=WITH_WINDOW)
    seen = json.loads(finished(watch, RUN_S))
    assert seen["found"], "the silent window was never created"
    assert seen["style"] & WS_VISIBLE == 0 and not seen["ever_visible"], seen
    assert_finish_actions(wine, tool, store, game_icon)
    milestones = fresh.wait_for_milestone(("step", 1003, 10))
    assert [m for m in milestones if m[1] in (1, 2, 1001, 1003)] == [("step", 1, 0), ("step", 2, 0), ("step", 1003, 10)]


@pytest.mark.win32
def test_silent_window_installs_then_runs_the_finish_actions_unseen(wine, program, channel, tool, tmp_path, fresh,
                                                                   https_server, port_base, game_icon):
    from catalog import Component
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7), Component(1)])
    exe = wine.configured_program(channel, program, tmp_path / "p", silentMode=1, installUI=True, **FINISH)
    wine.run(exe, env=WITH_WINDOW, timeout=180)
    milestones = fresh.wait_for_milestone(("step", 1003, 10))
    assert not any(m[0] == "step" and m[1] == 1001 for m in milestones), milestones
    for component in cat.components:
        folder = host_path(wine, program_view(wine.reg_query)(component_key(wine, component.id), "InstallPath"))
        assert folder.is_dir(), component.id
    store_windows = program_view(wine.reg_query)(component_key(wine, 7), "InstallPath").rstrip("\\")
    assert_finish_actions(wine, tool, host_path(wine, store_windows), game_icon, store_windows)


def installed_ui(wine, folder):
    """The front end as an earlier run left it (its key files and its key)."""
    from catalog import KNOWN
    folder.mkdir(parents=True, exist_ok=True)
    for name in KNOWN[1][2]:
        (folder / name).write_bytes(b"ui")
    record_install(wine, 1, wine.windows_path(folder))


@pytest.mark.parametrize("package", [PACKAGE, ""])
def test_silent_run_without_a_store_of_its_own_starts_nothing_and_makes_no_shortcut(wine, program, channel, tool,
                                                                                      tmp_path, fresh, package):
    # Everything this run needs is installed, but the store is not among it: a store at the root of
    # the drive the program runs from must not be taken for it.
    installed_ui(wine, tmp_path / "ui")
    planted = wine.drive_c / "Bazaarly.exe"
    planted.write_bytes(tool("qvx_fixture_store").read_bytes())
    remove_desktop_link(wine, tool, "Orbitale.lnk")
    try:
        exe = wine.configured_program(channel, program, tmp_path / "p", silentMode=1, international=1,
                                      **dict(FINISH, installMarket=False, installUI=True, pkgName=package))
        process = wine.popen(exe, env=WITH_WINDOW, cwd=wine.drive_c, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        finished(process, RUN_S)
        assert store_runs(wine.drive_c) == []
        assert not (wine.drive_c / "Icons").exists()
        assert not desktop_link(wine, tool, f"{GAME}.lnk")["exists"]
        assert not desktop_link(wine, tool, "Orbitale.lnk")["exists"]
        assert ("CMainWnd::FinishInstall", "the store (id 7) is not installed by this run: it is not started, and "
                "no desktop shortcut is made: the registry holds no record of it") in log_texts(wine, "Window")
    finally:
        planted.unlink()
        (wine.drive_c / "Bazaarly.record.jsonl").unlink(missing_ok=True)
        remove_desktop_link(wine, tool, "Orbitale.lnk")


def test_silent_run_without_the_store_points_the_shortcut_at_the_store_an_earlier_run_installed(
        wine, program, channel, tool, tmp_path, fresh, https_server, port_base, game_icon):
    from catalog import Component
    served_catalog(tmp_path, port_base, https_server, [Component(7), Component(1)])
    first = wine.configured_program(channel, program, tmp_path / "first", silentMode=1, installUI=True, **FINISH)
    wine.run(first, env=WITH_WINDOW, timeout=180)
    registered = program_view(wine.reg_query)(component_key(wine, 7), "InstallPath")
    store_windows = registered.rstrip("\\")
    store = host_path(wine, store_windows)
    assert len(store_runs(store)) == 1
    remove_desktop_link(wine, tool, f"{GAME}.lnk")
    shutil.rmtree(store / "Icons")
    not_started = "the store (id 7) is not installed by this run: it is not started"

    # This run does not install the store: nothing starts it, and the shortcut points at the
    # folder of the store's record.
    wine.clear_logs()
    second = wine.configured_program(channel, program, tmp_path / "second", silentMode=1, installUI=True,
                                     **dict(FINISH, installMarket=False))
    wine.run(second, env=WITH_WINDOW)
    window_log = log_texts(wine, "Window")
    assert not [text for _, text in window_log if text.startswith("start bazaarly")], window_log
    assert len(store_runs(store)) == 1
    link = desktop_link(wine, tool, f"{GAME}.lnk")
    assert link["exists"] and link["result"] == 0, link
    assert link["target"].lower() == f"{store_windows}\\Bazaarly.exe".lower()
    assert link["arguments"] == f" -startpkg {PACKAGE}  -from DesktopLink"
    assert link["icon_path"].lower() == f"{store_windows}\\Icons\\{PACKAGE}\\Game.Ico".lower()
    assert (store / "Icons" / PACKAGE / "Game.Ico").read_bytes() == game_icon
    assert ("CMainWnd::FinishInstall", f"{not_started}; the desktop shortcut points at its registered folder "
            f"{registered}") in window_log
    assert ("CMainWnd::FinishInstall", f"create game: {PACKAGE} desktop icon result:[0]") in log_texts(wine, "Res")

    # The store's record names a folder the store is no longer in: no shortcut, and the log says why.
    remove_desktop_link(wine, tool, f"{GAME}.lnk")
    (store / "Bazaarly.exe").unlink()
    wine.clear_logs()
    wine.run(second, env=WITH_WINDOW)
    assert not desktop_link(wine, tool, f"{GAME}.lnk")["exists"]
    assert ("CMainWnd::FinishInstall", f"{not_started}, and no desktop shortcut is made: its registered folder "
            f"{registered} holds no Bazaarly.exe") in log_texts(wine, "Window")


@pytest.mark.parametrize("package", ["..\\..\\evil", "games\\evil", "NUL"])
def test_silent_run_with_a_package_name_that_is_not_plain_makes_no_folder_and_no_game_shortcut(
        wine, program, tool, tmp_path, fresh, package):
    store = installed_store(wine, tool, tmp_path / "store")
    exe = wine.hostile_program(program, tmp_path / "p", silentMode=1, **dict(FINISH, pkgName=package))
    wine.run(exe, env=WITH_WINDOW)
    assert len(store_runs(store)) == 1, "the store still starts"
    assert not (store / "Icons").exists() and not list(tmp_path.rglob("evil"))
    assert not desktop_link(wine, tool, f"{GAME}.lnk")["exists"]
    assert ("CMainWnd::FinishInstall", f"game package {package} is not a plain name: no game icon and no game "
            "desktop icon") in log_texts(wine, "Res")


def test_silent_run_with_a_game_name_that_leaves_the_desktop_makes_no_shortcut_and_touches_nothing(
        wine, program, tool, tmp_path, fresh):
    # "<desktop>\\" + gameName + ".lnk" would name a file three folders above the desktop; one is
    # already there, and stays as it is.
    game = "..\\..\\..\\qvx-escape"
    desktop = ntpath.dirname(desktop_link(wine, tool, "x.lnk")["path"])
    outside = host_path(wine, ntpath.normpath(ntpath.join(desktop, game + ".lnk")))
    outside.write_bytes(b"planted")
    try:
        store = installed_store(wine, tool, tmp_path / "store")
        exe = wine.hostile_program(program, tmp_path / "p", silentMode=1, **dict(FINISH, gameName=game))
        wine.run(exe, env=WITH_WINDOW)
        assert len(store_runs(store)) == 1, "the store still starts"
        assert outside.read_bytes() == b"planted"
        assert not (store / "Icons").exists()
        assert not desktop_link(wine, tool, "qvx-escape.lnk")["exists"]
        assert ("CMainWnd::FinishInstall", f"game name {game} does not make a plain shortcut name: no game icon and "
                "no game desktop icon") in log_texts(wine, "Res")
    finally:
        outside.unlink(missing_ok=True)


def test_silent_run_with_a_link_as_the_icons_folder_writes_no_icon_through_it(wine, program, channel, tool,
                                                                              tmp_path, fresh):
    store = installed_store(wine, tool, tmp_path / "store")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (store / "Icons").symlink_to(elsewhere, target_is_directory=True)
    exe = wine.configured_program(channel, program, tmp_path / "p", silentMode=1, **FINISH)
    wine.run(exe, env=WITH_WINDOW)
    assert list(elsewhere.iterdir()) == []
    link = desktop_link(wine, tool, f"{GAME}.lnk")
    assert link["exists"] and link["result"] == 0 and link["icon_path"] == "", link  # the shortcut, without icon
    assert ("CreateGameIcon", f"no game icon: the icon folder stops at {wine.windows_path(store / 'Icons')} "
            "error code: 681") in log_texts(wine, "Res")


# Main window: the complete view --------------------------------------------------------------------
def test_complete_view_at_once_then_start_runs_the_finish_actions(wine, program, channel, tool, tmp_path, fresh,
                                                                   desktop, game_icon):
    store = installed_store(wine, tool, tmp_path / "store")
    exe = wine.configured_program(channel, program, tmp_path / "p", title="Game Centre", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        image = desktop.shot(window, "complete_all_installed")
        assert image.size == (462, 312)
        assert near(image.getpixel((170, 254)), GREEN), "complete_btn is not shown"
        desktop.click(window, COMPLETE_BTN)
        finished(process, ENDS_S)
    finally:
        process.kill()
    assert_finish_actions(wine, tool, store, game_icon)
    milestones = fresh.wait_for_milestone(("step", 1003, 10))
    assert ("step", 2, 0) in milestones and ("click", 4) in milestones


def test_the_window_answers_a_screen_reader_with_an_object_of_its_own(wine, program, channel, tool, tmp_path, fresh,
                                                                   desktop):
    # Walking the tree happens in the toolkit's own tests: Wine gives another process's object to
    # no reader. What crosses the process boundary is the first question a reader asks.
    exe = wine.configured_program(channel, program, tmp_path / "p", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        probe = wine.run(tool("qvx_object_probe"), WINDOW_NAME, 30, timeout=60)
        assert process.poll() is None, "the question ended the program"
    finally:
        process.kill()
    answer = json.loads(probe.stdout)
    assert answer["found"]
    assert answer["client"] > 0, "the client area has no accessible object of its own"
    assert answer["window"] == 0, "the frame is the platform's to describe"


def test_start_without_the_shortcut_option_writes_no_shortcut(wine, program, channel, tool, tmp_path, fresh,
                                                              desktop):
    store = installed_store(wine, tool, tmp_path / "store")
    exe = wine.configured_program(channel, program, tmp_path / "p", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        desktop.click(window, SHORTCUT_OPTION)
        option_cleared(desktop, window, "complete_option_cleared")
        desktop.key(window, "Return")  # Enter is the view's main button
        finished(process, ENDS_S)
    finally:
        process.kill()
    assert len(store_runs(store)) == 1
    assert not desktop_link(wine, tool, f"{GAME}.lnk")["exists"]
    assert not (store / "Icons").exists()


def test_close_asks_first_and_yes_skips_the_finish_actions(wine, program, channel, tool, tmp_path, fresh, desktop):
    store = installed_store(wine, tool, tmp_path / "store")
    exe = wine.configured_program(channel, program, tmp_path / "p", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        # Esc stands for the close button; Esc in the box answers no.
        desktop.key(window, "Escape")
        box = desktop.find("MessageBox")
        desktop.wait_for_paint(box)
        desktop.shot(box, "close_question")
        desktop.key(box, "Escape")
        assert desktop.wait_gone("MessageBox") and process.poll() is None, "no answered as yes"
        close_and_confirm(desktop, window, "close_question_again")
        finished(process, ENDS_S)
    finally:
        process.kill()
    assert store_runs(store) == []
    milestones = fresh.wait_for_milestone(("step", 1003, 10))
    assert milestones.count(("click", 6)) == 2
    assert not any(m[1] in (205, 305, 1001) for m in milestones if m[0] == "step")


# Main window: installing -----------------------------------------------------------------------------
@pytest.mark.parametrize("language", [pytest.param("en", marks=pytest.mark.win32), "zh_CN", "ko", "th", "ru"])
def test_install_with_clicks_shows_progress_then_completes_and_starts_the_store(
        wine, program, channel, tool, tmp_path, fresh, desktop, https_server, port_base, game_icon, language):
    from catalog import Component
    set_language(wine, language)
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7, size=6 << 20), Component(1)])
    slow_package(server, cat.components[0], delay=0.03)
    exe = wine.configured_program(channel, program, tmp_path / "p", installUI=True, title="Orbitale", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        start = desktop.shot(window, f"start_{language}")
        assert near(start.getpixel((170, 254)), BLUE, 40), "install_btn is not shown"
        desktop.click(window, CUSTOM_INSTALL_BTN)
        options_view(desktop, window, f"custom_install_{language}")
        desktop.click(window, CUSTOM_INSTALL_INSTALL_BTN)
        # Pictures every half second until the bar has shown two different partial fills (how soon
        # the download starts depends on the machine: seconds for the 32-bit build under emulation).
        fills = []
        deadline = time.monotonic() + RUN_S
        for n in itertools.count():
            time.sleep(0.5)
            image = desktop.shot(window, f"installing_{language}_{n % 8}")
            fills.append(progress_fill(image))
            # The pointer rests where the install button was: its tip must not pop up there.
            assert_background(image, BELOW_POINTER, f"installing_{language}_{n % 8}")
            partial = [f for f in fills if 0 < f < 462]
            if len(set(partial)) > 1:
                break
            assert time.monotonic() < deadline and fills[-1] < 462, f"the progress bar did not move: {fills}"
        complete = wait_for_view(desktop, window, f"complete_{language}", (170, 254), GREEN)
        assert_background(complete, BELOW_POINTER, f"complete_{language}")
        desktop.click(window, COMPLETE_BTN)
        finished(process, ENDS_S)
    finally:
        process.kill()
    store = host_path(wine, program_view(wine.reg_query)(component_key(wine, 7), "InstallPath"))
    milestones = fresh.wait_for_milestone(("step", 1003, 10))
    assert ("click", 1) in milestones and ("click", 0) in milestones and ("click", 4) in milestones
    runs = store_runs(store) if store.exists() else []
    assert len(runs) == 1 and runs[0]["arguments"] == f" -pkg {PACKAGE} -apksupplyid 686 -displayname {GAME} "
    link = desktop_link(wine, tool, f"{GAME}.lnk")
    assert link["arguments"] == f" -startpkg {PACKAGE}  -from DesktopLink"
    assert link["icon_path"].lower().endswith(f"\\icons\\{PACKAGE}\\game.ico".lower())


def test_close_during_a_slow_download_stops_at_once(wine, program, channel, tool, tmp_path, fresh, desktop,
                                                    https_server, port_base):
    from catalog import Component
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7, size=8 << 20)])
    slow_package(server, cat.components[0], delay=0.5, chunk=16384)  # far longer than the test
    exe = wine.configured_program(channel, program, tmp_path / "p", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        desktop.click(window, INSTALL_BTN)
        fresh.wait_for_milestone(("click", 0))
        time.sleep(2)
        close_and_confirm(desktop, window, "close_while_downloading")
        finished(process, STOPS_S, expect=USER_ENDED)
    finally:
        process.kill()
    milestones = fresh.wait_for_milestone(("step", 1003, 1))
    assert ("step", 205, 0) in milestones
    assert not any(m[0] == "step" and m[1] in (1001, 305) for m in milestones), milestones


def test_alt_f4_during_an_install_is_the_close_button(wine, program, channel, tool, tmp_path, fresh, desktop,
                                                     https_server, port_base):
    from catalog import Component
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7, size=16 << 20)])
    slow_package(server, cat.components[0], delay=0.05, chunk=16384)  # about a minute: longer than the test
    exe = wine.configured_program(channel, program, tmp_path / "p", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        desktop.click(window, INSTALL_BTN)
        fresh.wait_for_milestone(("step", 201, 0))
        time.sleep(1)
        desktop.key(window, "alt+F4")
        box = desktop.find("MessageBox", timeout=20)
        desktop.wait_for_paint(box)
        question = desktop.shot(box, "alt_f4_question")
        assert picture_distance(question, preview_box(wine, tool, desktop.out, "close_question_preview", "zh_CN",
                                                      "sure_to_exit_install", title_id="wnd_exit_title",
                                                      yes_id="text_yes", no_id="text_no")) < 2, \
            "Alt+F4 did not ask the close question"
        desktop.key(box, "Escape")  # no
        assert desktop.wait_gone("MessageBox") and process.poll() is None, "no closed the window"
        before = progress_fill(desktop.shot(window, "alt_f4_answered_no"))
        after = progress_fill(wait_for_picture(desktop, window, "alt_f4_still_installing",
                                               lambda image: progress_fill(image) > before,
                                               f"the download did not go on after no (at {before})"))
        assert 0 < before < after < 462, f"the download did not go on after no: {before} then {after}"
        desktop.key(window, "alt+F4")
        box = desktop.find("MessageBox", timeout=20)
        desktop.wait_for_paint(box)
        desktop.click(box, box_button(desktop.shot(box, "alt_f4_question_again")))
        finished(process, ENDS_S, expect=USER_ENDED)
    finally:
        process.kill()
    milestones = fresh.wait_for_milestone(("step", 1003, 1))
    assert milestones.count(("click", 6)) == 2, milestones
    assert [m for m in milestones if m[0] == "step" and m[1] in (205, 305, 1001, 1003)] == [
        ("step", 205, 0), ("step", 1003, 1)]
    assert milestones.index(("step", 205, 0)) > [i for i, m in enumerate(milestones) if m == ("click", 6)][1]


def open_custom_install(wine, exe, desktop, env=None):
    """Starts the program with its window and opens the install options; (process, window)."""
    process, window = open_window(wine, exe, desktop, env)
    try:
        desktop.click(window, CUSTOM_INSTALL_BTN)
        options_view(desktop, window, "custom_install")
    except BaseException:
        process.kill()
        raise
    return process, window


def complete_then_close(desktop, window, process, name):
    """Waits for the complete view, then closes the window through its question box."""
    wait_for_view(desktop, window, f"complete_{name}", (170, 254), GREEN)
    close_and_confirm(desktop, window, f"close_after_{name}")
    finished(process, ENDS_S)


def assert_ui_installed_into(wine, folder, host_folder):
    """The UI component went below the install `folder` (ending with a backslash), joined to its
    own sub-folder: in the registry and on disk."""
    assert program_view(wine.reg_query)(component_key(wine, 1), "InstallPath") == folder + "UI"
    assert (host_folder / "UI" / "dbgbridge.exe").exists()


def test_typed_folder_without_backslash_is_installed_below(wine, program, channel, tool, tmp_path, fresh, desktop,
                                                           https_server, port_base):
    from catalog import Component
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7), Component(1)])
    target = wine.drive_c / "Games" / "Typed"
    exe = wine.configured_program(channel, program, tmp_path / "p", installUI=True, **FINISH)
    process, window = open_custom_install(wine, exe, desktop)
    try:
        desktop.click(window, PATH_EDIT)
        desktop.key(window, "ctrl+a", "BackSpace")
        desktop.type_text(window, "C:\\Games\\Typed")
        time.sleep(0.3)
        desktop.shot(window, "custom_install_typed")
        desktop.key(window, "Return")  # Enter is the view's install button
        complete_then_close(desktop, window, process, "typed")
    finally:
        process.kill()
    assert_ui_installed_into(wine, "C:\\Games\\Typed\\", target)
    assert not (wine.drive_c / "Games" / "TypedUI").exists()


BROWSE_BTN = (322, 270)
FOLDER_DIALOG = "Browse for Folder"  # the shell's folder dialog, named by Wine's own resources


def test_folder_picked_in_the_dialog_gets_the_product_folder_and_is_installed_into(
        wine, program, channel, tool, tmp_path, fresh, desktop, https_server, port_base):
    import shutil
    from catalog import Component
    served_catalog(tmp_path, port_base, https_server, [Component(7), Component(1)])
    picked = wine.drive_c / "Kestrel Games"  # the only folder of C: beginning with K
    shutil.rmtree(picked, ignore_errors=True)
    picked.mkdir()
    exe = wine.configured_program(channel, program, tmp_path / "p", installUI=True, **FINISH)
    process, window = open_custom_install(wine, exe, desktop)
    try:
        desktop.click(window, BROWSE_BTN)
        dialog = desktop.find(FOLDER_DIALOG, timeout=30)
        time.sleep(1)
        # The tree opens on the desktop: My Computer, expand it, its first drive (C:), expand that,
        # its first folder, then the folder by its first letter; Enter is OK.
        for keys in (["m"], ["Right"], ["Right"], ["Right"], ["Right"], ["k"]):
            desktop.key(dialog, *keys)
            time.sleep(0.6)
        desktop.shot(dialog, "folder_dialog_picked")
        desktop.key(dialog, "Return")
        assert desktop.wait_gone(FOLDER_DIALOG), "the folder dialog did not close on OK"
        assert desktop.gone("MessageBox"), "the picked folder was refused"
        time.sleep(0.5)
        desktop.shot(window, "custom_install_picked")
        desktop.click(window, CUSTOM_INSTALL_INSTALL_BTN)
        complete_then_close(desktop, window, process, "picked")
    finally:
        process.kill()
    # "Lumidrome\" appended with the backslash between.
    assert_ui_installed_into(wine, "C:\\Kestrel Games\\Lumidrome\\", picked / "Lumidrome")
    assert ("click", 2) in fresh.wait_for_milestone(("step", 1003, 10))


def preview_box(wine, tool, out, name, language, content_id, title_id="error_wnd_title", yes_id="text_ok",
                no_id=None):
    """A message box as the preview tool paints it: title, content and its buttons (by default the
    path error box, with its one button)."""
    png = out / f"{name}.png"
    buttons = ["--set", f"no_btn=@{no_id}"] if no_id else ["--hide", "no_btn"]
    wine.run_preview(tool("qvx_ui_preview"), "--layout", "messagebox.xml", "--lang", language,
                      "--set", f"title_label=@{title_id}", "--set", f"content_label=@{content_id}",
                      "--set", f"yes_btn=@{yes_id}", *buttons, "--out", wine.windows_path(png))
    return Image.open(png).convert("RGB")


def picture_distance(a, b):
    """Mean difference per channel of two pictures of one size."""
    assert a.size == b.size, (a.size, b.size)
    return sum(abs(p - q) for pa, pb in zip(a.getdata(), b.getdata()) for p, q in zip(pa, pb)) / (a.width * a.height * 3)


CHINESE_FOLDER = "C:\\\u6e38\u620f\\\u661f\u6838"  # C:\游戏\星核


# The double-byte test follows the system's ANSI code page, which Wine takes from the locale: 936
# under zh_CN refuses the folder, a single-byte one (1252 under en_US) never does.
@pytest.mark.parametrize("locale,refused", [("zh_CN.UTF-8", True), ("en_US.UTF-8", False)])
def test_typed_chinese_folder_is_refused_on_a_chinese_code_page_only(wine, program, channel, tool, tmp_path, fresh,
                                                                     desktop, locale, refused):
    import shutil
    set_language(wine, "zh_CN")
    folder = wine.drive_c / "\u6e38\u620f"
    shutil.rmtree(folder, ignore_errors=True)
    exe = wine.configured_program(channel, program, tmp_path / "p", installUI=True, **FINISH)
    tag = locale.split(".")[0]
    process, window = open_custom_install(wine, exe, desktop, env={"LANG": locale, "LC_ALL": locale, "LANGUAGE": ""})
    try:
        desktop.click(window, PATH_EDIT)
        desktop.key(window, "ctrl+a", "BackSpace")
        desktop.paste_text(window, CHINESE_FOLDER)
        time.sleep(0.3)
        desktop.shot(window, f"custom_install_chinese_{tag}")
        desktop.click(window, CUSTOM_INSTALL_INSTALL_BTN)
        if refused:
            box = desktop.find("MessageBox", timeout=20)
            desktop.wait_for_paint(box)
            shot = desktop.shot(box, "path_error_chinese_folder")
            expected = preview_box(wine, tool, desktop.out, "path_error_chinese_folder_preview", "zh_CN",
                                   "error_invalid_character")
            other = preview_box(wine, tool, desktop.out, "path_error_invalid_path_preview", "zh_CN",
                                "error_invalid_path")
            assert picture_distance(shot, expected) < picture_distance(shot, other), \
                "the box does not say the path holds Chinese characters"
            desktop.click(box, box_button(shot))
            assert desktop.wait_gone("MessageBox")
            # Still choosing the folder: the view's own install button is there.
            assert near(desktop.shot(window, "custom_install_after_refusal").getpixel(OPTIONS_INSTALL), GREEN)
            close_and_confirm(desktop, window, "close_after_refusal")
        else:
            fresh.wait_for_milestone(("step", 1001, 2), timeout=90)  # no list server: the run failed
            assert desktop.gone("MessageBox")
            close_and_confirm(desktop, window, "close_after_accepted_chinese_folder")
        # Refused, the run never began; accepted, it failed on the missing list servers.
        finished(process, ENDS_S, expect=USER_ENDED if refused else 2)
    finally:
        process.kill()
    # The check creates the folder before it looks at the characters.
    assert (folder / "\u661f\u6838").is_dir()
    milestones = fresh.wait_for_milestone(("step", 1003, 0 if refused else 11))
    assert ("click", 1) in milestones and ("click", 0) in milestones
    pipeline_steps = [m for m in milestones if m[0] == "step" and 100 <= m[1] < 1000]
    assert bool(pipeline_steps) != refused, milestones


def test_both_list_servers_down_show_the_error_view_with_code_2(wine, program, channel, tool, tmp_path, fresh,
                                                                desktop):
    exe = wine.configured_program(channel, program, tmp_path / "p", **FINISH)
    process, window = open_window(wine, exe, desktop)
    try:
        desktop.click(window, INSTALL_BTN)
        fresh.wait_for_milestone(("step", 1001, 2), timeout=90)
        wait_for_picture(desktop, window, "error_lists_down",
                         lambda image: not near(image.getpixel((170, 254)), BLUE)
                         and not near(image.getpixel((170, 254)), GREEN), "the error view did not show")
        close_and_confirm(desktop, window, "close_after_error")
        finished(process, ENDS_S, expect=2)
    finally:
        process.kill()
    milestones = fresh.wait_for_milestone(("step", 1003, 11))
    assert not any(m[0] == "step" and m[1] == 205 for m in milestones)


def test_silent_window_with_a_failing_download_reports_and_ends(wine, program, channel, tool, tmp_path, fresh,
                                                                https_server, port_base):
    from catalog import Component
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7)])
    server.route(package_path(cat.components[0]), lambda req: req.drop())
    exe = wine.configured_program(channel, program, tmp_path / "p", silentMode=1, **FINISH)
    wine.run(exe, env=WITH_WINDOW, expect=21)
    milestones = fresh.wait_for_milestone(("step", 1003, 11))
    steps = [m[1:] for m in milestones if m[0] == "step" and m[1] in (1001, 1003)]
    assert steps == [(1001, 21), (1003, 11)]


WHITE = (0xFF, 0xFF, 0xFF)


def ring_at(image, points):
    """True when every point is white: a side of the focus ring (1 pixel, the buttons' white text
    colour) where only the button's own colour or the background is otherwise."""
    return all(near(image.getpixel(p), WHITE, 40) for p in points)


def test_whole_install_with_the_keyboard_only(wine, program, channel, tool, tmp_path, fresh, desktop, https_server,
                                              port_base):
    from catalog import Component
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7), Component(1)])
    target = wine.drive_c / "Games" / "Keyed"
    exe = wine.configured_program(channel, program, tmp_path / "p", installUI=True, **FINISH)
    # The left side of the start view's install button (166..296 x 250..290), 2 pixels in; the top
    # side of the options view's install button (364..448 x 260..281); the left side of the
    # complete button (as the start view's).
    start_ring = [(168, y) for y in range(254, 287)]
    options_ring = [(x, 262) for x in range(368, 445)]
    wine.keep("HKEY_CURRENT_USER\\Control Panel\\Desktop", "UserPreferencesMask")
    wine.reg_import("REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n" + CUES_AS_WINDOWS)
    process, window = open_window(wine, exe, desktop)
    try:
        start = desktop.shot(window, "keyboard_start")
        assert not ring_at(start, start_ring), "the focus ring shows before the keyboard was used"
        # Esc asks, as the close button does; Tab in the box goes from yes to no, Space answers no.
        desktop.key(window, "Escape")
        box = desktop.find("MessageBox")
        desktop.wait_for_paint(box)
        desktop.key(box, "Tab")
        time.sleep(0.3)
        desktop.shot(box, "keyboard_box_no_focused")
        desktop.key(box, "space")
        assert desktop.wait_gone("MessageBox") and process.poll() is None, "no did not keep the window"
        # Tab then Shift+Tab: back on the view's main button, now with its ring.
        desktop.key(window, "Tab", "shift+Tab")
        wait_for_picture(desktop, window, "keyboard_start_ring", lambda image: ring_at(image, start_ring),
                         "no focus ring on install_btn")
        desktop.key(window, "Tab", "space")  # the options
        wait_for_picture(desktop, window, "keyboard_custom_install", lambda image: ring_at(image, options_ring),
                         "the options view's install button has not the focus")
        # Back past the browse button into the folder box, whose text Tab selects; then on to install.
        desktop.key(window, "shift+Tab", "shift+Tab")
        desktop.type_text(window, "C:\\Games\\Keyed")
        desktop.key(window, "Tab")
        time.sleep(0.3)
        desktop.shot(window, "keyboard_browse_focused")
        desktop.key(window, "Tab")
        wait_for_picture(desktop, window, "keyboard_install_focused", lambda image: ring_at(image, options_ring),
                         "the install button did not take the focus")
        desktop.key(window, "space")
        complete = wait_for_view(desktop, window, "keyboard_complete", MAIN_BUTTON, GREEN)
        assert ring_at(complete, start_ring), "complete_btn has not the focus"
        # The shortcut option off with Tab and Space; Enter on the option is still the main button.
        desktop.key(window, "Tab", "space")
        option_cleared(desktop, window, "keyboard_option_cleared")
        desktop.key(window, "Return")
        finished(process, ENDS_S)
    finally:
        process.kill()
    assert_ui_installed_into(wine, "C:\\Games\\Keyed\\", target)
    assert not desktop_link(wine, tool, f"{GAME}.lnk")["exists"]


@pytest.mark.parametrize("case", ["an enabled id the list does not name", "a well-formed page with no records"])
def test_a_list_without_a_record_for_an_enabled_component_ends_with_15_touching_nothing(
        wine, program, channel, tool, tmp_path, fresh, https_server, port_base, case):
    from catalog import PRIMARY_LIST_PATH, Component
    from https_server import static
    from report_server import step_events
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7)])
    if case == "a well-formed page with no records":
        server.route(PRIMARY_LIST_PATH, static(b"<html><head><title>Sign in</title></head><body><form/></body></html>",
                                               content_type="text/html"))
    missing = 1 if case == "an enabled id the list does not name" else 7
    exe = wine.configured_program(channel, program, tmp_path / "p", silentMode=1, installUI=True, **FINISH)
    wine.run(exe, env=WITH_WINDOW, expect=15)
    milestones = fresh.wait_for_milestone(("step", 1003, 11))
    assert [m[1:] for m in milestones if m[0] == "step" and m[1] >= 100] == [
        (100, 0), (102, 0), (302, 15), (1001, 15), (1003, 11)]
    failed = step_events(fresh.events, 302)[0]
    assert (failed.get("record") or failed.get("data"))["ireserve6"] == missing
    assert ("Error", "Component", "CMainWnd::GetNeedInstallComponentItems",
            f"component {missing} is enabled but the component list has no record of it.") in log_lines(wine.latest_log())
    # Nothing downloaded, recorded or run: no package asked for, no download folder, no component key.
    assert server.requests_for(package_path(cat.components[0])) == []
    temp = host_path(wine, program_view(wine.reg_query)(r"HKEY_CURRENT_USER\Software\Norvane\Kestrova", "TempPath"))
    assert not (temp / "Market").exists() and not (temp / "UI").exists()
    for id_ in (7, 1):
        assert program_view(wine.reg_query)(component_key(wine, id_), "InstallPath") is None


def endless_list(size, content_length):
    """A 200 answer of `size` bytes that is no list at all (a misconfigured server's file), written as
    fast as the client takes it; body_sent counts what went out before the client let go."""
    block = b"<!-- not a component list -->".ljust(1 << 20, b" ")

    def handle(req):
        raw = req.raw
        raw.send_response(200)
        raw.send_header("Content-Type", "text/xml")
        if content_length:
            raw.send_header("Content-Length", str(size))
        else:
            raw.send_header("Connection", "close")
            raw.close_connection = True
        raw.end_headers()
        try:
            while req.body_sent < size:
                raw.wfile.write(block)
                req.body_sent += len(block)
            raw.wfile.flush()
        except OSError:
            raw.close_connection = True
    return handle


def silent_run(wine, exe, reports, env=None, expect=0):
    """Runs the silent program to its end (exit code `expect`): (seconds it took, its milestones from
    100 on, its peak working set)."""
    wine.clear_logs()
    started = time.monotonic()
    wine.run(exe, env={**WITH_WINDOW, **(env or {})}, timeout=180, expect=expect)
    took = time.monotonic() - started
    milestones = reports.milestones()  # the program waits for its reports to be answered before it ends
    peak = [int(text.split(": ")[1]) for _, _, _, text in log_lines(wine.latest_log(), "Main")
            if text.startswith("peak working set: ")]
    assert len(peak) == 1, "the test build logs its peak working set once"
    return took, [m[1:] for m in milestones if m[0] == "step" and m[1] >= 100], peak[0]


def bench_figures(name, **figures):
    """Speed and memory are measured here, not judged: bench/list_flood.sh names a file in
    QVX_BENCH_FIGURES, and the figures are appended to it as one JSON line for the script to print."""
    path = os.environ.get("QVX_BENCH_FIGURES")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"name": name, **figures}) + "\n")


def test_a_list_server_sending_200_mib_ends_the_run_with_code_2_without_reading_the_body(
        wine, program, channel, tmp_path, fresh, https_server, port_base):
    from catalog import FALLBACK_LIST_PATH, PRIMARY_LIST_PATH, Component
    cat, primary = served_catalog(tmp_path, port_base, https_server, [Component(7)])
    fallback = https_server(port_base + 2)
    exe = wine.configured_program(channel, program, tmp_path / "p", silentMode=1, **FINISH)
    size = 200 << 20
    figures = {}
    for content_length in (True, False):
        fresh.events.clear()
        primary.clear()
        primary.route(PRIMARY_LIST_PATH, endless_list(size, content_length))
        fallback.route(FALLBACK_LIST_PATH, endless_list(size, content_length))
        case = "length" if content_length else "close"
        figures[f"took_s_{case}"], steps, figures[f"peak_bytes_{case}"] = silent_run(wine, exe, fresh, expect=2)
        assert steps == [(100, 0), (101, 2), (1001, 2), (1003, 11)], case
        # Neither body was read to its end.
        for server, path in ((primary, PRIMARY_LIST_PATH), (fallback, FALLBACK_LIST_PATH)):
            sent = [r.body_sent for r in server.requests_for(path)]
            assert len(sent) == 1 and sent[0] < 64 << 20, (case, sent)
        fallback.clear()
        texts = [text for _, _, _, text in log_lines(wine.latest_log(), "Download")]
        for port in (port_base + 1, port_base + 2):
            assert any(t.startswith(f"the body of https://localhost:{port}/") and t.endswith(
                f" is larger than {4 << 20} bytes: not read") for t in texts), (case, texts)

    # The same program with the real list installs.
    cat.serve(primary)
    fresh.events.clear()
    figures["took_s_normal"], steps, figures["peak_bytes_normal"] = silent_run(wine, exe, fresh)
    assert steps[-1] == (1003, 10), steps
    bench_figures("list_flood", **figures)


@pytest.mark.parametrize("fault", ["bad_alloc", "system_error"])
def test_a_request_thread_that_raises_ends_the_run_with_its_outcome_not_a_dump(
        wine, program, channel, tmp_path, fresh, https_server, port_base, fault):
    served_catalog(tmp_path, port_base, https_server, [])
    dumps = wine.local_appdata / "downloader_dumps"
    shutil.rmtree(dumps, ignore_errors=True)
    exe = wine.configured_program(channel, program, tmp_path / "p", silentMode=1, **FINISH)
    _, steps, _ = silent_run(wine, exe, fresh, env={"QVX_TEST_REQUEST_FAULT": fault}, expect=2)
    assert steps == [(100, 0), (101, 2), (1001, 2), (1003, 11)]
    assert not dumps.exists() or not list(dumps.iterdir())
    errors = [text for level, _, _, text in log_lines(wine.latest_log(), "Download") if level == "Error"]
    what = "std::bad_alloc" if fault == "bad_alloc" else "no thread"
    assert len(errors) == 2 and all(e.startswith(f"request ended by an exception: {what}") for e in errors), errors


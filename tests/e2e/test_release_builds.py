"""The release executables run whole, as players get them: the win64-release-fixture and
win32-release-fixture presets are the release presets with their four server hosts on the fixture
servers' ports, nothing else changed (no test hooks: the window shows unless the configuration block
asks for the silent window). Each gets a configuration block from its own channel tool and installs
silently (list, packages, installer, store, shortcut); the 32-bit one, the build players get, also
installs through its window, clicked through to its end.

Screenshots of the window run are kept in build/<test build>/screenshots/release/.
"""
import json

import pytest

from catalog import PRIMARY_LIST_PATH, Component
from product import (FINISH, assert_finish_actions, component_key, finish, host_path, install_with_clicks,
                     open_window, package_path, program_view, served_catalog)
from wineenv import build_dir, log_lines

pytestmark = pytest.mark.release_build
SCREENSHOTS = "release"

HOSTS = ("primary_list_host", "fallback_list_host", "report_host", "tl_report_host")


@pytest.fixture
def port_base(preset):
    """The fixture servers' port base of the release build under test, from the four hosts it was
    built with (its test_config.json): the servers of this test listen there."""
    with open(build_dir(preset) / "test_config.json", encoding="utf-8") as f:
        config = json.load(f)
    hosts = [config[name] for name in HOSTS]
    base = int(hosts[0].rpartition(":")[2]) - 1
    assert hosts == [f"localhost:{base + n}" for n in (1, 2, 3, 4)], f"{preset} is not built for the fixtures: {hosts}"
    return base


def configured_release(wine, preset, folder, **keys):
    """A copy of the preset's program with the configuration block of a player's install (and
    `keys`), appended by the preset's own channel tool."""
    bin_dir = build_dir(preset) / "bin"
    assert (bin_dir / "QVXDownloader.exe").exists(), f"{preset} is not built"
    return wine.configured_program(bin_dir / "QVXChannel.exe", bin_dir / "QVXDownloader.exe", folder,
                                   installUI=True, **FINISH, **keys)


def assert_installed(wine, tool, fresh, cat, server, game_icon):
    """The whole install happened: the list and every package fetched, every component recorded and
    in its folder, the run's reports to step 1003 with state 10 and no failure, the store started and
    the shortcut made, and the log of a run that ended."""
    assert server.requests_for(PRIMARY_LIST_PATH), "the component list was not fetched"
    milestones = fresh.wait_for_milestone(("step", 1003, 10))
    assert not [m for m in milestones if m[:2] == ("step", 1001)], milestones
    for component in cat.components:
        assert server.requests_for(package_path(component)), f"{component.name} was not downloaded"
        key = component_key(wine, component.id)
        assert program_view(wine.reg_query)(key, "Version") == component.version
        folder = host_path(wine, program_view(wine.reg_query)(key, "InstallPath"))
        assert all((folder / name).exists() for name in component.key_files), (component.id, folder)
    store_windows = program_view(wine.reg_query)(component_key(wine, 7), "InstallPath").rstrip("\\")
    assert_finish_actions(wine, tool, host_path(wine, store_windows), game_icon, store_windows)
    log = wine.latest_log()
    assert ("Info", "Main", "wWinMain", "QVXDownload End.") in log_lines(log)


@pytest.mark.parametrize("preset", ["win64-release-fixture", "win32-release-fixture"])
def test_release_build_installs_silently(wine, tool, tmp_path, fresh, https_server, port_base, preset, game_icon):
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7), Component(1)])
    exe = configured_release(wine, preset, tmp_path / "p", silentMode=1)
    result = wine.run(exe, timeout=300)
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    assert_installed(wine, tool, fresh, cat, server, game_icon)


@pytest.mark.parametrize("preset", ["win32-release-fixture"])
def test_release_build_installs_through_its_window(wine, tool, tmp_path, fresh, desktop, https_server, port_base,
                                                   preset, game_icon):
    cat, server = served_catalog(tmp_path, port_base, https_server, [Component(7), Component(1)])
    exe = configured_release(wine, preset, tmp_path / "p")
    stderr = tmp_path / "stderr"
    with open(stderr, "wb") as err:
        # The variable that makes a test build skip its window: a release build has no such hook.
        process, window = open_window(wine, exe, desktop, env={"QVX_TEST_NO_WINDOW": "1"}, stderr=err)
    try:
        install_with_clicks(desktop, window, preset)
        finish(desktop, window, process)
    finally:
        process.kill()
    assert process.returncode == 0, stderr.read_text("utf-8", "replace")
    assert_installed(wine, tool, fresh, cat, server, game_icon)

import os
import pathlib
import shutil
import sys

import pytest

from wineenv import LIBRARY_REPORT_PORT, SIGNED_REPORT_PORT, WineEnv, build_dir, test_config


@pytest.fixture(scope="session")
def wine():
    """One fresh prefix for the whole run, with its own wineserver (stopped at the end)."""
    env = WineEnv(build_dir() / "e2e-wine")
    env.create()
    yield env
    env.stop()


@pytest.fixture(autouse=True)
def restore_prefix(request):
    """Puts back, once a test ends, the prefix settings it changed through WineEnv.keep."""
    yield
    if "wine" in request.fixturenames:
        request.getfixturevalue("wine").restore_kept()


@pytest.fixture(scope="session")
def build():
    return build_dir()


@pytest.fixture(scope="session")
def program(build):
    exe = build / "bin" / "QVXDownloader.exe"
    assert exe.exists(), f"{exe} is not built"
    return exe


@pytest.fixture(scope="session")
def channel(build):
    exe = build / "bin" / "QVXChannel.exe"
    assert exe.exists(), f"{exe} is not built"
    return exe


@pytest.fixture(scope="session")
def tool(build):
    def path(name):
        exe = build / "tests" / f"{name}.exe"
        assert exe.exists(), f"{exe} is not built"
        return exe
    return path


# HTTPS fixtures: a test CA made once per run, trusted in this run's prefix only, and servers
# started per test on the build's fixture ports.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "fixtures"))
from https_server import HttpsServer  # noqa: E402
from report_server import ReportServer  # noqa: E402
from test_ca import TestCa  # noqa: E402


@pytest.fixture(scope="session")
def port_base():
    base = test_config().get("port_base")
    assert base, "this build has no QVX_TEST_PORT_BASE (use the win64-test preset)"
    return int(base)


@pytest.fixture(scope="session")
def test_ca(build):
    return TestCa.create(build / "test-ca")


@pytest.fixture(scope="session")
def trusted_ca(wine, test_ca, tool):
    """The test CA as a trusted root of the run's prefix (LocalMachine "Root" store)."""
    wine.run(tool("qvx_trust_ca"), wine.windows_path(test_ca.ca_cert))
    return test_ca


@pytest.fixture
def https_server(trusted_ca):
    """Factory: https_server(port, cert="localhost") gives a started HttpsServer (see
    tests/fixtures/https_server.py); every server is stopped when the test ends."""
    servers = []

    def start(port, cert="localhost"):
        server = HttpsServer(port, *trusted_ca.server(cert))
        servers.append(server)
        return server.start()
    yield start
    for server in servers:
        server.stop()


@pytest.fixture
def reports(wine, https_server, port_base):
    """Both report servers, started for one test, on a machine with no earlier installation on
    record (so a run's start-up sends nothing of its own before what the test causes)."""
    wine.clear_product_state()
    server = ReportServer(tl_server=https_server(port_base + LIBRARY_REPORT_PORT),
                          https_server=https_server(port_base + SIGNED_REPORT_PORT))
    yield server
    server.answering.set()  # posts still held end before the servers stop


@pytest.fixture
def library_dir(wine):
    """The folder of the program's copy of its report client library, empty at the start."""
    folder = wine.local_appdata / "Norvane" / "Lumidrome" / "QVXDownloader"

    def remove_planted():
        # A link a test planted goes as the link, never with what it leads to.
        for place in (folder.parent, folder):
            if place.is_symlink() or place.is_file():
                place.unlink()
    remove_planted()
    shutil.rmtree(folder, ignore_errors=True)
    yield folder
    remove_planted()



# The whole program with its window ----------------------------------------------------------------
def pytest_configure(config):
    if not config.pluginmanager.hasplugin("timeout"):
        raise pytest.UsageError("the end-to-end tests need pytest-timeout (python3-pytest-timeout; "
                                "scripts/install-deps.sh installs it)")
    config.addinivalue_line("markers", "acceptance: a whole-product run of the real program with its real "
                                       "servers and prefix (python3 -m pytest -m acceptance tests/e2e)")
    config.addinivalue_line("markers", "win32: run on the shipping 32-bit build too (QVX_BUILD_DIR=build/win32-test); "
                                       "against that build only these run")
    config.addinivalue_line("markers", "release_build: reads the release builds (win64-release, win32-release); "
                                       "the test command runs these once both are built")


# A hung test ends as a failure that names it (pytest-timeout; the signal method lets its teardown
# run). The bound leaves room for the slowest test on a loaded two-core machine: a few runs of the
# program, each within its own bound (a crash run of the 32-bit build under emulation may take
# CRASH_RUN_S). A test that needs more carries its own timeout marker.
TEST_TIMEOUT_S = 600


def pytest_itemcollected(item):
    if not item.get_closest_marker("timeout"):
        item.add_marker(pytest.mark.timeout(TEST_TIMEOUT_S, method="signal"))


def pytest_collection_modifyitems(config, items):
    # Every process of the 32-bit build runs under emulation here (seconds each): its run keeps to
    # the tests marked win32, each file's main path, unless QVX_ALL_WIN32=1 asks for the whole suite
    # (scripts/test.sh --all-win32; see the README).
    if not test_config().get("target", "").startswith("i686") or os.environ.get("QVX_ALL_WIN32") == "1":
        return
    kept = [item for item in items if item.get_closest_marker("win32")]
    config.hook.pytest_deselected(items=[item for item in items if item not in kept])
    items[:] = kept


@pytest.fixture(scope="module")
def desktop(request):
    """xdotool on $DISPLAY; screenshots go to build/<preset>/screenshots/<the module's SCREENSHOTS>."""
    from product import Desktop
    if not os.environ.get("DISPLAY"):
        pytest.skip("no X display (start Xvfb and set DISPLAY)")
    out = build_dir() / "screenshots" / getattr(request.module, "SCREENSHOTS", "windows")
    out.mkdir(parents=True, exist_ok=True)
    return Desktop(out)


@pytest.fixture
def game_icon():
    from wineenv import REPO
    return (REPO / "res" / "game.ico").read_bytes()


@pytest.fixture
def fresh(wine, tool, reports):
    """No product state, no packages of earlier runs, no game shortcut, the report servers listening."""
    from product import GAME, remove_desktop_link
    shutil.rmtree(wine.drive_c / "Temp", ignore_errors=True)
    shutil.rmtree(wine.drive_c / "Program Files" / "Lumidrome", ignore_errors=True)
    remove_desktop_link(wine, tool, f"{GAME}.lnk")
    wine.clear_logs()
    return reports

import pathlib

import pytest

from wineenv import WineEnv, build_dir


@pytest.fixture(scope="session")
def wine():
    """One fresh prefix for the whole run, with its own wineserver (stopped at the end)."""
    env = WineEnv(build_dir() / "e2e-wine")
    env.create()
    yield env
    env.stop()


@pytest.fixture(scope="session")
def build():
    return build_dir()


@pytest.fixture(scope="session")
def program(build):
    exe = build / "bin" / "QVXDownloader.exe"
    assert exe.exists(), f"{exe} is not built"
    return exe


@pytest.fixture(scope="session")
def tool(build):
    def path(name):
        exe = build / "tests" / f"{name}.exe"
        assert exe.exists(), f"{exe} is not built"
        return exe
    return path

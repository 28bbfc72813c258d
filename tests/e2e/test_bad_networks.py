"""Networks that answer badly: a login page instead of the list, a certificate nobody trusts, a
package connection that breaks off, a slow server. One silent run of the real program per row, one
small component each; a failing row changes nothing outside the download folder."""
import os
import pathlib

import pytest

from product import FINISH, WITH_WINDOW, component_key, package_path, program_view, served_catalog
from wineenv import log_lines

from https_server import ranged, static  # noqa: E402  (tests/fixtures is on the path, see conftest.py)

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


def login_page(body):
    def serve(cat, primary, fallback):
        for server, path in ((primary, "/downloads/xml/compoment.xml"), (fallback, "/open/plyq/xml/compoment.xml")):
            server.route(path, static(body, content_type="text/html", charset="utf-8"))
    return serve


def drops_twice(cat, primary, fallback):
    c = cat.components[0]
    primary.route(package_path(c), ranged(c.path.read_bytes(), etag='"v1"', drops=(100_000, 150_000)))


def slow(cat, primary, fallback):
    # 16 KiB every quarter of a second: 64 KiB/s.
    c = cat.components[0]
    primary.route(package_path(c), ranged(c.path.read_bytes(), etag='"v1"', delay=0.25, chunk_size=16 << 10))


ROWS = {
    # name: (server behaviour, certificate of both list servers, outcome code, (log module, function, text))
    "login page, not well-formed": (login_page(LOGIN_PAGE), "localhost", 3,
                                    ("Component", "CMainWnd::ParseComponentXml", "load component xml failed.")),
    "login page, well-formed": (login_page(WELL_FORMED_LOGIN_PAGE), "localhost", 15,
                                ("Component", "CMainWnd::GetNeedInstallComponentItems",
                                 "component 7 is enabled but the component list has no record of it.")),
    "certificate from an unknown authority": (None, "unknownca", 2,
                                              ("ComponentXml", "CMainWnd::DownloadComponentXml", "(the server's certificate or secure channel was refused)")),
    "package connection dropped twice": (drops_twice, "localhost", 0, None),
    "server slower than 100 KiB/s": (slow, "localhost", 0, None),
}


@pytest.mark.parametrize("row", list(ROWS))
def test_bad_networks(row, wine, channel, program, tmp_path, fresh, https_server, port_base):
    from catalog import Component
    behaviour, cert, code, line = ROWS[row]
    primary = https_server(port_base + PRIMARY_PORT, cert=cert)
    fallback = https_server(port_base + FALLBACK_PORT, cert=cert)
    cat, _ = served_catalog(tmp_path, port_base, lambda port: primary, [Component(7, size=PACKAGE_SIZE)])
    cat.serve(fallback)
    if behaviour:
        behaviour(cat, primary, fallback)
    exe = wine.configured_program(channel, program, tmp_path / "p", silentMode=1, **FINISH)
    before = outside_download_folder(wine)
    assert wine.run(exe, env=WITH_WINDOW, timeout=180).returncode == 0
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
        return

    assert steps[-1] == (1003, 10) and not any(s[0] == 1001 for s in steps), steps
    requests = primary.requests_for(package)
    if row == "package connection dropped twice":
        assert [r.headers.get("Range") for r in requests] == [None, "bytes=100000-", "bytes=250000-"]
        size = cat.components[0].path.stat().st_size
        assert [r.body_sent for r in requests] == [100_000, 150_000, size - 250_000]  # no byte sent twice
    else:
        speed = int(program_view(wine.reg_query)(r"HKEY_CURRENT_USER\Software\Norvane\Kestrova\GameDownload",
                                                 "DownloadSpeed"), 0)
        assert 32 <= speed <= 128, speed  # KiB/s, around the server's 64

"""The component fixtures (tests/fixtures/catalog.py and the stand-in package, installer and store
programs) do what the pipeline tests rely on: run in a real prefix, they unpack, install, record and
exit as configured."""
import hashlib
import pathlib
import shutil
import ssl
import subprocess
import sys
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

import pytest

from wineenv import WINE

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "fixtures"))
from catalog import FALLBACK_LIST_PATH, Channel, Component, read_records, write_catalog  # noqa: E402


def run_in(wine, folder, program, command_line=""):
    """Runs `program` (a Windows path) with `command_line` exactly as typed, in the host folder
    `folder`, to its end; returns its whole exit code (a Unix exit status keeps only 8 bits)."""
    wine.ensure()
    result = subprocess.run([WINE, "cmd", "/v:on", "/c", f"{program} {command_line}& echo exit=!errorlevel!"],
                            cwd=folder, env=wine.env, timeout=60, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    lines = [l for l in result.stdout.decode("utf-8", "replace").splitlines() if l.startswith("exit=")]
    assert lines, result
    return int(lines[-1][5:])


def windows_path(wine, host_path):
    return "C:\\" + str(pathlib.Path(host_path).relative_to(wine.drive_c)).replace("/", "\\")


def reg32(wine, *args):
    """reg.exe on the 32-bit view; a value the test sets must land (a query or a delete may find nothing)."""
    result = wine.wine_cmd("reg", *args, "/reg:32")
    if args[0] == "add":
        assert result.returncode == 0, f"reg {' '.join(args)} returned {result.returncode}: {result.stderr!r}"
    return result


@pytest.fixture
def area(wine):
    root = wine.drive_c / "qvx_fixture_test"
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    yield root
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def catalog(tmp_path, build):
    components = [
        Component(7),
        Component(1, package_exit=1000, unfurl_exit=1000),
        Component(3, unpack=False, package_exit=5),
        Component(10, size=3 << 20, unfurl_delay_ms=1500),
    ]
    channels = [Channel("100-199,250", [Component(1, version="9.0.0.1")])]
    return write_catalog(tmp_path / "served", "https://localhost:1", components, channels,
                         tools_dir=build / "tests")


def test_catalog_document_lists_every_package_with_its_md5(catalog):
    root = ET.fromstring(catalog.document)
    items = root.findall("Item")
    assert [i.get("id") for i in items] == ["7", "1", "3", "10"]
    section = root.find("other/OtherConfig/ChannelComponents")
    assert section.get("ChannelRange") == "100-199,250"
    assert [(i.get("id"), i.get("version")) for i in section.findall("Item")] == [("1", "9.0.0.1")]
    md5s = set()
    for item in items + section.findall("Item"):
        c = next(c for c in catalog.components if c.served_url == item.get("url"))
        data = c.path.read_bytes()
        assert item.get("hash") == hashlib.md5(data).hexdigest()
        assert item.get("filesize") == str(len(data))
        md5s.add(item.get("hash"))
    assert len(md5s) == 5  # every package is a file of its own
    assert next(c for c in catalog.components if c.id == 10).path.stat().st_size == 3 << 20
    attrs = items[0].attrib
    assert (attrs["name"], attrs["localaddpath"], attrs["writePathToRegKey"], attrs["DL_ID"]) == \
        ("Market_setup.exe", "Market", r"Software\Norvane\Kestrova\Bazaarly", "1007")
    for rel in ("compoment.xml", "downloads/xml/compoment.xml", "open/plyq/xml/compoment.xml"):
        assert (catalog.folder / rel).read_bytes() == catalog.document


def test_catalog_serves_the_document_and_packages(catalog, https_server, port_base, trusted_ca):
    server = catalog.serve(https_server(port_base + 1))
    context = ssl.create_default_context(cafile=str(trusted_ca.ca_cert))

    def fetch(path):
        with urllib.request.urlopen(f"https://localhost:{port_base + 1}{path}", context=context) as r:
            return r.read()
    assert fetch(FALLBACK_LIST_PATH) == catalog.document
    package = catalog.components[0]
    assert fetch(urllib.parse.urlsplit(package.served_url).path) == package.path.read_bytes()
    assert len(server.requests) == 2


@pytest.mark.win32
def test_store_package_installs_the_store_and_records_its_runs(wine, catalog, area, tool):
    store = next(c for c in catalog.components if c.id == 7)
    download = area / "dl" / "Market"
    download.mkdir(parents=True)
    shutil.copyfile(store.path, download / store.name)
    (download / "Setup").mkdir()
    (download / "Setup" / "stale.txt").write_text("left by an earlier run")

    assert run_in(wine, download, store.name) == 0
    assert sorted(p.name for p in (download / "Setup").iterdir()) == \
        ["Bazaarly.exe", "Unfurl.exe", "stale.txt", "unfurl.json"]
    [run] = read_records(download / f"{store.name}.record.jsonl")
    # The package records its own digest as it started and the digest of every file it unpacked.
    unpacked = {name: hashlib.md5((download / "Setup" / name).read_bytes()).hexdigest()
                for name in ("Bazaarly.exe", "Unfurl.exe", "unfurl.json")}
    assert run == {"component": 7, "arguments": "", "cwd": windows_path(wine, download), "unpacked": True,
                   "md5": store.md5, "files": unpacked}

    key = r"HKLM\Software\Norvane\Kestrova\Bazaarly"
    install = area / "install" / "Market"
    install.mkdir(parents=True)
    reg32(wine, "add", key, "/v", "InstallPath", "/t", "REG_SZ", "/d", windows_path(wine, install), "/f")
    try:
        assert run_in(wine, download, r"Setup\Unfurl.exe", "-nodesktopIcon") == 0
        assert (install / "Bazaarly.exe").read_bytes() == tool("qvx_fixture_store").read_bytes()
        assert (install / "QJ.dll").is_file()
        [run] = read_records(install / "unfurl.record.jsonl")
        assert run["nodesktopIcon"] is True and run["arguments"] == "-nodesktopIcon"
        assert run["installPath"] == windows_path(wine, install) + "\\"
        assert run["files"] == ["Bazaarly.exe", "QJ.dll"]
        assert run["md5"] == unpacked["Unfurl.exe"]
        # The version lands in the 32-bit view only, where the installer program looks.
        assert "1.0.7.0" in reg32(wine, "query", key, "/v", "Version").stdout.decode()
        assert b"Version" not in wine.wine_cmd("reg", "query", key, "/v", "Version", "/reg:64").stdout

        # The store keeps its command line as given, leading and trailing blanks included.
        bazaarly = windows_path(wine, install / "Bazaarly.exe")
        assert run_in(wine, area, bazaarly, " -pkg com.p -apksupplyid 686 -displayname G ") == 0
        [start] = read_records(install / "Bazaarly.record.jsonl")
        assert start["arguments"] == " -pkg com.p -apksupplyid 686 -displayname G "
        assert start["commandLine"].startswith(bazaarly)
    finally:
        reg32(wine, "delete", key, "/f")


def test_packages_and_installers_exit_as_configured(wine, catalog, area):
    by_id = {c.id: c for c in catalog.components if c.tag == str(c.id)}
    for c in by_id.values():
        (area / c.localaddpath).mkdir()
        shutil.copyfile(c.path, area / c.localaddpath / c.name)

    ui = area / "UI"
    assert run_in(wine, ui, by_id[1].name) == 1000
    # Without an "InstallPath" the installer puts nothing anywhere, and still answers as configured.
    reg32(wine, "delete", r"HKLM\Software\Norvane\Kestrova\UI", "/f")
    assert run_in(wine, ui, r"Setup\Unfurl.exe") == 1000
    [run] = read_records(ui / "Setup" / "unfurl.record.jsonl")
    assert run["installPath"] is None and run["nodesktopIcon"] is False and run["files"] == []

    vdi = area / "VDI"
    assert run_in(wine, vdi, by_id[3].name) == 5
    assert not (vdi / "Setup").exists()  # leaves no installer
    assert read_records(vdi / f"{by_id[3].name}.record.jsonl")[0]["unpacked"] is False

    rootfs = area / "Rootfs"
    assert run_in(wine, rootfs, by_id[10].name) == 0
    key = r"HKLM\Software\Norvane\Kestrova\Ombrel_Rootfs"
    reg32(wine, "add", key, "/v", "InstallPath", "/t", "REG_SZ", "/d", windows_path(wine, area / "rf"), "/f")
    (area / "rf").mkdir()
    try:
        started = time.monotonic()
        assert run_in(wine, rootfs, r"Setup\Unfurl.exe") == 0
        assert time.monotonic() - started >= 1.5  # the configured delay before it exits
        assert (area / "rf" / "blkmap").is_file()
    finally:
        reg32(wine, "delete", key, "/f")

"""The component pipeline end to end: the console driver (configured with a channel block like the
program) in the test prefix against the fixture list servers, packages and installers, with its
report steps at the report server."""
import hashlib
import json
import pathlib
import queue
import re
import shutil
import subprocess
import sys
import threading
import time

import pytest

from wineenv import CLOSE_BOUND_S, RUN_S, assert_exit, finished, log_lines, read_line

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "fixtures"))
from catalog import (FALLBACK_LIST_PATH, KNOWN, PRIMARY_LIST_PATH, Channel, Component, read_records,  # noqa: E402
                     write_catalog)
from https_server import held, ranged, static  # noqa: E402

PRIMARY_PORT = 1
FALLBACK_PORT = 2
FLAG = {7: "installMarket", 1: "installUI", 3: "installVDI", 8: "installVDI71", 10: "installRootfs", 2: "installCradle"}
ALL = [7, 1, 3, 8, 10, 2]
PRODUCT_KEYS = [r"HKLM\Software\Norvane", r"HKLM\Software\AndroidCradle", r"HKCU\Software\Norvane\Kestrova"]
NEG1 = 2**64 - 1


def reg(wine, *args):
    """reg.exe on the 32-bit view; a value the test sets must land (a query or a delete may find nothing)."""
    result = wine.wine_cmd("reg", *args, "/reg:32")
    if args[0] == "add":
        assert result.returncode == 0, f"reg {' '.join(args)} returned {result.returncode}: {result.stderr!r}"
    return result


def reg_value(wine, key, value):
    return wine.reg_query(key, value, view=32)


class Run:
    def __init__(self, stdout, returncode):
        self.lines = stdout.decode("utf-8", "replace").splitlines()
        self.returncode = returncode
        end = next((l for l in self.lines if l.startswith("end ")), "")
        fields = dict(part.split("=", 1) for part in end.split()[1:])
        assert fields, self.lines
        self.state = int(fields["state"])
        self.code = int(fields["code"])
        self.text = fields["text"]
        self.child_us = int(fields["child_us"])


class Rig:
    """One test's machine: clean registry, a download folder, an install folder, both list servers."""

    def __init__(self, wine, reports, https_server, port_base, tmp_path, channel, tool, build):
        self.wine, self.reports, self.tmp, self.channel_tool, self.tool, self.build = (
            wine, reports, tmp_path, channel, tool, build)
        for key in PRODUCT_KEYS:
            reg(wine, "delete", key, "/f")
            wine.wine_cmd("reg", "delete", key, "/f")
        self.root = wine.drive_c / "qvx_pipe"
        shutil.rmtree(self.root, ignore_errors=True)
        self.download = self.root / "dl"
        self.install = self.root / "inst"
        self.download.mkdir(parents=True)
        reg(wine, "add", r"HKCU\Software\Norvane\Kestrova", "/v", "TempPath", "/t", "REG_SZ", "/d",
            self.win(self.download) + "\\", "/f")
        self.port_base = port_base
        self.primary = https_server(port_base + PRIMARY_PORT)
        self.fallback = https_server(port_base + FALLBACK_PORT)

    def win(self, path):
        return "C:\\" + str(pathlib.Path(path).relative_to(self.wine.drive_c)).replace("/", "\\")

    def catalog(self, components, channels=(), serve=True):
        cat = write_catalog(self.tmp / "served", f"https://localhost:{self.port_base + PRIMARY_PORT}", components,
                            channels, tools_dir=self.build / "tests")
        if serve:
            cat.serve(self.primary)
        return cat

    def driver(self, ids, **keys):
        folder = self.tmp / "driver"
        folder.mkdir(exist_ok=True)
        exe = folder / "qvx_component_driver.exe"
        shutil.copyfile(self.tool("qvx_component_driver"), exe)
        values = {flag: "false" for flag in FLAG.values()}
        values.update({FLAG[i]: "true" for i in ids})
        values.setdefault("supplyid", 686)
        values.update({k: str(v).lower() if isinstance(v, bool) else v for k, v in keys.items()})
        self.wine.run(self.channel_tool, "append", self.wine.windows_path(exe),
                      *[f"{k}={v}" for k, v in values.items()])
        return exe

    def args(self, exe):
        return [exe, self.wine.windows_path(self.build / "bin" / "tl.dll"), "--install-path",
                self.win(self.install) + "\\"]

    def run(self, exe, expect=0):
        """Runs the driver to its end: it exits with 0 when the install completed, 1 when it failed."""
        result = self.wine.run(*self.args(exe), timeout=300, expect=expect)
        return Run(result.stdout, result.returncode)

    def steps(self, count, settle=1.0):
        """The pipeline's report steps (100 and above) as tuples of step and the non-zero tail of
        ireserve5..8, once `count` of them arrived."""
        deadline = time.time() + 60
        while True:
            steps = [self._step(e) for e in self.reports.events
                     if e.get("record", {}).get("step") == 100 and e["record"]["ireserve1"] >= 100]
            if len(steps) >= count or time.time() > deadline:
                break
            time.sleep(0.2)
        time.sleep(settle)
        return [self._step(e) for e in self.reports.events
                if e.get("record", {}).get("step") == 100 and e["record"]["ireserve1"] >= 100]

    @staticmethod
    def _step(event):
        r = event["record"]
        values = [r["ireserve5"], r["ireserve6"], r["ireserve7"], r["ireserve8"]]
        while values and values[-1] == 0:
            values.pop()
        return (r["ireserve1"], *values)

    def package_requests(self, cat, component_id):
        c = next(c for c in cat.components if c.id == component_id)
        return len(self.primary.requests_for(c.served_url.split(str(self.port_base + PRIMARY_PORT), 1)[1]))


@pytest.fixture
def rig(wine, reports, https_server, port_base, tmp_path, channel, tool, build):
    return Rig(wine, reports, https_server, port_base, tmp_path, channel, tool, build)


def clean_install_steps(ids):
    return ([(100,), (102,), (200,)] + [s for i in ids for s in ((201, 0, i), (203, 0, i))] + [(204,), (300,)]
            + [s for i in ids for s in ((301, 0, i), (303, 0, i))] + [(304,)])


@pytest.mark.win32
def test_clean_install_of_all_six_then_reuse_then_nothing_to_do(rig, wine):
    cat = rig.catalog([Component(i) for i in ALL])
    exe = rig.driver(ALL)
    run = rig.run(exe)
    assert (run.state, run.code) == (10, 0), run.lines
    assert rig.steps(len(clean_install_steps(ALL))) == clean_install_steps(ALL)
    assert "verified" in run.lines and run.lines.index("timer start") < run.lines.index("timer stop")
    for i in ALL:
        name, key, files = KNOWN[i]
        folder = rig.install / name
        assert reg_value(wine, "HKLM\\" + key, "InstallPath") == rig.win(folder)
        assert reg_value(wine, "HKLM\\" + key, "Version") == f"1.0.{i}.0"
        for f in files:
            assert (folder / f).exists(), (i, f)
        assert (rig.download / name / f"{name}_setup.exe").exists()
    assert int(reg_value(wine, r"HKCU\Software\Norvane\Kestrova\GameDownload", "DownloadSpeed"), 0) > 0

    # Everything installed: the next run reads it so and does nothing.
    rig.reports.events.clear()
    run = rig.run(exe)
    assert run.lines[:6] == [f"local {i} installed=1" for i in sorted(ALL)]
    assert (run.state, run.code) == (10, 0)
    # Nothing is sent: a bounded wait, since no event can say "no report will come".
    # The driver drained its reports before it ended; the wait shows that no later one follows.
    time.sleep(1)
    assert rig.steps(0, settle=0) == []

    # A missing key file: installed again from the verified packages, nothing fetched.
    (rig.install / "Market" / "QJ.dll").unlink()
    rig.reports.events.clear()
    fetched = [rig.package_requests(cat, i) for i in ALL]
    run = rig.run(exe)
    assert (run.state, run.code) == (10, 0), run.lines
    assert [rig.package_requests(cat, i) for i in ALL] == fetched
    reused = [(100,), (102,), (200,), (204,), (300,)] + [s for i in ALL for s in ((301, 0, i), (303, 0, i))] + [(304,)]
    assert rig.steps(len(reused)) == reused
    assert (rig.install / "Market" / "QJ.dll").exists()


@pytest.mark.parametrize("primary", ["404 with a body", "empty 200", "unreachable"])
def test_the_fallback_list_server(rig, primary):
    cat = rig.catalog([Component(1)], serve=False)
    cat.serve(rig.primary, list_paths=())  # packages only
    if primary == "404 with a body":
        rig.primary.route(PRIMARY_LIST_PATH, static(b"<html>not here</html>", status=404, content_type="text/html"))
    elif primary == "empty 200":
        rig.primary.route(PRIMARY_LIST_PATH, static(b""))
    cat.serve(rig.fallback, list_paths=(FALLBACK_LIST_PATH,), packages=False)
    run = rig.run(rig.driver([1]))
    assert (run.state, run.code) == (10, 0), run.lines
    assert len(rig.fallback.requests_for(FALLBACK_LIST_PATH)) == 1


def test_both_list_servers_failing(rig):
    rig.primary.route(PRIMARY_LIST_PATH, static(b"gone", status=500))
    run = rig.run(rig.driver([1]), expect=1)
    assert (run.state, run.code, run.text) == (11, 2, "error_http_download")
    assert rig.steps(2) == [(100,), (101, 2)]


def test_md5_mismatch_keeps_the_file_and_the_next_run_fetches_it_again(rig):
    cat = rig.catalog([Component(7), Component(1, hash="0" * 32)])
    exe = rig.driver([7, 1])
    run = rig.run(exe, expect=1)
    assert (run.state, run.code) == (11, 20)
    assert rig.steps(8) == [(100,), (102,), (200,), (201, 0, 7), (203, 0, 7), (201, 0, 1), (203, 0, 1),
                            (202, 20, 1, 200)]
    package = rig.download / "UI" / "UI_setup.exe"
    assert package.read_bytes() == next(c for c in cat.components if c.id == 1).path.read_bytes()

    rig.reports.events.clear()
    run = rig.run(exe, expect=1)
    assert (run.state, run.code) == (11, 20)
    # The store's package is reused; the bad one is deleted and fetched again.
    assert rig.steps(6) == [(100,), (102,), (200,), (201, 0, 1), (203, 0, 1), (202, 20, 1, 200)]
    assert rig.package_requests(cat, 1) == 2 and rig.package_requests(cat, 7) == 1


@pytest.mark.parametrize("listed, code", [("own", 0), ("other", 20)])
def test_a_listed_sha256_is_checked_when_fetched_and_when_reused(rig, wine, listed, code):
    # MD5 right either way; "other" is the SHA-256 of other bytes.
    sha256 = True if listed == "own" else hashlib.sha256(b"other bytes").hexdigest()
    cat = rig.catalog([Component(1, sha256=sha256)])
    c = cat.components[0]
    if listed == "own":  # listed in upper case: either case is the same digest
        assert cat.document.count(c.package_sha256.encode()) == 1
        cat.document = cat.document.replace(c.package_sha256.encode(), c.package_sha256.upper().encode())
    exe = rig.driver([1])
    package = rig.download / "UI" / "UI_setup.exe"
    for turn in (1, 2):
        rig.reports.events.clear()
        wine.clear_logs()
        run = rig.run(exe, expect=1 if code else 0)
        assert (run.state, run.code) == ((10, 0) if code == 0 else (11, 20)), (turn, run.lines)
        # The package stays in the download folder. On the next run it is reused when its digests match,
        # else deleted and fetched again.
        assert rig.package_requests(cat, 1) == (1 if code == 0 else turn), turn
        assert package.read_bytes() == c.path.read_bytes()
        runs = read_records(package.parent / (package.name + ".record.jsonl"))
        if code == 0:
            assert [r["md5"] for r in runs] == [c.md5] * turn, turn
            (rig.install / "UI" / KNOWN[1][2][0]).unlink()  # so that the next run installs again
        else:
            assert runs == [], "a package whose sha256 differs ran"
            assert rig.steps(6) == [(100,), (102,), (200,), (201, 0, 1), (203, 0, 1), (202, 20, 1, 200)]
            assert ("Error", "Component", "CMainWnd::DownloadComponent",
                    f"local component file sha256 check failed. local sha256: {c.package_sha256} "
                    f"server sha256: {sha256}") in log_lines(wine.latest_log("qvx_component_driver"), "Component")


@pytest.mark.parametrize("case, components, code, last", [
    ("package exits 1000 (success), installer 1000 (failure)",
     [Component(7, package_exit=1000), Component(1, unfurl_exit=1000)], 16, 1),
    ("package fails", [Component(7), Component(1, package_exit=3)], 14, 1),
    ("package leaves no installer", [Component(7, unpack=False), Component(1)], 15, 7),
])
def test_install_failures(rig, case, components, code, last):
    rig.catalog(components)
    ids = [c.id for c in components]
    run = rig.run(rig.driver(ids), expect=1)
    assert (run.state, run.code) == (11, code), case
    installed = [s for i in ids[:ids.index(last)] for s in ((301, 0, i), (303, 0, i))]
    expected = [(100,), (102,), (200,)] + [s for i in ids for s in ((201, 0, i), (203, 0, i))] + [(204,), (300,)] \
        + installed + [(301, 0, last), (302, code, last)]
    assert rig.steps(len(expected)) == expected, case


def test_a_package_that_cannot_be_started(rig, wine):
    # Not even a DOS header ("MZ"): Wine would hand such a file to its DOS runner.
    junk = b"not a program at all\r\n" * 10
    cat = rig.catalog([Component(1, hash=hashlib.md5(junk).hexdigest())])
    cat.components[0].path.write_bytes(junk)
    wine.clear_logs()
    run = rig.run(rig.driver([1]), expect=1)
    assert (run.state, run.code) == (11, 14), run.lines
    assert rig.steps(9)[-1] == (302, 14, 1)
    # The platform's own refusal of a file that is not a program (ERROR_BAD_EXE_FORMAT).
    assert ("Error", "Component", "CMainWnd::InstallComponent", "install component UI_setup.exe not started. "
            "error code: 193") in log_lines(wine.latest_log("qvx_component_driver"), "Component")


def test_a_verified_package_cannot_be_changed_until_it_runs(rig, wine):
    cat = rig.catalog([Component(7), Component(1)])
    store, ui = cat.components
    # The second package is held back: the first one is downloaded and verified by then.
    release = threading.Event()
    ui_path = ui.served_url.split(str(rig.port_base + PRIMARY_PORT), 1)[1]
    rig.primary.route(ui_path, lambda req: release.wait(60) and req.reply(200, ui.path.read_bytes()))
    package = rig.download / KNOWN[7][0] / store.name

    def try_change():
        result = wine.run(rig.tool("qvx_file_change"), rig.win(package))
        return json.loads(result.stdout.decode().strip())

    proc = wine.popen(*rig.args(rig.driver([7, 1])), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.time() + 60
        while not rig.primary.requests_for(ui_path) and time.time() < deadline:
            time.sleep(0.05)
        assert rig.primary.requests_for(ui_path)
        tried = try_change()
    finally:
        release.set()
        out = finished(proc, RUN_S)
    run = Run(out, proc.returncode)
    # Held: nobody can change it, and the package can still read itself.
    assert tried["read"] == 0 and all(tried[how] != 0 for how in ("write", "replace", "delete")), tried
    assert (run.state, run.code) == (10, 0), run.lines
    assert package.read_bytes() == store.path.read_bytes()
    # Once its package has run, the pipeline lets it go.
    assert try_change() == {"read": 0, "write": 0, "replace": 0, "delete": 0}


def test_an_unpacked_installer_cannot_be_changed_until_it_runs(rig, wine, tmp_path):
    """From the package's exit until the installer has started, the program holds the Unfurl.exe the
    package unpacked: in that stretch (held open here by the test build's gate) nobody can write,
    replace or delete it, and what starts is what the package unpacked."""
    cat = rig.catalog([Component(1)])
    component = cat.components[0]
    installer = rig.download / component.localaddpath / "Setup" / "Unfurl.exe"
    gate = tmp_path / "gate"
    proc = wine.popen(*rig.args(rig.driver([1])), env={"QVX_TEST_INSTALLER_GATE": wine.windows_path(gate)},
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.time() + 120
        while not gate.with_name("gate.held").exists() and proc.poll() is None and time.time() < deadline:
            time.sleep(0.05)
        assert gate.with_name("gate.held").exists()
        result = wine.run(rig.tool("qvx_file_change"), rig.win(installer))
        tried = json.loads(result.stdout.decode().strip())
        # The folder above the download root is held too, from the volume root down.
        result = wine.run(rig.tool("qvx_file_change"), "--rename", rig.win(rig.root))
        renamed = json.loads(result.stdout.decode().strip())
    finally:
        gate.write_bytes(b"")
        out = finished(proc, RUN_S)
    run = Run(out, proc.returncode)
    assert tried["read"] == 0 and all(tried[how] != 0 for how in ("write", "replace", "delete")), tried
    assert renamed == {"rename": 32}
    assert (run.state, run.code) == (10, 0), run.lines
    package = read_records(rig.download / component.localaddpath / (component.name + ".record.jsonl"))
    unpacked = read_records(installer.parent / "unfurl.record.jsonl")
    assert [i["md5"] for i in unpacked] == [p["files"]["Unfurl.exe"] for p in package] != []


def test_a_racing_process_changes_nothing_that_runs(rig, wine):
    """Another program writes, replaces, renames and deletes a verified package (and its partial
    file) in a tight loop, from while the package waits for the next download until the run has
    ended. The program holds a package from its first byte until its process runs (a running
    program's file cannot be written, replaced or deleted either): the racer's first round of tries
    fails, the package that runs is the one the list vouches for, and its installer the one it
    unpacked. Once the run is over, the racer gets in."""
    cat = rig.catalog([Component(1), Component(3)])
    first, second = cat.components
    package = rig.download / first.localaddpath / first.name
    # The second package is held back until the racer has made every try on the first one, which is
    # downloaded, verified and held by then.
    release = threading.Event()
    second_path = second.served_url.split(str(rig.port_base + PRIMARY_PORT), 1)[1]
    rig.primary.route(second_path, lambda req: release.wait(60) and req.reply(200, second.path.read_bytes()))
    racer_lines = queue.Queue()

    def racer_line():
        try:
            return racer_lines.get(timeout=60).decode("utf-8").strip()
        except queue.Empty:
            raise AssertionError("the racer printed nothing more") from None

    proc = wine.popen(*rig.args(rig.driver([1, 3])), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    racer = None
    try:
        deadline = time.monotonic() + 60
        while not rig.primary.requests_for(second_path):
            assert proc.poll() is None and time.monotonic() < deadline, "the second package was never asked for"
            time.sleep(0.05)
        racer = wine.popen(rig.tool("qvx_file_race"), rig.win(package), rig.win(package) + ".part",
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        threading.Thread(target=lambda: [racer_lines.put(line) for line in racer.stdout], daemon=True).start()
        # Its first round: every try on the held package failed.
        assert racer_line() == "racing"
        release.set()
        out, err = proc.communicate(timeout=300)
        run = Run(out, proc.returncode)
        assert (run.state, run.code, run.returncode) == (10, 0, 0), (run.lines, err.decode("utf-8", "replace"))
        # The run is over and the package let go: the racer's next try on it works.
        won = json.loads(racer_line())
        assert won["path"] == rig.win(package), won
    finally:
        release.set()
        proc.kill()
        if racer:
            racer.stdin.close()
            racer.wait(timeout=60)
    assert_exit(racer.args, racer.returncode, racer.stderr.read(), 0)

    for c in cat.components:
        folder = rig.download / c.localaddpath
        packages = read_records(folder / (c.name + ".record.jsonl"))
        installers = read_records(folder / "Setup" / "unfurl.record.jsonl")
        assert [p["md5"] for p in packages] == [c.md5], c.id
        assert [i["md5"] for i in installers] == [p["files"]["Unfurl.exe"] for p in packages], c.id


def link_planted(rig, tmp_path, where):
    """A folder elsewhere with files, and a host link to it planted `where` in the UI component's
    folder: as the component folder itself, as its Setup folder, or as an entry in Setup (a link to the
    folder, or to a file in it, which Wine lists as a plain file)."""
    target = tmp_path / "elsewhere"
    (target / "Setup").mkdir(parents=True)
    for name in ("keep.txt", "Setup/keep.txt"):
        (target / name).write_text("keep")
    component = rig.download / "UI"
    link, to = {"component": (component, target), "setup": (component / "Setup", target),
                "entry": (component / "Setup" / "planted", target),
                "file": (component / "Setup" / "planted.txt", target / "keep.txt")}[where]
    link.parent.mkdir(parents=True, exist_ok=True)
    link.symlink_to(to)
    return target


# A component folder that is not a plain folder cannot be secured (a download failure); a Setup
# folder that cannot be emptied ends the run with its own outcome.
@pytest.mark.parametrize("where, outcome", [("component", (11, 21)), ("setup", (11, 19)), ("entry", (11, 19)),
                                             ("file", (11, 19))])
def test_a_planted_link_is_never_followed(rig, tmp_path, where, outcome):
    rig.catalog([Component(1)])
    target = link_planted(rig, tmp_path, where)
    before = sorted(p.relative_to(target) for p in target.rglob("*"))
    run = rig.run(rig.driver([1]), expect=1)
    assert (run.state, run.code) == outcome, run.lines
    # Nothing below the link's target was deleted, and nothing was made there.
    assert sorted(p.relative_to(target) for p in target.rglob("*")) == before
    assert all((target / name).read_text() == "keep" for name in ("keep.txt", "Setup/keep.txt"))


def test_a_locked_setup_folder(rig, wine):
    rig.catalog([Component(1)])
    setup = rig.download / "UI" / "Setup"
    setup.mkdir(parents=True)
    (setup / "old.txt").write_text("from an earlier run")
    holder = wine.popen(rig.tool("qvx_hold_file"), rig.win(setup) + "\\held.txt", stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert read_line(holder.stdout).strip() == b"held"
        run = rig.run(rig.driver([1]), expect=1)
    finally:
        finished(holder, RUN_S, input=b"\n")
    assert (run.state, run.code) == (11, 19), run.lines
    assert rig.steps(9)[-1] == (302, 19, 1)


@pytest.mark.parametrize("keys, store_arguments", [
    ({}, "-nodesktopIcon"),
    ({"createMarketIcon": True}, ""),
    ({"pkgName": "com.p.game"}, ""),
    ({"silentMode": 1}, ""),
])
def test_the_store_installer_alone_is_told_to_make_no_desktop_icon(rig, keys, store_arguments):
    from catalog import read_records
    rig.catalog([Component(7), Component(1)])
    run = rig.run(rig.driver([7, 1], **keys))
    assert (run.state, run.code) == (10, 0), run.lines
    # What each installer got on its command line, as it recorded it.
    got = {i: [r["arguments"] for r in read_records(rig.download / KNOWN[i][0] / "Setup" / "unfurl.record.jsonl")]
           for i in (7, 1)}
    assert got == {7: [store_arguments], 1: [""]}, keys


def test_a_volatile_product_key_is_removed_and_the_next_run_installs_for_good(rig, wine):
    from catalog import read_records
    product, ui_key = r"HKLM\Software\Norvane\Kestrova", "HKLM\\" + KNOWN[1][1]
    wine.run(rig.tool("qvx_volatile_key"), "HKLM", product[len("HKLM\\"):])
    rig.catalog([Component(1)])
    exe = rig.driver([1])
    # The component's key cannot be made below a volatile key (1021): the product key is removed, and
    # the run goes on without "InstallPath", so the installer installs nothing.
    run = rig.run(exe)
    assert (run.state, run.code) == (10, 0), run.lines
    assert rig.steps(len(clean_install_steps([1]))) == clean_install_steps([1])
    assert reg(wine, "query", product).returncode != 0, "the volatile product key is still there"
    unfurl = rig.download / KNOWN[1][0] / "Setup" / "unfurl.record.jsonl"
    assert [r["installPath"] for r in read_records(unfurl)] == [None]

    # The next run finds the component not installed and records it in lasting keys.
    run = rig.run(exe)
    assert (run.state, run.code) == (10, 0), run.lines
    assert reg_value(wine, ui_key, "InstallPath") == rig.win(rig.install / KNOWN[1][0])
    wine.stop()  # volatile keys go with the registry service; lasting ones stay
    assert reg_value(wine, ui_key, "InstallPath") == rig.win(rig.install / KNOWN[1][0])
    assert reg_value(wine, ui_key, "Version") == "1.0.1.0"


def test_an_unexpected_error_in_the_install_stage_still_stops_the_status_timer(rig):
    rig.catalog([Component(1)])
    rig.install.write_text("a file where the install folder goes")  # the component's folder cannot be made
    run = rig.run(rig.driver([1]), expect=1)
    # An unexpected error: outcome 1, the install state left where it was.
    assert (run.state, run.code) == (2, 1), run.lines
    assert [line for line in run.lines if line in ("timer start", "timer stop", "failed")] == [
        "timer start", "timer stop", "failed"], run.lines


def test_the_last_matching_channel_section_wins(rig, wine):
    cat = rig.catalog([Component(1)], channels=[Channel("200-300", [Component(1, version="2.0.0.1")]),
                                                Channel("5,250", [Component(1, version="3.0.0.1")]),
                                                Channel("251-999", [Component(1, version="4.0.0.1")])])
    run = rig.run(rig.driver([1], supplyid=250))
    assert (run.state, run.code) == (10, 0), run.lines
    assert reg_value(wine, r"HKLM\Software\Norvane\Kestrova\UI", "Version") == "3.0.0.1"
    fetched = [c.version for c in cat.components
               if rig.primary.requests_for(c.served_url.split(str(rig.port_base + PRIMARY_PORT), 1)[1])]
    assert fetched == ["3.0.0.1"]


def test_an_item_without_filesize(rig):
    cat = rig.catalog([Component(1)], serve=False)
    document = re.sub(rb' filesize="[^"]*"', b"", cat.document)
    rig.primary.route(PRIMARY_LIST_PATH, static(document, content_type="text/xml"))
    run = rig.run(rig.driver([1]), expect=1)
    assert (run.state, run.code, run.text) == (11, 0, "success")
    assert rig.steps(2) == [(100,), (102,)]


@pytest.mark.parametrize("record, reason", [
    (dict(localaddpath="..\\..\\Windows"), "localaddpath leaves its folder"),
    (dict(name="CON.exe"), "name is not a plain file name"),
    (dict(name="UI_setup.exe."), "name is not a plain file name"),
    (dict(localaddpath="UI\\com1"), "localaddpath has a part that is not a plain name"),
    (dict(writePathToRegKey="Software\\Norvane\\Kestrova\\UI "),
     "writePathToRegKey has a part that is not a plain name"),
    (dict(hash="d41d8cd98f00b204e9800998ecf8427"), "hash is not 32 hexadecimal digits"),
    (dict(hash=""), "hash is not 32 hexadecimal digits"),
    (dict(sha256="e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85"),
     "sha256 is not 64 hexadecimal digits"),
    (dict(sha256="d41d8cd98f00b204e9800998ecf8427e"), "sha256 is not 64 hexadecimal digits"),
    (dict(sha256=""), "sha256 is not 64 hexadecimal digits"),
])
def test_a_record_with_an_unsafe_name_or_no_digest(rig, wine, record, reason):
    rig.catalog([Component(1, **record)])
    wine.clear_logs()
    run = rig.run(rig.driver([1]), expect=1)
    assert (run.state, run.code) == (11, 3)
    assert rig.steps(3) == [(100,), (102,), (101, 3)]
    name = record.get("name", "UI_setup.exe")
    assert ("Error", "Component", "CMainWnd::ParseComponentXml", f"component 1 ({name}) refused: {reason}") in \
        log_lines(wine.latest_log("qvx_component_driver"), "Component")
    assert not (rig.download / "UI").exists() and not rig.install.exists()


@pytest.mark.parametrize("planted, error", [("link", 681), ("file", 267)])
def test_a_download_folder_that_cannot_be_secured_ends_the_component_with_21(rig, wine, planted, error):
    cat = rig.catalog([Component(1)])
    folder = rig.download / "UI"
    elsewhere = rig.tmp / "elsewhere"
    elsewhere.mkdir()
    if planted == "link":
        folder.symlink_to(elsewhere, target_is_directory=True)
    else:
        folder.write_text("a file where the folder goes")
    wine.clear_logs()
    run = rig.run(rig.driver([1]), expect=1)
    assert (run.state, run.code) == (11, 21), run.lines
    assert rig.steps(4) == [(100,), (102,), (200,), (202, 21, 1, 0, error)]
    assert ("Error", "Component", "CMainWnd::DownloadComponent",
            f"cannot secure download folder {rig.win(folder)} for UI_setup.exe. error code: {error}") in \
        log_lines(wine.latest_log("qvx_component_driver"), "Component")
    # Nothing was fetched, nothing was written through the link, nothing was installed.
    assert rig.package_requests(cat, 1) == 0
    assert list(elsewhere.iterdir()) == [] and not rig.install.exists()


@pytest.fixture
def default_root(wine):
    """C:\\Temp as the test leaves it, put back afterwards; no "TempPath" of the user's."""
    temp = wine.drive_c / "Temp"
    kept = wine.drive_c / "Temp.kept"
    shutil.rmtree(kept, ignore_errors=True)
    if temp.exists() or temp.is_symlink():
        temp.rename(kept)
    reg(wine, "delete", r"HKCU\Software\Norvane\Kestrova", "/v", "TempPath", "/f")
    yield temp
    if temp.is_symlink():
        temp.unlink()
    shutil.rmtree(temp, ignore_errors=True)
    if kept.exists():
        kept.rename(temp)


def test_a_link_above_the_download_root_is_refused(rig, wine, tmp_path, default_root):
    """A link anywhere on the way to the download root would let whoever re-points it choose what
    runs. The user's "TempPath" through a link is passed over for the default root; a link on the
    way to the default root (here C:\\Temp, which any user may make on Windows) ends with 21."""
    cat = rig.catalog([Component(1)])
    elsewhere = tmp_path / "elsewhere"
    (elsewhere / "dl").mkdir(parents=True)
    via = rig.root / "via"
    via.symlink_to(elsewhere, target_is_directory=True)
    user_root = rig.win(via) + "\\dl\\"
    reg(wine, "add", r"HKCU\Software\Norvane\Kestrova", "/v", "TempPath", "/t", "REG_SZ", "/d", user_root, "/f")
    default_root.symlink_to(elsewhere, target_is_directory=True)
    wine.clear_logs()
    run = rig.run(rig.driver([1]), expect=1)
    assert (run.state, run.code) == (11, 21), run.lines
    assert rig.steps(4) == [(100,), (102,), (200,), (202, 21, 1, 0, 681)]
    lines = log_lines(wine.latest_log("qvx_component_driver"))
    assert ("Warn", "GConfig", "GlobalConfig::InitTempPath",
            f"TempPath [{user_root}] leads through the link {rig.win(via)}: the default download folder is used. "
            "error code: 681") in lines
    assert ("Error", "Component", "CMainWnd::DownloadComponent",
            "cannot secure download folder C:\\Temp for UI_setup.exe. error code: 681 "
            "(on the way to C:\\Temp\\Ferrowind\\Component\\UI\\)") in lines
    # The user's value stays theirs; nothing was fetched or written through either link.
    assert reg_value(wine, r"HKCU\Software\Norvane\Kestrova", "TempPath") == user_root
    assert rig.package_requests(cat, 1) == 0
    assert sorted(p.name for p in elsewhere.rglob("*")) == ["dl"] and not rig.install.exists()

    # Without the link the default root is made, and the same run installs.
    default_root.unlink()
    run = rig.run(rig.driver([1]))
    assert (run.state, run.code) == (10, 0), run.lines
    assert (default_root / "Ferrowind" / "Component" / "UI" / "UI_setup.exe").is_file()


def test_a_folder_others_could_change_is_taken_over_and_its_files_checked(rig, wine):
    """The test platform keeps no access lists and reads every folder as the user's: each existing
    download folder is taken over, as one made by another account would be on Windows."""
    cat = rig.catalog([Component(1), Component(7, localaddpath="")])
    planted = rig.download / "UI" / "UI_setup.exe"
    planted.parent.mkdir()
    planted.write_bytes(b"MZ planted by someone else")
    wine.clear_logs()
    run = rig.run(rig.driver([1, 7]))
    assert (run.state, run.code) == (10, 0), run.lines
    assert ("Warn", "Component", "CMainWnd::DownloadComponent",
            f"download folder {rig.win(rig.download / 'UI')} could be changed by others than administrators: "
            "taken over.") in log_lines(wine.latest_log("qvx_component_driver"), "Component")
    ui, store = cat.components
    assert planted.read_bytes() == ui.path.read_bytes() and rig.package_requests(cat, 1) == 1
    # A record without a sub-folder downloads into one of its own, not into the root.
    assert (rig.download / "Component7" / store.name).read_bytes() == store.path.read_bytes()
    assert not (rig.download / store.name).exists()


def test_a_record_this_run_does_not_install_may_carry_any_name_key_or_hash(rig):
    rig.catalog([Component(1), Component(3, hash="n/a"), Component(4, writePathToRegKey=""),
                 Component(5, name="NUL.exe", localaddpath="..")])
    run = rig.run(rig.driver([1]))
    assert (run.state, run.code) == (10, 0), run.lines


def test_the_list_is_recorded_in_a_new_file_once_accepted(rig, wine):
    """Nothing is made in the user's %TEMP%\\QVXDownload before a list has arrived; then the list is
    recorded as it arrived, in a file of its own."""
    cat = rig.catalog([Component(1)], serve=False)
    cat.serve(rig.primary, list_paths=())
    release = threading.Event()

    def list_once_released(req):
        release.wait(60)
        req.reply(200, cat.document, headers={"Content-Type": "text/xml"})
    rig.primary.route(PRIMARY_LIST_PATH, list_once_released)
    records = wine.temp_dir / "QVXDownload"
    shutil.rmtree(records, ignore_errors=True)
    wine.clear_logs()

    proc = wine.popen(*rig.args(rig.driver([1])), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.time() + 60
        while not rig.primary.requests_for(PRIMARY_LIST_PATH) and time.time() < deadline:
            time.sleep(0.05)
        assert rig.primary.requests_for(PRIMARY_LIST_PATH)
        made_before = sorted(records.glob("*")) if records.exists() else []
    finally:
        release.set()
        out = finished(proc, RUN_S)
    run = Run(out, proc.returncode)
    assert (run.state, run.code) == (10, 0), run.lines
    assert made_before == []
    [record] = records.glob("*")
    assert record.read_bytes() == cat.document
    assert ("Info", "CMainWnd::DownloadComponentXml", f"download component xml success. file path: {rig.win(record)}") in [
        (level, function, text) for level, _, function, text in log_lines(wine.latest_log("qvx_component_driver"),
                                                                           "ComponentXml")]


def test_a_link_in_place_of_the_list_record_folder_is_never_followed(rig, wine, tmp_path):
    """A host link planted as %TEMP%\\QVXDownload: nothing is recorded through it, a Warn line says
    where, and the install goes on."""
    rig.catalog([Component(1)])
    target = tmp_path / "elsewhere"
    target.mkdir()
    (target / "keep.txt").write_text("keep")
    records = wine.temp_dir / "QVXDownload"
    shutil.rmtree(records, ignore_errors=True)
    records.symlink_to(target)
    wine.clear_logs()
    try:
        run = rig.run(rig.driver([1]))
    finally:
        records.unlink()
    assert (run.state, run.code) == (10, 0), run.lines
    assert sorted(target.rglob("*")) == [target / "keep.txt"] and (target / "keep.txt").read_text() == "keep"
    warnings = [text for level, _, _, text in log_lines(wine.latest_log("qvx_component_driver"), "ComponentXml")
                if level == "Warn"]
    assert [w for w in warnings if w.startswith("record component xml in ") and
            w.endswith(f"cannot be held at {rig.win(records)}. error code: 681")], warnings


def stop_when(rig, exe, ready):
    """Runs the driver, sends "stop" once `ready(line)` holds for an output line; returns the run and
    the milliseconds Stop took."""
    proc = rig.wine.popen(*rig.args(exe), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = b""
    asked = None
    try:
        for raw in proc.stdout:
            out += raw
            if ready(raw.decode("utf-8", "replace").strip()):
                proc.stdin.write(b"stop\n")
                proc.stdin.flush()
                asked = time.monotonic()
                break
        # A stopped run exits with 3.
        out += finished(proc, RUN_S, expect=3)
    finally:
        proc.kill()
    run = Run(out, proc.returncode)
    run.exit_seconds = time.monotonic() - asked if asked else None  # from the stop to the process's end
    stopped = next(l for l in run.lines if l.startswith("stopped "))
    fields = dict(p.split("=") for p in stopped.split()[1:])
    return run, int(fields["ended"]), int(fields["ms"])


def stalled(data, release):
    """Sends the headers and the first 256 KiB, then nothing more until `release` is set."""
    def handle(req):
        req.raw.send_response(200)
        req.raw.send_header("Content-Length", str(len(data)))
        req.raw.end_headers()
        req.raw.wfile.write(data[:256 << 10])
        req.raw.wfile.flush()
        release.wait(60)
    return handle


@pytest.mark.parametrize("server", ["slow", "stalled"])
@pytest.mark.win32
def test_stop_during_a_download(rig, server):
    cat = rig.catalog([Component(1, size=8 << 20)], serve=False)
    cat.serve(rig.primary, packages=False)
    c = cat.components[0]
    release = threading.Event()
    rig.primary.route(c.served_url.split(str(rig.port_base + PRIMARY_PORT), 1)[1],
                      ranged(c.path.read_bytes(), etag='"v1"', delay=0.2, chunk_size=16384) if server == "slow"
                      else stalled(c.path.read_bytes(), release))
    # Stalled: the stop comes a second after the body stopped flowing.
    begun = (lambda l: l.startswith("progress ") and l.split()[1] != "0"
             and (server == "slow" or time.sleep(1) is None))
    try:
        run, ended, ms = stop_when(rig, rig.driver([1]), begun)
    finally:
        release.set()
    assert ended == 1 and ms < CLOSE_BOUND_S * 1000, (ms, run.lines)
    assert (run.state, run.code) == (1, 0)
    # The driver drained its reports before it ended; the wait shows that no later one follows.
    time.sleep(1)
    assert rig.steps(0, settle=0) == [(100,), (102,), (200,), (201, 0, 1)]


def test_stop_while_the_list_server_keeps_the_request(rig):
    rig.catalog([Component(1)], serve=False)
    release = threading.Event()
    rig.primary.route(PRIMARY_LIST_PATH, held(release))

    def list_requested(line):
        deadline = time.time() + 60
        while not rig.primary.requests_for(PRIMARY_LIST_PATH) and time.time() < deadline:
            time.sleep(0.05)
        return True
    try:
        run, ended, ms = stop_when(rig, rig.driver([1]), list_requested)
    finally:
        release.set()
    assert len(rig.primary.requests_for(PRIMARY_LIST_PATH)) == 1
    assert ended == 1 and ms < CLOSE_BOUND_S * 1000, (ms, run.lines)
    assert (run.state, run.code) == (1, 0)
    assert rig.fallback.requests_for(FALLBACK_LIST_PATH) == []
    # The driver drained its reports before it ended; the wait shows that no later one follows.
    time.sleep(1)
    assert rig.steps(0, settle=0) == [(100,)]


def test_stop_during_an_installer_run(rig):
    rig.catalog([Component(1, unfurl_delay_ms=20000)])
    exe = rig.driver([1])
    # The package has run and the installer is waiting out its delay a few seconds after the
    # install stage began.
    run, ended, ms = stop_when(rig, exe, lambda l: l == "timer start" and time.sleep(4) is None)
    assert ended == 1 and ms < CLOSE_BOUND_S * 1000, (ms, run.lines)
    assert (run.state, run.code) == (2, 0)
    # The driver drained its reports before it ended; the wait shows that no later one follows.
    time.sleep(1)
    assert (302, 0, 1)[0] not in [s[0] for s in rig.steps(0, settle=0)]


def test_stop_during_the_reuse_check_of_a_2_gib_package_then_a_restart_reuses_it(rig, wine):
    size = 2 << 30
    zeros = bytes(64 << 20)
    digest = hashlib.md5()
    for _ in range(size // len(zeros)):
        digest.update(zeros)
    cat = rig.catalog([Component(1, hash=digest.hexdigest())])
    # An earlier run's package, verified then: 2 GiB (sparse, all zeros) with the list's digest.
    package = rig.download / "UI" / cat.components[0].name
    package.parent.mkdir(parents=True)
    with open(package, "wb") as f:
        f.truncate(size)
    exe = rig.driver([1])

    def reuse_check_begun(line):
        # Step 200 is sent just before the first package is looked at; hashing 2 GiB takes seconds.
        rig.reports.wait_until(lambda events: (200,) in [rig._step(e) for e in events
                                                         if e.get("record", {}).get("step") == 100])
        return True
    run, ended, ms = stop_when(rig, exe, reuse_check_begun)
    assert ended == 1 and ms < CLOSE_BOUND_S * 1000, (ms, run.lines)
    assert run.exit_seconds < 3, run.exit_seconds
    assert (run.state, run.code) == (1, 0)
    log = wine.latest_log("qvx_component_driver")
    assert "install stopped." in log and " is existed. path: " not in log  # stopped inside the digest
    assert package.stat().st_size == size

    rig.reports.events.clear()
    run = rig.run(exe, expect=1)
    assert f"{cat.components[0].name} is existed. path: " in wine.latest_log("qvx_component_driver")
    assert rig.package_requests(cat, 1) == 0
    # Reused, not downloaded; zeros are no program, so the package then fails to start.
    assert rig.steps(7) == [(100,), (102,), (200,), (204,), (300,), (301, 0, 1), (302, 14, 1)]
    assert (run.state, run.code) == (11, 14), run.lines


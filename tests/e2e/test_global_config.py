"""The configuration start-up in a Wine prefix: install drive, download folder, supply id, language
and the broken-install report, with the registry and drives the test sets up."""
import datetime
import os
import pathlib
import re
import shutil
import subprocess

import pytest

from report_server import step_events
from wineenv import (CRASH_RUN_S, CRASHED, ENDS_S, SECOND_INSTANCE, block_library, finished, log_lines, read_line,
                     until)

PRODUCT = r"Software\Norvane\Kestrova"
HKLM = "HKEY_LOCAL_MACHINE\\" + PRODUCT
HKCU = "HKEY_CURRENT_USER\\" + PRODUCT


@pytest.fixture(scope="module")
def drives(wine):
    """C: as the prefix has it, D: a folder on another file system (tmpfs); Z: stays a network
    drive. The drive with more free space is the expected choice."""
    d_root = pathlib.Path(f"/dev/shm/qvx-config-d-{os.getpid()}")
    shutil.rmtree(d_root, ignore_errors=True)
    d_root.mkdir()
    link = wine.prefix / "dosdevices" / "d:"
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to(d_root)
    wine.reg_import('REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\n"d:"="hd"\n')
    wine.stop()  # drives are read when the server starts

    def free(path):
        s = os.statvfs(path)
        return s.f_bavail * s.f_frsize
    c_root = wine.drive_c
    expected = "D" if free(d_root) >= free(c_root) else "C"
    yield {"C": c_root, "D": d_root, "expected": expected}
    link.unlink()
    wine.reg_import('REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\n"d:"=-\n')
    wine.stop()
    shutil.rmtree(d_root, ignore_errors=True)


@pytest.fixture
def clean(wine, drives):
    """No product keys and no download folders before the test."""
    wine.clear_product_state()
    for letter in ("C", "D"):
        shutil.rmtree(drives[letter] / "Temp", ignore_errors=True)
    return drives


def run(wine, exe, env=None):
    """Runs the program; the GConfig lines of its log as (level, function, text)."""
    wine.clear_logs()
    wine.run(exe, env=env)
    return [(level, function, text) for level, _, function, text in log_lines(wine.latest_log(), "GConfig")]


def texts(lines):
    return [t for _, _, t in lines]


def temp_default(drives):
    return f"{drives['expected']}:\\Temp\\Ferrowind\\Component\\"


@pytest.mark.win32
def test_first_run_then_second_run_with_another_supply_id(wine, program, channel, clean, tmp_path):
    drive = clean["expected"]
    # Files of the name the drive probe once used belong to someone else: they stay as they are.
    for letter in ("C", "D"):
        (clean[letter] / "test.tmp").write_bytes(b"not the program's")
    roots = {letter: set(os.listdir(clean[letter])) for letter in ("C", "D")}
    first = wine.configured_program(channel, program, tmp_path / "a", supplyid=686)
    lines = run(wine, first)
    assert ("Warn", "GlobalConfig::InitTempPath", "TempPath reg value read failed. error code: 2") in lines
    assert ("Info", "GlobalConfig::InitTempPath", f"current temp path: [{temp_default(clean)}]") in lines
    assert ("Info", "GlobalConfig::InitInstallPath", f"current install path: {drive}:\\Program Files\\Lumidrome\\") in lines
    assert ("Info", "GlobalConfig::InitSupplyid", "write supplyid 686 to register") in lines
    assert ("Info", "GlobalConfig::InitSupplyid", "runtime supplyid [686]") in lines
    assert ("Info", "GlobalConfig::InitLanguageSetting", "current language: zh_CN") in lines
    assert lines[-1] == ("Info", "GlobalConfig::GlobalConfig", "client id: 200110")
    # The constructor's order: block summary, download folder, install folder, supply id, language.
    order = [texts(lines).index(t) for t in ("Background png number: 0", f"current temp path: [{temp_default(clean)}]",
                                             f"current install path: {drive}:\\Program Files\\Lumidrome\\",
                                             "runtime supplyid [686]", "current language: zh_CN")]
    assert order == sorted(order)

    assert wine.reg_query(HKCU, "TempPath", view=32) == temp_default(clean)
    assert wine.reg_query(HKCU, "UserLanguage", view=32) == "zh_CN"
    assert wine.reg_query(HKLM, "SupplyId", view=32) == "0x2ae"
    assert (clean[drive] / "Temp" / "Ferrowind" / "Component").is_dir()
    for letter in ("C", "D"):
        assert (clean[letter] / "test.tmp").read_bytes() == b"not the program's"
        assert set(os.listdir(clean[letter])) - roots[letter] <= {"Temp"}, "a probe file stayed behind"
        (clean[letter] / "test.tmp").unlink()

    second = wine.configured_program(channel, program, tmp_path / "b", supplyid=700)
    lines = run(wine, second)
    assert ("Info", "GlobalConfig::InitSupplyid", "read supplyid [686] from register") in lines
    assert ("Info", "GlobalConfig::InitSupplyid", "runtime supplyid [700]") in lines
    assert not any(t.startswith("write supplyid") for t in texts(lines))
    assert not any(t.startswith("TempPath reg value read failed") for t in texts(lines))
    assert wine.reg_query(HKLM, "SupplyId", view=32) == "0x2ae"


def test_recorded_temp_path_is_reused_while_it_exists_and_replaced_when_gone(wine, program, channel, clean, tmp_path):
    exe = wine.configured_program(channel, program, tmp_path, supplyid=1)
    (clean["D"] / "keep").mkdir(exist_ok=True)
    wine.reg_import(f'REGEDIT4\n\n[{HKCU}]\n"TempPath"="D:\\\\keep\\\\"\n', view=32)
    assert ("Info", "GlobalConfig::InitTempPath", "current temp path: [D:\\keep\\]") in run(wine, exe)
    assert wine.reg_query(HKCU, "TempPath", view=32) == "D:\\keep\\"

    wine.reg_import(f'REGEDIT4\n\n[{HKCU}]\n"TempPath"="D:\\\\gone\\\\"\n', view=32)
    lines = run(wine, exe)
    assert ("Info", "GlobalConfig::InitTempPath", f"current temp path: [{temp_default(clean)}]") in lines
    assert not any(t.startswith("TempPath reg value read failed") for t in texts(lines))
    assert wine.reg_query(HKCU, "TempPath", view=32) == temp_default(clean)


def utf16(text, terminated=True):
    return (text + ("\0" if terminated else "")).encode("utf-16-le").hex()


@pytest.mark.parametrize("type_,data,code", [
    (4, "05000000", 13),                             # REG_DWORD: not text
    (1, utf16("D:\\", terminated=False), 13),       # text without its terminator
    (1, utf16("D:\\" + "x" * 300), 234),            # longer than 259 characters
    (1, utf16(""), 0),                               # empty
], ids=["dword", "unterminated", "too-long", "empty"])
def test_unusable_temp_path_values_count_as_absent(wine, program, channel, tool, clean, tmp_path, type_, data, code):
    exe = wine.configured_program(channel, program, tmp_path, supplyid=1)
    wine.run(tool("qvx_reg_set"), "HKCU", PRODUCT, "TempPath", type_, data)
    lines = run(wine, exe)
    assert ("Warn", "GlobalConfig::InitTempPath", f"TempPath reg value read failed. error code: {code}") in lines
    assert ("Info", "GlobalConfig::InitTempPath", f"current temp path: [{temp_default(clean)}]") in lines
    assert wine.reg_query(HKCU, "TempPath", view=32) == temp_default(clean)


def test_unusable_user_language_counts_as_absent(wine, program, channel, tool, clean, tmp_path):
    exe = wine.configured_program(channel, program, tmp_path, international=1)
    wine.run(tool("qvx_reg_set"), "HKCU", PRODUCT, "UserLanguage", 1, utf16("ko", terminated=False))
    lines = run(wine, exe, env={"LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8", "LANGUAGE": ""})
    assert ("Info", "GlobalConfig::InitLanguageSetting", "current language: ru") in lines
    assert wine.reg_query(HKCU, "UserLanguage", view=32) == "ru"


# Language -----------------------------------------------------------------------------------------

@pytest.mark.parametrize("locale,international,expected", [
    ("zh_TW.UTF-8", 1, "zh_TW"),   # language_COUNTRY
    ("pt_BR.UTF-8", 1, "pt"),      # pt_BR is not supported, pt is
    ("ru_RU.UTF-8", 1, "ru"),
    ("zh_CN.UTF-8", 1, "en"),      # simplified-Chinese UI, then international
    ("fr_FR.UTF-8", 1, "en"),      # nothing supported
    ("ru_RU.UTF-8", 0, "zh_CN"),   # domestic builds
])
def test_system_language_detection(wine, program, channel, clean, tmp_path, locale, international, expected):
    exe = wine.configured_program(channel, program, tmp_path, international=international)
    lines = run(wine, exe, env={"LANG": locale, "LC_ALL": locale, "LANGUAGE": ""})
    assert ("Info", "GlobalConfig::InitLanguageSetting", f"current language: {expected}") in lines
    assert wine.reg_query(HKCU, "UserLanguage", view=32) == expected


def test_recorded_language_is_used_unchanged_and_the_vietnamese_package_is_marked(wine, program, channel, clean,
                                                                                  tmp_path):
    exe = wine.configured_program(channel, program, tmp_path / "a", international=1, pkgName="com.vng.ravenmarch")
    assert ("Info", "GlobalConfig::InitLanguageSetting", "current language: vi") in run(wine, exe)
    assert wine.reg_query(HKLM, "VNGVersion", view=32) == "0x1"
    assert wine.reg_query(HKCU, "UserLanguage", view=32) == "vi"

    wine.reg_import(f'REGEDIT4\n\n[{HKCU}]\n"UserLanguage"="fr"\n', view=32)
    other = wine.configured_program(channel, program, tmp_path / "b", international=0)
    assert ("Info", "GlobalConfig::InitLanguageSetting", "current language: fr") in run(wine, other)
    assert wine.reg_query(HKCU, "UserLanguage", view=32) == "fr"


# Broken installs ----------------------------------------------------------------------------------

def start_up_reports(wine, exe, reports):
    """Every report of one run: the shut-down sends what is still queued before the process ends,
    so once it has ended they are all in. A second run that crashes right after the configuration
    start-up shows that the chain from this program to the server was live. That run starts on a
    machine with no install on record: a start-up report of its own could still be under way when it
    crashes, and the crash filter never waits for one."""
    wine.run(exe)
    events = list(reports.events)
    wine.clear_product_state()
    wine.run(exe, env={"QVX_TEST_CRASH": "1"}, timeout=CRASH_RUN_S, expect=CRASHED)
    reports.wait_until(lambda arrived: step_events(arrived[len(events):], 1002))
    return events


def product_subkeys(wine, subkeys, view=32):
    text = "REGEDIT4\n"
    for name, install_path in subkeys:
        text += f"\n[{HKLM}\\{name}]\n"
        if install_path is not None:
            text += f'"InstallPath"="{install_path}"\n'
        else:
            text += '"Version"="1.0.0.1"\n'
    wine.reg_import(text, view=view)


def test_missing_install_folders_give_one_broken_install_report(wine, program, channel, clean, tmp_path, reports):
    (clean["C"] / "present").mkdir(exist_ok=True)
    product_subkeys(wine, [
        ("L" * 255, None),                          # the longest name a key can have
        ("Market", "C:\\\\present\\\\"),
        ("UI", "C:\\\\missing-ui\\\\"),
        ("VDI", "C:\\\\missing-vdi\\\\"),
    ])
    exe = wine.configured_program(channel, program, tmp_path, supplyid=686)
    [event] = step_events(start_up_reports(wine, exe, reports), 3)
    assert event["via"] == "library"
    record = event["record"]
    assert [record[f"ireserve{i}"] for i in (5, 6, 7, 8)] == [0, 0, 0, 0]
    # Sent before the configuration block was read: no channel ids yet, the library's own guid.
    assert event["environment"]["supplyId"] == 0
    assert event["environment"]["buildId"] == 0
    assert event["environment"]["guid"] == wine.windows_machine_guid()


def test_entries_without_install_path_or_with_their_folder_give_no_report(wine, program, channel, clean, tmp_path,
                                                                           reports):
    (clean["C"] / "present").mkdir(exist_ok=True)
    product_subkeys(wine, [("Cradle", None), ("Market", "C:\\\\present\\\\"), ("Rootfs", "")])
    exe = wine.configured_program(channel, program, tmp_path, supplyid=686)
    assert step_events(start_up_reports(wine, exe, reports), 3) == []


def test_broken_entry_after_a_long_subkey_name_is_found(wine, program, channel, clean, tmp_path, reports):
    # Enumeration goes on past names of any length.
    product_subkeys(wine, [("A" + "n" * 254, None), ("B" * 200, None), ("Zeta", "C:\\\\missing\\\\")])
    exe = wine.configured_program(channel, program, tmp_path, supplyid=686)
    assert len(step_events(start_up_reports(wine, exe, reports), 3)) == 1


@pytest.mark.parametrize("transport", ["library", "https"])
def test_start_up_is_not_held_by_an_unanswering_report_host(wine, program, channel, clean, tmp_path, reports,
                                                             library_dir, transport):
    """The step-3 report is queued, not sent on the start-up's thread: with the report host
    holding every post unanswered, the program still runs to its end; the guard is released before
    the last reports are waited for, so a new start meanwhile is not refused; and the reports of
    both runs carry the zero ids of their moment, not the channel's."""
    product_subkeys(wine, [("UI", "C:\\\\missing-ui\\\\")])
    exe = wine.configured_program(channel, program, tmp_path / "a", supplyid=686, buildid=4242)
    second = wine.configured_program(channel, program, tmp_path / "b", supplyid=686)
    if transport == "https":
        block_library(library_dir)
    reports.answering.clear()
    wine.clear_logs()
    first = wine.popen(exe)
    try:
        wine.wait_for_log("QVXDownload End.")
        assert reports.events == []  # the start-up and the run ended before any answer
        # The first process still waits for its report, but no longer holds the guard. Its log is
        # set aside so that the second start writes a log of its own.
        wine.clear_logs()
        wine.run(second)
        log = wine.latest_log()
        assert "QVXDownloader only run one instance" not in log
        assert "QVXDownload End." in log
    finally:
        reports.answering.set()
    finished(first, ENDS_S)
    events = step_events(reports.wait_for(2), 3)
    assert len(events) == 2
    for event in events:
        assert event["via"] == transport
        if transport == "library":
            assert (event["environment"]["buildId"], event["environment"]["supplyId"]) == (0, 0)
        else:
            data = event["data"]
            assert (data["client_version"], data["supplyid"], data["strcommon0"]) == (0, 0, "")


STAMP = re.compile(r"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d):(\d{3}) ")


def stamp(line):
    m = STAMP.match(line)
    assert m, line
    *whole, ms = map(int, m.groups())
    return datetime.datetime(*whole, ms * 1000)


@pytest.mark.parametrize("transport", ["library", "https"])
@pytest.mark.win32
def test_a_second_instance_ends_at_once_with_its_report_unanswered(wine, program, channel, tool, clean, tmp_path,
                                                                   reports, library_dir, transport):
    """A second start makes its start-up report (a broken install) to a host that accepts and never
    answers: it ends all the same at once, its log closed with both lines and its closing line, and
    leaves no dump. Waiting for that report would take its whole budget (8 s with the library, 10 s
    over HTTPS)."""
    product_subkeys(wine, [("UI", "C:\\\\missing-ui\\\\")])
    exe = wine.configured_program(channel, program, tmp_path / "p", supplyid=686)
    if transport == "https":
        block_library(library_dir)
    dumps = wine.local_appdata / "downloader_dumps"
    shutil.rmtree(dumps, ignore_errors=True)
    release = tmp_path / "release"
    holder = wine.popen(tool("qvx_hold_mutex"), wine.windows_path(release), stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE)
    reports.answering.clear()
    try:
        assert read_line(holder.stdout).strip() == b"held"
        wine.clear_logs()
        # The guard is checked once the report has reached its host: it is under way when the
        # start finds the guard taken.
        go = tmp_path / "go"
        # No pipes: a process that the program's start brings up (the desktop's, after a server
        # restart) would inherit them and keep them open after the program has ended.
        second = wine.popen(exe, env={"QVX_TEST_GUARD_WHEN": wine.windows_path(go)})
        until(reports.requests, "the start-up report reaching its host", timeout=60)
        go.write_text("")
        finished(second, ENDS_S, expect=SECOND_INSTANCE)
        lines = wine.latest_log().splitlines()
    finally:
        reports.answering.set()
        release.write_text("")
        finished(holder, ENDS_S)
    [start] = [line for line in lines if line.endswith("QVXDownload Start.")]
    [refused] = [line for line in lines if line.endswith("QVXDownloader only run one instance")]
    assert re.fullmatch(r"[\d: -]+ End\.\.\.", lines[-1]), lines[-1]
    assert not any(line.endswith("QVXDownload End.") for line in lines)
    assert (stamp(lines[-1]) - stamp(refused)).total_seconds() < 1.0, lines
    assert stamp(start) <= stamp(refused)
    assert not dumps.exists() or os.listdir(dumps) == []


def test_only_the_shipping_view_is_scanned(wine, program, channel, clean, tmp_path, reports):
    # This build is 64-bit; the installers and the 32-bit shipping build write the 32-bit view.
    # A record in the native view is invisible to the shipping build, so it is to this one too.
    product_subkeys(wine, [("UI", "C:\\\\missing-native\\\\")], view=64)
    exe = wine.configured_program(channel, program, tmp_path / "a", supplyid=686)
    assert step_events(start_up_reports(wine, exe, reports), 3) == []

    reports.events.clear()
    product_subkeys(wine, [("VDI", "C:\\\\missing-32\\\\")], view=32)
    exe = wine.configured_program(channel, program, tmp_path / "b", supplyid=686)
    assert len(step_events(start_up_reports(wine, exe, reports), 3)) == 1

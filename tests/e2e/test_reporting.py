"""Report events end to end: the program's copy of its report client library, the events through the
built library to the fixture report server, and the signed HTTPS post when the library is unusable."""
import glob
import hashlib
import os
import shutil
import subprocess
import time
import pathlib

import pytest

from report_server import ReportServer
from wineenv import (CRASH_GUID_WAIT_S, CRASH_REPORT_S, CRASH_RUN_S, CRASHED, LIBRARY_REPORT_PORT, LOADED_ROOM_S, RUN_S,
                     SIGNED_REPORT_PORT, block_library, finished, log_lines, parse_guid_probe, read_line)

RELEASE_LINE = "tl.dll md5 is not equal or existed. release tl.dll to: "
SORTED_STEP_KEYS = ["client_version", "guid", "icommon0", "ireserve1", "ireserve5", "ireserve6",
                    "ireserve7", "ireserve8", "language", "step", "strcommon0", "supplyid",
                    "sys_build", "sys_major", "sys_minor", "time_t", "type"]
SORTED_CLICK_KEYS = sorted(SORTED_STEP_KEYS[:3] + ["ireserve0"] + SORTED_STEP_KEYS[8:])

BUILD_ID = (1 << 32) + 1001  # only the low 32 bits reach ireserve9
SUPPLY_ID = 70001
SOURCE_ID = "channel-7"
LANGUAGE = "pt"
EVENTS = ["step:201:0:7", "step:202:21:-1:404:-2147467259", "click:6", "step:3"]
# (step, ireserve0, ireserve1, ireserve5..8) of the events above, sign-extended.
EXPECTED = [
    (100, 0, 201, [0, 7, 0, 0]),
    (100, 0, 202, [21, 2**64 - 1, 404, 2**64 - 2147467259]),
    (101, 6, 0, [0, 0, 0, 0]),
    (100, 0, 3, [0, 0, 0, 0]),
]


def md5_of(path):
    return hashlib.md5(pathlib.Path(path).read_bytes()).hexdigest()


def program_machine_guid(wine, tool):
    """The hardware-derived identifier the program's report objects carry once configured."""
    guid, _ = parse_guid_probe(wine.run(tool("qvx_guid_probe"), "--slow-ms", "0").stdout)
    return guid


def set_file_version(data, version):
    """The bytes of a PE file with its VS_FIXEDFILEINFO file version replaced."""
    at = data.find(b"\xbd\x04\xef\xfe")
    assert at > 0
    a, b, c, d = version
    fixed = bytearray(data)
    fixed[at + 8:at + 16] = (b.to_bytes(2, "little") + a.to_bytes(2, "little")
                             + d.to_bytes(2, "little") + c.to_bytes(2, "little"))
    return bytes(fixed)


# The library copy ---------------------------------------------------------------------------------

@pytest.mark.win32
def test_run_writes_the_library_and_loads_it(wine, program, build, library_dir, reports, tool):
    wine.clear_logs()
    wine.run(program, env={"QVX_TEST_CRASH": "1"}, timeout=CRASH_RUN_S, expect=CRASHED)
    copy = library_dir / "tl.dll"
    assert copy.exists()
    assert md5_of(copy) == md5_of(build / "bin" / "tl.dll")
    assert RELEASE_LINE in wine.latest_log()
    # Loaded: the crash filter's report travels through it.
    [event] = reports.wait_for(1)
    assert event["via"] == "library"
    assert event["record"]["type"] == 2
    assert event["record"]["step"] == 100
    assert event["record"]["ireserve1"] == 1002
    # Configured by then: the environment carries the program's own identifier.
    assert event["environment"]["guid"] == program_machine_guid(wine, tool)
    assert event["content_type"] == "application/octet-stream"


def test_unchanged_library_stays_and_a_different_one_is_rewritten(wine, program, build, library_dir):
    built = (build / "bin" / "tl.dll").read_bytes()
    copy = library_dir / "tl.dll"
    wine.run(program)
    assert copy.read_bytes() == built
    os.utime(copy, (1_000_000_000, 1_000_000_000))

    wine.clear_logs()
    wine.run(program)
    assert os.stat(copy).st_mtime == 1_000_000_000
    assert RELEASE_LINE not in wine.latest_log()

    different = {
        "content": built + b"\0",
        "older version": set_file_version(built, (6, 4, 1782, 201)),
        "missing": None,
    }
    for case, data in different.items():
        if data is None:
            copy.unlink()
        else:
            copy.write_bytes(data)
        wine.clear_logs()
        wine.run(program)
        assert copy.read_bytes() == built, case
        assert RELEASE_LINE in wine.latest_log(), case


def test_embedded_constants_match_the_built_library(build):
    header = (build / "generated" / "ReportLibraryConstants.h").read_text()
    assert f'kReportLibraryMd5 = L"{md5_of(build / "bin" / "tl.dll")}"' in header


# The whole chain ----------------------------------------------------------------------------------

def send_events(wine, tool, library, events, reports, count):
    """Runs the event tool; returns (its guid, the transport it chose, the events that arrived)."""
    proc = wine.popen(tool("qvx_report_events"), library, BUILD_ID, SUPPLY_ID, SOURCE_ID, LANGUAGE,
                      *events, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        guid = read_line(proc.stdout).decode().split()[1]
        via = read_line(proc.stdout).decode().split()[1]
        assert read_line(proc.stdout).strip() == b"sent"
        arrived = reports.wait_for(count)
    finally:
        finished(proc, RUN_S, input=b"\n")
    return guid, via, arrived


@pytest.mark.win32
def test_events_reach_the_server_through_the_built_library(wine, tool, build, reports):
    guid, via, arrived = send_events(wine, tool, wine.windows_path(build / "bin" / "tl.dll"), EVENTS,
                                     reports, len(EVENTS))
    assert via == "library"
    assert len(guid) == 32
    for event, (step, ireserve0, ireserve1, values) in zip(arrived, EXPECTED):
        assert event["via"] == "library"
        record = event["record"]
        assert record["type"] == 2
        assert record["step"] == step
        assert record["ireserve0"] == ireserve0
        assert record["ireserve1"] == ireserve1
        assert [record[f"ireserve{i}"] for i in (5, 6, 7, 8)] == values
        assert record["strreserve0"] == SOURCE_ID
        assert record["ireserve9"] == 1001
        assert [record[f"ireserve{i}"] for i in (2, 3, 4)] == [0, 0, 0]
        assert all(record[f"strreserve{i}"] == "" for i in range(1, 10))
        assert (record["result"], record["error"], record["result_info"]) == (0, 0, "")
        environment = event["environment"]
        assert environment["guid"] == guid
        assert environment["buildId"] == BUILD_ID
        assert environment["supplyId"] == SUPPLY_ID
        assert environment["osMajor"] > 0
        assert environment["reserved64"] == 0 and environment["reservedText"] == ""
    assert len(reports.events) == len(EVENTS)


@pytest.mark.parametrize("library", ["-", "not-a-library"])
def test_with_an_unusable_library_events_arrive_signed_over_https(wine, tool, tmp_path, reports, library):
    if library != "-":
        bogus = tmp_path / "tl.dll"
        bogus.write_bytes(b"MZ not really a library")
        library = wine.windows_path(bogus)
    guid, via, arrived = send_events(wine, tool, library, EVENTS, reports, len(EVENTS))
    assert via == "https"
    got = []
    for event in arrived:
        assert event["via"] == "https"
        assert event["sign_ok"], event
        assert 10000 <= event["nonce"] <= 99999
        assert event["content_length"] == "0" and event["body"] == b""
        data = event["data"]
        keys = list(data)
        assert keys == (SORTED_CLICK_KEYS if data["step"] == 101 else SORTED_STEP_KEYS)
        assert " " not in event["data_text"]
        assert data["type"] == 2 and data["guid"] == guid
        assert data["client_version"] == BUILD_ID and data["icommon0"] == BUILD_ID
        assert data["supplyid"] == SUPPLY_ID and data["strcommon0"] == SOURCE_ID
        assert data["language"] == LANGUAGE and data["sys_major"] > 0 and data["sys_build"] < 65536
        got.append((data["step"], data.get("ireserve0", 0), data.get("ireserve1", 0),
                    [data.get(f"ireserve{i}", 0) for i in (5, 6, 7, 8)]))
    # One queue sends them one after another: they arrive in the order they were made.
    assert got == EXPECTED
    nonces = [event["nonce"] for event in arrived]
    assert len(set(nonces)) > 1


def test_crash_report_goes_over_https_when_the_library_cannot_be_written(wine, program, library_dir, reports):
    block_library(library_dir)
    wine.clear_logs()
    wine.run(program, env={"QVX_TEST_CRASH": "1"}, timeout=CRASH_RUN_S, expect=CRASHED)
    [event] = reports.wait_for(1)
    assert event["via"] == "https" and event["sign_ok"]
    assert event["data"]["step"] == 100 and event["data"]["ireserve1"] == 1002
    assert "tl.dll is not usable" in wine.latest_log()


def test_a_crash_inside_the_log_writer_ends_with_its_dump(wine, program, library_dir):
    """A fault while the log writer holds its lock, with no report host answering: the crash report
    over HTTPS fails, and the request engine's lines about that, made on the crashing thread, are
    dropped instead of waiting on the lock that thread holds. The run ends, with its dump."""
    block_library(library_dir)
    dumps = wine.local_appdata / "downloader_dumps"
    before = set(dumps.glob("*.dmp")) if dumps.exists() else set()
    wine.clear_logs()
    wine.run(program, env={"QVX_TEST_CRASH": "log"}, timeout=CRASH_RUN_S, expect=CRASHED)
    assert set(dumps.glob("*.dmp")) - before, "no dump"
    assert "tl.dll is not usable" in wine.latest_log()


# Where the host link is planted, and the end of the Warn line that names it.
@pytest.mark.parametrize("where, warning", [
    ("QVXDownloader", "\\QVXDownloader. error code: 681"),
    ("Lumidrome", "\\Lumidrome. error code: 681"),
    ("tl.dll", "/tl.dll. error code: 4395"),
])
def test_a_link_in_place_of_the_library_or_its_folder_is_never_followed(wine, program, library_dir, reports,
                                                                        tmp_path, where, warning):
    """A host link planted as the library's folder, as the folder above it, or as the library itself:
    the program writes and loads nothing through it, says where, and reports over HTTPS."""
    target = tmp_path / "elsewhere"
    target.mkdir()
    (target / "keep.txt").write_text("keep")
    link, to = {"QVXDownloader": (library_dir, target), "Lumidrome": (library_dir.parent, target),
                "tl.dll": (library_dir / "tl.dll", target / "keep.txt")}[where]
    link.parent.mkdir(parents=True, exist_ok=True)
    shutil.rmtree(link, ignore_errors=True)
    link.symlink_to(to)
    wine.clear_logs()
    wine.run(program, env={"QVX_TEST_CRASH": "1"}, timeout=CRASH_RUN_S, expect=CRASHED)
    [event] = reports.wait_for(1)
    assert event["via"] == "https" and event["sign_ok"]
    assert sorted(target.rglob("*")) == [target / "keep.txt"]
    assert (target / "keep.txt").read_text() == "keep"
    warnings = [text for level, _, _, text in log_lines(wine.latest_log(), "Main") if level == "Warn"]
    assert any(text.startswith("tl.dll is not usable: ") and text.endswith(warning) for text in warnings), warnings


@pytest.mark.parametrize("transport", ["library", "https"])
def test_program_reports_carry_the_configured_ids(wine, program, channel, tool, library_dir, reports,
                                                   tmp_path, transport):
    """The configuration start-up hands its ids to both transports: the crash report sent after it
    carries the channel block's build id, supply id and source id."""
    exe = wine.configured_program(channel, program, tmp_path, buildid=BUILD_ID, supplyid=SUPPLY_ID,
                                  sourceid=SOURCE_ID, international=1)
    if transport == "https":
        block_library(library_dir)
    wine.clear_logs()
    wine.run(exe, env={"QVX_TEST_CRASH": "1"}, timeout=CRASH_RUN_S, expect=CRASHED)
    [event] = reports.wait_for(1)
    assert event["via"] == transport
    if transport == "library":
        assert event["record"]["ireserve1"] == 1002
        assert event["environment"]["buildId"] == BUILD_ID
        assert event["environment"]["supplyId"] == SUPPLY_ID
        assert event["record"]["strreserve0"] == SOURCE_ID
        assert event["record"]["ireserve9"] == BUILD_ID & 0xFFFFFFFF
        assert event["environment"]["guid"] == program_machine_guid(wine, tool)
    else:
        data = event["data"]
        assert event["sign_ok"] and data["ireserve1"] == 1002
        assert (data["client_version"], data["supplyid"], data["strcommon0"]) == (BUILD_ID, SUPPLY_ID, SOURCE_ID)
        assert data["guid"] == program_machine_guid(wine, tool)
        [language] = [text.removeprefix("current language: ") for _, _, _, text in log_lines(wine.latest_log(), "GConfig")
                      if text.startswith("current language: ")]
        assert data["language"] == language


def test_library_refuses_a_report_host_with_an_untrusted_certificate(wine, tool, build, https_server, port_base):
    untrusted = https_server(port_base + LIBRARY_REPORT_PORT, cert="unknownca")
    reports = ReportServer(tl_server=untrusted, https_server=https_server(port_base + SIGNED_REPORT_PORT))
    proc = wine.popen(tool("qvx_report_events"), wine.windows_path(build / "bin" / "tl.dll"), BUILD_ID,
                      SUPPLY_ID, SOURCE_ID, LANGUAGE, "step:1", stdin=subprocess.PIPE,
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = finished(proc, RUN_S, input=b"\n")
    assert b"via library" in out and b"sent" in out
    assert reports.events == []
    assert untrusted.requests == []  # nothing got past the handshake
    assert untrusted.connections >= 1  # but the library did try this host


def test_an_empty_answer_to_a_signed_post_is_logged(wine, tool, reports):
    reports.https_reply = b""
    wine.clear_logs()
    send_events(wine, tool, "-", ["click:0"], reports, 1)
    log = wine.latest_log("qvx_report_events")
    assert "[Error][Report][DataReportHttp.cpp][DataReport::ReportDataByHttp@" in log
    assert log.count("report data error") == 1


# Reports never hold the reporting thread ------------------------------------------------------

@pytest.mark.parametrize("transport", ["library", "https"])
def test_reports_leave_at_once_and_carry_the_ids_of_their_moment(wine, tool, build, reports, transport):
    """The report host accepts every post and holds it unanswered: the burst of report calls still
    returns, and the ids handed over right after the calls, before any post is answered, do not
    reach the reports made before them."""
    library = wine.windows_path(build / "bin" / "tl.dll") if transport == "library" else "-"
    reports.answering.clear()
    proc = wine.popen(tool("qvx_report_events"), "--ids-after", library, BUILD_ID, SUPPLY_ID, SOURCE_ID,
                      LANGUAGE, *EVENTS, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        guid = read_line(proc.stdout).decode().split()[1]
        assert read_line(proc.stdout).decode().split()[1] == transport
        assert read_line(proc.stdout).strip() == b"sent"
        # Every call has returned and the ids are handed over, yet no post has been answered, and
        # only the first can have reached the host: the others wait behind it.
        assert reports.events == []
        assert len(reports.requests()) <= 1
    finally:
        reports.answering.set()
        finished(proc, RUN_S, input=b"\n")
    arrived = reports.wait_for(len(EVENTS))
    assert len(reports.requests()) == len(EVENTS)  # one try each
    for event, (step, ireserve0, ireserve1, values) in zip(arrived, EXPECTED):
        assert event["via"] == transport
        if transport == "library":
            record = event["record"]
            assert (record["step"], record["ireserve0"], record["ireserve1"]) == (step, ireserve0, ireserve1)
            assert (record["strreserve0"], record["ireserve9"]) == ("", 0)
            assert (event["environment"]["buildId"], event["environment"]["supplyId"]) == (0, 0)
        else:
            data = event["data"]
            assert (data["step"], data.get("ireserve0", 0), data.get("ireserve1", 0)) == (step, ireserve0, ireserve1)
            assert (data["client_version"], data["icommon0"], data["supplyid"]) == (0, 0, 0)
            assert (data["strcommon0"], data["language"], data["guid"]) == ("", "", guid)
            assert event["sign_ok"]


@pytest.mark.parametrize("transport", ["library", "https"])
def test_crash_with_an_unanswering_report_host_ends_within_seconds(wine, program, library_dir, reports, transport):
    """The crash report makes one try within its short budget: the process ends although the host
    never answers (three tries with minute-long timeouts kept it alive for minutes)."""
    if transport == "https":
        block_library(library_dir)
    dumps = wine.local_appdata / "downloader_dumps"
    for f in glob.glob(str(dumps / "*")):
        os.remove(f)
    reports.answering.clear()
    try:
        # The dump is written first, and writing it can take most of a minute under Wine on a busy
        # machine (see test_a_crash_during_a_download_writes_one_dump_and_reports_it): the budget
        # is measured from the finished dump to the end of the process.
        wine.run(program, env={"QVX_TEST_CRASH": "1"}, timeout=CRASH_RUN_S, expect=CRASHED)
        ended = time.time()
        files = glob.glob(str(dumps / "*.dmp"))
        assert len(files) == 1, files
        assert ended - os.path.getmtime(files[0]) < CRASH_REPORT_S + CRASH_GUID_WAIT_S + LOADED_ROOM_S
        assert len(reports.requests()) == 1
        assert reports.events == []  # ended while its post was still unanswered
    finally:
        reports.answering.set()

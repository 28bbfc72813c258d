"""The program's start and end, its single-instance guard, crash dumps and safe DLL loading."""
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import time
from xml.etree import ElementTree

import pytest

import wineenv
from wineenv import CRASH_RUN_S, CRASHED, ENDS_S, REPO, SECOND_INSTANCE, build_dir, finished, log_lines, read_line

LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[tid=\d+\]\[(Info|Warn|Error)\]\[(\w+)\]\[([^\]]+)\]\[([^\]@]+)@\d+\] (.*)$")


def test_run_writes_start_end_and_closing_line(wine, program):
    wine.clear_logs()
    wine.run(program)
    lines = wine.latest_log().splitlines()
    first = LINE.match(lines[0])
    assert first and first.group(1, 2, 3, 4, 5) == ("Info", "Main", "QVXDownloader.cpp", "wWinMain", "QVXDownload Start.")
    # What the system reads back of the redirection trust mitigation: the test platform's calls are
    # stubs that accept it and read it back off.
    second = LINE.match(lines[1])
    assert second and second.group(1, 2, 4, 5) == ("Info", "Main", "wWinMain",
                                                   "redirection trust mitigation: off (asked for, but the system reads it back off)")
    # Then the build the run is: version, architecture and the servers compiled in.
    config = wineenv.test_config()  # imported by name, pytest would collect it
    third = LINE.match(lines[2])
    assert third and third.group(1, 2, 4, 5) == (
        "Info", "Main", "wWinMain",
        f"version {config['version']}, {'x64' if config['target'].startswith('x86_64') else 'x86'}, "
        f"hosts: primary list {config['primary_list_host']}, fallback list {config['fallback_list_host']}, "
        f"report {config['report_host']}, tl report {config['tl_report_host']}")
    texts = [m.group(5) for m in map(LINE.match, lines) if m]
    assert "QVXDownload End." in texts
    assert re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} End\.\.\.$", lines[-1])
    name = os.path.basename(glob.glob(str(wine.log_dir / "QVXDownloader_*.log"))[0])
    assert re.fullmatch(r"QVXDownloader_\d{8}_\d{6}\.log", name)


def test_second_instance_in_the_session_ends_at_once(wine, program, tool, tmp_path):
    release = tmp_path / "release"
    holder = wine.popen(tool("qvx_hold_mutex"), wine.windows_path(release), stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE)
    try:
        assert read_line(holder.stdout).strip() == b"held"
        wine.clear_logs()
        wine.run(program, expect=SECOND_INSTANCE)
        log = wine.latest_log()
        assert "QVXDownloader only run one instance" in log
        assert "QVXDownload End." not in log
    finally:
        release.write_text("")
        finished(holder, ENDS_S)
    # With the guard released, the next start runs normally.
    wine.clear_logs()
    wine.run(program)
    assert "QVXDownload End." in wine.latest_log()


@pytest.mark.parametrize("how", ["access", "thread", "throw", "nested"])
@pytest.mark.win32
def test_crash_writes_one_dump_named_by_unix_time(wine, tool, how):
    """"nested" faults again inside the filter: the filter runs once (one crash report, one dump)
    and the process ends."""
    dumps = wine.local_appdata / "downloader_dumps"
    for f in glob.glob(str(dumps / "*")):
        os.remove(f)
    before = int(time.time())
    # An uncaught C++ exception is raised again as 0xE0515658 to reach the filter.
    result = wine.run(tool("qvx_crash_probe"), how, expect=0xE0515658 & 0xFF if how == "throw" else CRASHED)
    after = int(time.time())
    if how == "nested":
        assert result.stdout.count(b"notified") == 1, result.stdout
    files = glob.glob(str(dumps / "*.dmp"))
    assert len(files) == 1, files
    stamp = int(os.path.basename(files[0])[:-4])
    assert before - 1 <= stamp <= after + 1
    with open(files[0], "rb") as f:
        assert f.read(4) == b"MDMP"


# The log's folder and the log itself lie in the user's own %TEMP%, the dump folder in the user's own
# local application data: a link planted there (here a host link, which Wine shows as a reparse point
# by name but opens as its target) must not lead the elevated program's files anywhere.

@pytest.mark.parametrize("where", ["folder", "file"])
def test_a_link_in_the_logs_place_is_never_written_through(wine, program, library_dir, tmp_path, where):
    """The log folder as a link to a folder elsewhere, or the run's log (named by its start second) as
    a link to a file elsewhere: nothing is written there, and the run goes on as usual."""
    target = tmp_path / "elsewhere"
    target.mkdir()
    (target / "keep.txt").write_text("keep")
    shutil.rmtree(wine.log_dir, ignore_errors=True)
    if where == "folder":
        links = [(wine.log_dir, target)]
    else:
        wine.log_dir.mkdir()
        start = time.time()
        links = [(wine.log_dir / time.strftime("QVXDownloader_%Y%m%d_%H%M%S.log", time.localtime(start + s)),
                  target / "keep.txt") for s in range(-1, 120)]
    for link, to in links:
        link.symlink_to(to)
    try:
        wine.run(program)
    finally:
        for link, _ in links:
            link.unlink()
    # Its start-up went on past the log (the report library copy comes after the first line) and
    # the run ended as it does.
    assert (library_dir / "tl.dll").exists()
    assert os.listdir(target) == ["keep.txt"] and (target / "keep.txt").read_text() == "keep"
    if where == "file":
        assert os.listdir(wine.log_dir) == []


def test_a_link_as_the_dump_folder_gets_no_dump_and_the_crash_is_still_reported(wine, program, library_dir,
                                                                                 reports, tmp_path):
    target = tmp_path / "elsewhere"
    target.mkdir()
    dumps = wine.local_appdata / "downloader_dumps"
    shutil.rmtree(dumps, ignore_errors=True)
    dumps.symlink_to(target)
    try:
        wine.clear_logs()
        wine.run(program, env={"QVX_TEST_CRASH": "1"}, timeout=CRASH_RUN_S, expect=CRASHED)
    finally:
        dumps.unlink()
    assert os.listdir(target) == []
    [event] = reports.wait_for(1)
    assert event["record"]["ireserve1"] == 1002
    # The link is named, with the error of a walk that met a link (ERROR_STOPPED_ON_SYMLINK).
    folder = "C:\\" + str(dumps.relative_to(wine.drive_c)).replace("/", "\\")
    assert ("Warn", "Main", "HoldDumpFolder",
            f"no crash dumps: the folder {folder} cannot be held (at {folder}). error code: 681") in log_lines(wine.latest_log())


ALLOWED_IMPORTS = {
    # Known DLLs: Windows always takes these from System32.
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "msvcrt.dll", "shlwapi.dll", "comdlg32.dll", "ws2_32.dll", "imm32.dll",
    "rpcrt4.dll", "setupapi.dll", "normaliz.dll", "psapi.dll", "imagehlp.dll", "sechost.dll",
}


@pytest.mark.release_build
@pytest.mark.parametrize("preset,objdump", [("win64-release", "x86_64-w64-mingw32-objdump"),
                                            ("win32-release", "i686-w64-mingw32-objdump")])
def test_release_exe_is_static_and_imports_only_system32_dlls(preset, objdump):
    exe = build_dir(preset) / "bin" / "QVXDownloader.exe"
    assert exe.exists(), f"{exe} is not built"
    dump = subprocess.run([objdump, "-p", str(exe)], stdout=subprocess.PIPE, check=True).stdout.decode()
    imports = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
    assert imports, "no import table found"
    assert imports <= ALLOWED_IMPORTS, imports - ALLOWED_IMPORTS
    # Everything else is delay-loaded; no runtime DLLs (libstdc++, libgcc, winpthread) beside it.
    assert not any(i.startswith(("libstdc++", "libgcc", "libwinpthread")) for i in imports)
    assert "kernel32.dll" in imports


def pe_resource(data, type_id):
    """The bytes of the first resource of `type_id` (first name, first language) in a PE image."""
    u16 = lambda at: struct.unpack_from("<H", data, at)[0]  # noqa: E731
    u32 = lambda at: struct.unpack_from("<I", data, at)[0]  # noqa: E731
    pe = u32(0x3C)
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE image"
    optional = pe + 24
    directories = optional + (96 if u16(optional) == 0x10B else 112)
    sections = [struct.unpack_from("<8xIIII", data, optional + u16(pe + 20) + 40 * i) for i in range(u16(pe + 6))]

    def offset(rva):
        [at] = [raw + rva - va for size, va, raw_size, raw in sections if va <= rva < va + max(size, raw_size)]
        return at
    table = u32(directories + 2 * 8)
    assert table, "no resource table"
    root = offset(table)

    def entry(directory, wanted=None):
        """The target of the directory's entry with id `wanted` (its first entry when None)."""
        for i in range(u16(directory + 12) + u16(directory + 14)):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            if wanted is None or name == wanted:
                return root + (target & 0x7FFFFFFF)
        raise AssertionError(f"no resource of type {type_id}")
    rva, size = struct.unpack_from("<II", data, entry(entry(entry(root, type_id))))
    return data[offset(rva):offset(rva) + size]


RT_MANIFEST = 24
RELEASE_PRESETS = ["win64-release", "win32-release"]


@pytest.mark.release_build
@pytest.mark.parametrize("preset", RELEASE_PRESETS)
def test_release_exe_manifest_asks_for_administrator(preset):
    manifest = ElementTree.fromstring(pe_resource((build_dir(preset) / "bin" / "QVXDownloader.exe").read_bytes(),
                                                  RT_MANIFEST))
    levels = [e.get("level") for e in manifest.iter() if e.tag.endswith("}requestedExecutionLevel")]
    assert levels == ["requireAdministrator"], levels


def fixture_host_domains():
    """The domains the test presets give the fixture servers' names."""
    with open(REPO / "CMakePresets.json", encoding="utf-8") as f:
        presets = json.load(f)["configurePresets"]
    return sorted({p["cacheVariables"]["QVX_TEST_HOST_DOMAIN"] for p in presets
                   if p.get("cacheVariables", {}).get("QVX_TEST_HOST_DOMAIN")})


# What no release executable carries, as ASCII or as UTF-16LE text (the program's texts are wide).
NEVER_IN_RELEASE = {
    # Programs are started as the files they are, never through the shell, whose class registry
    # includes the user's own (HKCU\Software\Classes) in an elevated process.
    "the_shells_start": ["ShellExecuteExW", "ShellExecuteW", "ShellExecuteA", "ShellExecuteExA"],
    # The test builds' hooks: their environment variables and the peak working set line.
    "test_hooks": ["QVX_TEST_", "peak working set"],
    # The fixture servers' names: loopback, and the domain of the proxy tests' build.
    "fixture_hosts": ["localhost", *fixture_host_domains()],
}


@pytest.mark.release_build
@pytest.mark.parametrize("preset", RELEASE_PRESETS)
@pytest.mark.parametrize("texts", NEVER_IN_RELEASE.values(), ids=NEVER_IN_RELEASE.keys())
def test_release_exes_never_carry(preset, texts):
    exes = sorted((build_dir(preset) / "bin").glob("*.exe"))
    assert any(exe.name == "QVXDownloader.exe" for exe in exes), f"{preset} is not built"
    # The search sees the program's wide texts: the build's own four server hosts are found.
    with open(build_dir(preset) / "test_config.json", encoding="utf-8") as f:
        config = json.load(f)
    program = (build_dir(preset) / "bin" / "QVXDownloader.exe").read_bytes()
    hosts = [config[name] for name in ("primary_list_host", "fallback_list_host", "report_host", "tl_report_host")]
    assert all(host.encode("utf-16-le") in program for host in hosts), hosts
    for exe in exes:
        data = exe.read_bytes()
        found = [(text, code) for text in texts for code in ("ascii", "utf-16-le") if text.encode(code) in data]
        assert not found, (exe.name, found)

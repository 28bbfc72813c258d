"""The machine identifier shared by running instances, and the callbacks' exit-time leak report."""
import subprocess
import time

import pytest

from wineenv import RUN_S, SHARED_GUID_WAIT_S, finished, parse_guid_probe, read_line


def profile_file(wine):
    return wine.user_dir / "AppData" / "Roaming" / "Norvane" / "Skyrelay" / "GlobalMgr.db"


@pytest.fixture
def fresh_profile(wine):
    path = profile_file(wine)
    if path.exists():
        path.unlink()
    return path


@pytest.mark.win32
def test_two_instances_compute_the_identifier_once(wine, tool, fresh_profile):
    probe = tool("qvx_guid_probe")
    first = wine.popen(probe, "--slow-ms", "4000", stdout=subprocess.PIPE)
    try:
        assert read_line(first.stdout).strip() == b"computing"
        second = wine.run(probe, "--slow-ms", "0")
    finally:
        out = finished(first, RUN_S)
    guid1, source1 = parse_guid_probe(out)
    guid2, source2 = parse_guid_probe(second.stdout)
    assert (source1, source2) == ("computed", "waited")
    assert guid1 == guid2

    # The profile was written once, by the computing instance.
    text = fresh_profile.read_bytes()
    assert text.startswith(b"[Profile]\r\nconfig1=" + guid1.encode() + b"\r\nconfig2=")
    assert text.endswith(b"\r\nconfig5=1\r\n")
    stamp = fresh_profile.stat().st_mtime_ns

    # A later start computes again and accepts the stored profile: same id, file untouched.
    later = wine.run(tool("qvx_guid_probe"))
    assert parse_guid_probe(later.stdout)[0] == guid1
    assert fresh_profile.read_bytes() == text
    assert fresh_profile.stat().st_mtime_ns == stamp


def test_an_instance_stuck_computing_is_given_up_after_ten_seconds(wine, tool, tmp_path):
    probe = tool("qvx_guid_probe")
    reference = parse_guid_probe(wine.run(probe).stdout)[0]
    stop = tmp_path / "stop"
    holder = wine.popen(probe, "--hold", wine.windows_path(stop), stdout=subprocess.PIPE)
    try:
        assert read_line(holder.stdout).strip() == b"holding"
        start = time.monotonic()
        waiter = wine.run(probe, "--slow-ms", "0")
        elapsed = time.monotonic() - start
        assert parse_guid_probe(waiter.stdout) == (reference, "took-over")
        assert elapsed >= SHARED_GUID_WAIT_S
        # It published the identifier: the next start no longer waits.
        start = time.monotonic()
        assert parse_guid_probe(wine.run(probe, "--slow-ms", "0").stdout) == (reference, "waited")
        assert time.monotonic() - start < SHARED_GUID_WAIT_S
    finally:
        stop.write_text("")
        finished(holder, RUN_S)


LEAK = "*** Leaked objects detected: {} instance(s) of class {}"


@pytest.mark.parametrize("mode,expected", [
    ("none", []),
    ("queued", []),
    ("running", []),
    ("leak", [LEAK.format(1, "BinderBase"), LEAK.format(1, "CBChecker")]),
    ("empty", [LEAK.format(1, "CBChecker")]),
])
def test_leaked_callbacks_are_reported_at_exit(wine, tool, mode, expected):
    result = wine.run(tool("qvx_callback_leak"), mode)
    lines = result.stdout.decode().splitlines()
    assert lines[0] == "done"
    assert sorted(lines[1:]) == sorted(expected)

"""The HTTP client against the fixture HTTPS server, through qvx_http_probe in the test prefix."""
import email.utils
import hashlib
import json
import threading

import pytest

import https_server as fx

PAYLOAD = bytes((i * 7 + i // 251) & 0xFF for i in range(300_000))
MD5 = hashlib.md5(PAYLOAD).hexdigest()
CUT = 100_000  # where broken transfers stop

ERROR_INVALID_DATA = 13
ERROR_WINHTTP_TIMEOUT = 12002
ERROR_WINHTTP_OPERATION_CANCELLED = 12017
# WinHTTP's refusals of a certificate: date invalid, name invalid, unknown CA, channel error (Wine
# reports every refusal so), secure failure (Windows).
SECURE_ERRORS = {12037, 12038, 12045, 12157, 12175}


@pytest.fixture
def server(https_server, port_base):
    return https_server(port_base)


@pytest.fixture
def probe(wine, tool):
    def run(*args):
        result = wine.run(tool("qvx_http_probe"), *args, timeout=300)
        assert result.returncode == 0, (f"probe exited {result.returncode}; stderr: "
                                        f"{result.stderr.decode('utf-8', 'replace')!r}; stdout: {result.stdout!r}")
        return json.loads(result.stdout.decode("utf-8").strip().splitlines()[-1])
    return run


@pytest.fixture
def dest(wine, tmp_path):
    """A destination file in the test's own folder, and its Windows path."""
    class Dest:
        path = tmp_path / "package.bin"
        win = wine.windows_path(tmp_path / "package.bin")
        part = tmp_path / "package.bin.part"
        record = tmp_path / "package.bin.part.validator"
    return Dest


# Requests and responses ------------------------------------------------------------------------

@pytest.mark.parametrize("charset_header,preset,body,expected", [
    ("UTF-8", "", "héllo wörld".encode("utf-8"), "héllo wörld"),
    (None, "utf-8", "日本語".encode("utf-8"), "日本語"),
    ("iso-8859-1", "utf-8", "café".encode("cp1252"), "café"),  # the header's charset wins
    ("utf-8", "", b"before\x00after", "before"),
])
def test_get_decodes_body_by_charset(server, probe, charset_header, preset, body, expected):
    server.route("/text", fx.static(body, content_type="text/plain", charset=charset_header))
    out = probe("get", server.url("/text"), preset)
    assert (out["ok"], out["status"], out["body"]) == (True, 200, expected)


@pytest.mark.parametrize("status,body,good", [(200, b"fine", True), (500, b"broken", False),
                                              (200, b"", False), (404, b"gone", False)])
def test_status_is_reported_and_judged(server, probe, status, body, good):
    server.route("/s", fx.static(body, status=status, content_type="text/plain"))
    out = probe("get", server.url("/s"), "utf-8")
    assert (out["ok"], out["status"], out["body"], out["good"]) == (True, status, body.decode(), good)


def test_get_of_truncated_page_is_tried_three_times(server, probe):
    server.route("/cut", fx.truncated_html())
    out = probe("get", server.url("/cut"), "utf-8")
    assert (out["ok"], out["status"], out["error"]) == (False, 0, ERROR_INVALID_DATA)
    assert len(server.requests_for("/cut")) == 3


def test_a_stop_ends_a_get_the_server_keeps_waiting(server, probe):
    release = threading.Event()
    server.route("/kept", fx.held(release))
    server.route("/answered", fx.static(b"fine", content_type="text/plain"))
    try:
        kept = probe("get-stopped", server.url("/kept"), "500")
        # Answered long before its stop would come, however slow the build under test.
        answered = probe("get-stopped", server.url("/answered"), "60000")
    finally:
        release.set()
    assert (kept["ok"], kept["error"]) == (False, ERROR_WINHTTP_OPERATION_CANCELLED)
    assert kept["seconds"] < 1.5, kept
    assert (answered["ok"], answered["status"], answered["body"]) == (True, 200, "fine")


def test_post_accepts_truncated_page(server, probe):
    server.route("/cut", fx.truncated_html())
    out = probe("post", server.url("/cut"), "text/plain", "x")
    assert (out["ok"], out["status"]) == (True, 200)
    assert out["body"].startswith("<HTML>")
    assert len(server.requests_for("/cut")) == 1


def test_verb_is_sent_upper_case_and_others_refused(server, probe):
    server.route("/v", fx.static(b"ok"))
    out = probe("send", "get", server.url("/v"))
    assert (out["ok"], out["status_text"]) == (True, "200")
    out = probe("send", "PUT", server.url("/v"))
    assert (out["ok"], out["error"]) == (False, 87)
    assert [r.method for r in server.requests_for("/v")] == ["GET"]


def test_url_path_too_long_fails_without_traffic(server, probe):
    server.route_prefix("/", fx.static(b"ok"))
    near = "/" + "a" * 1290
    assert probe("get", server.url(near), "")["ok"] is True
    server.clear()
    out = probe("get", server.url("/" + "a" * 1299), "")
    assert (out["ok"], out["status"]) == (False, 0)
    assert server.requests == []


def test_post_sends_body_type_and_length_once_even_when_retried(server, probe):
    body = '{"event":"é"}'
    server.route("/report", fx.sequence(fx.no_answer, fx.static(b'{"ret":0}', content_type="application/json")))
    out = probe("post", server.url("/report?retflag=json"), "application/json", body)
    assert (out["ok"], out["status"], out["body"]) == (True, 200, '{"ret":0}')
    requests = server.requests_for("/report")
    assert len(requests) == 2
    for r in requests:
        assert r.method == "POST"
        assert r.header_lines("Content-Length") == [str(len(body.encode()))]
        assert r.header_lines("Content-Type") == ["application/json"]
        assert r.body == body.encode()
    assert requests[1].raw_query == "retflag=json"


@pytest.mark.parametrize("behaviour", ["held", "dropped"])
def test_post_within_a_budget_tries_once_and_gives_up(server, probe, behaviour):
    """A report-sized budget: one try, and a server that never answers is given up on (the engine's
    default waits 90 s for the headers and tries three times)."""
    release = threading.Event()
    server.route("/report", fx.held(release) if behaviour == "held" else fx.no_answer)
    try:
        out = probe("post-once", "2000", "3000", server.url("/report"))
    finally:
        release.set()  # only now could the held request be answered
    assert out["ok"] is False
    if behaviour == "held":
        assert out["error"] == ERROR_WINHTTP_TIMEOUT
    assert len(server.requests_for("/report")) == 1


def test_user_agent(server, probe):
    server.route("/ua", fx.static(b"ok"))
    probe("get", server.url("/ua"), "")
    assert server.requests_for("/ua")[0].headers["User-Agent"] == "QVXDownloader"


@pytest.mark.parametrize("cert,offset", [("expired", 5), ("wronghost", 6), ("unknownca", 7)])
def test_bad_certificates_are_refused(https_server, port_base, probe, dest, cert, offset):
    server = https_server(port_base + offset, cert)
    server.route("/f", fx.static(b"secret"))
    out = probe("get", server.url("/f"), "")
    assert (out["ok"], out["status"], out["body"]) == (False, 0, "")
    assert out["error"] in SECURE_ERRORS
    out = probe("post", server.url("/f"), "text/plain", "data")
    assert (out["ok"], out["status"]) == (False, 0)
    assert out["error"] in SECURE_ERRORS
    out = probe("download", server.url("/f"), dest.win)
    assert (out["ok"], out["status"], out["md5"]) == (False, 0, "")
    assert out["error"] in SECURE_ERRORS
    assert not dest.path.exists() and not dest.part.exists()
    assert server.requests == []


# Downloads -------------------------------------------------------------------------------------

def range_start(request):
    """N of "Range: bytes=N-" (what the client already held; at most what the server sent before
    dropping, as the tail may be lost with the connection)."""
    value = request.headers["Range"]
    assert value.startswith("bytes=") and value.endswith("-"), value
    return int(value[len("bytes="):-1])


def assert_progress_sound(values, resumed_from=0.0):
    assert values[0] == pytest.approx(resumed_from)
    assert values[-1] == 100.0 and values[-2] == 100.0
    assert all(a <= b for a, b in zip(values, values[1:])), "progress went back"


def test_download_writes_file_md5_and_progress(server, probe, dest):
    server.route("/f", fx.static(PAYLOAD, chunk_size=40_000, delay=0.02))  # a slow body
    out = probe("download", server.url("/f"), dest.win, "progress")
    assert (out["ok"], out["status"], out["md5"], out["body"]) == (True, 200, MD5, "")
    assert dest.path.read_bytes() == PAYLOAD
    assert not dest.part.exists() and not dest.record.exists()
    assert_progress_sound(out["progress"])
    assert len(set(out["progress"])) >= 4  # one call per read as the body trickles in


@pytest.mark.parametrize("options", [{"content_length": False}, {"chunked": True, "chunk_size": 7000}])
def test_download_without_length_has_no_progress(server, probe, dest, options):
    server.route("/f", fx.static(PAYLOAD, **options))
    out = probe("download", server.url("/f"), dest.win)
    assert (out["ok"], out["md5"], out["progress_calls"]) == (True, MD5, 0)
    assert dest.path.read_bytes() == PAYLOAD


def test_download_saves_error_page_with_its_status(server, probe, dest):
    page = b"<html><body>no such file</body></html>"
    server.route("/f", fx.static(page, status=404, content_type="text/html"))
    out = probe("download", server.url("/f"), dest.win)
    assert (out["ok"], out["status"], out["md5"]) == (True, 404, hashlib.md5(page).hexdigest())
    assert dest.path.read_bytes() == page


def test_download_of_truncated_page_is_saved_once(server, probe, dest):
    server.route("/f", fx.truncated_html())
    out = probe("download", server.url("/f"), dest.win)
    assert (out["ok"], out["status"]) == (True, 200)
    assert len(server.requests_for("/f")) == 1
    page = b"<HTML><head><title>cut</title></head><body>half a page"
    assert dest.path.read_bytes() == page and out["md5"] == hashlib.md5(page).hexdigest()


def test_empty_body_creates_no_file(server, probe, dest):
    dest.path.write_bytes(b"old")
    server.route("/f", fx.static(b""))
    out = probe("download", server.url("/f"), dest.win)
    assert (out["ok"], out["status"], out["md5"]) == (False, 200, "")
    assert dest.path.read_bytes() == b"old"
    assert not dest.part.exists()


def test_destination_in_missing_folder_fails_with_status(server, probe, wine, tmp_path):
    server.route("/f", fx.static(PAYLOAD))
    out = probe("download", server.url("/f"), wine.windows_path(tmp_path / "nowhere" / "f.bin"))
    assert (out["ok"], out["status"], out["md5"]) == (False, 200, "")
    assert out["error"] == 3  # ERROR_PATH_NOT_FOUND


def test_broken_download_leaves_destination_untouched(server, probe, dest):
    dest.path.write_bytes(b"previous version")
    server.route("/f", fx.static(PAYLOAD, drop_after=CUT))  # no validator: nothing to resume with
    out = probe("download", server.url("/f"), dest.win)
    assert (out["ok"], out["status"], out["md5"]) == (False, 0, "")
    assert out["error"] != 0
    assert dest.path.read_bytes() == b"previous version"
    assert not dest.part.exists() and not dest.record.exists()
    assert len(server.requests_for("/f")) == 3
    assert all("Range" not in r.headers for r in server.requests_for("/f"))


@pytest.mark.parametrize("validator", [{"etag": '"v1"'}, {"last_modified": 1_700_000_000}])
def test_download_resumes_within_the_call(server, probe, dest, validator):
    server.route("/f", fx.ranged(PAYLOAD, drops=[CUT], **validator))
    out = probe("download", server.url("/f"), dest.win, "progress")
    assert (out["ok"], out["status"], out["md5"]) == (True, 206, MD5)
    assert dest.path.read_bytes() == PAYLOAD
    first, second = server.requests_for("/f")
    assert "Range" not in first.headers
    assert 0 < range_start(second) <= CUT
    expected = validator.get("etag") or email.utils.formatdate(validator["last_modified"], usegmt=True)
    assert second.headers["If-Range"] == expected
    assert_progress_sound(out["progress"])
    assert not dest.part.exists() and not dest.record.exists()


def test_changed_file_restarts_from_the_beginning(server, probe, dest):
    new = PAYLOAD[::-1]
    server.route("/f", fx.sequence(fx.ranged(PAYLOAD, etag='"v1"', drops=[CUT]),
                                   fx.ranged(new, etag='"v2"')))
    out = probe("download", server.url("/f"), dest.win, "progress")
    assert (out["ok"], out["status"], out["md5"]) == (True, 200, hashlib.md5(new).hexdigest())
    assert dest.path.read_bytes() == new
    assert server.requests_for("/f")[1].headers["If-Range"] == '"v1"'


@pytest.mark.win32
def test_download_resumes_across_runs(server, probe, dest):
    server.route("/f", fx.ranged(PAYLOAD, etag='"v1"', drops=[CUT, 0, 0]))
    out = probe("download", server.url("/f"), dest.win)
    assert (out["ok"], out["status"]) == (False, 0)
    assert not dest.path.exists()
    held = dest.part.read_bytes()
    assert 0 < len(held) <= CUT and PAYLOAD.startswith(held)
    assert dest.record.exists()

    server.clear()
    out = probe("download", server.url("/f"), dest.win, "progress")
    assert (out["ok"], out["status"], out["md5"]) == (True, 206, MD5)
    assert dest.path.read_bytes() == PAYLOAD
    (request,) = server.requests_for("/f")
    assert (range_start(request), request.headers["If-Range"]) == (len(held), '"v1"')
    assert_progress_sound(out["progress"], resumed_from=len(held) * 100.0 / len(PAYLOAD))
    assert not dest.part.exists() and not dest.record.exists()


def test_download_served_in_parts_asks_for_each_rest(server, probe, dest):
    # The first answer is a part nobody asked for; every Range gets less than it asked for.
    server.route("/f", fx.ranged(PAYLOAD, etag='"v1"', part_size=70_000))
    out = probe("download", server.url("/f"), dest.win, "progress")
    assert (out["ok"], out["status"], out["md5"]) == (True, 206, MD5)
    assert dest.path.read_bytes() == PAYLOAD
    first, *rest = server.requests_for("/f")
    assert "Range" not in first.headers
    assert [range_start(r) for r in rest] == [70_000, 140_000, 210_000, 280_000]
    assert all(r.headers["If-Range"] == '"v1"' for r in rest)
    assert_progress_sound(out["progress"])
    assert not dest.part.exists() and not dest.record.exists()


def test_part_whose_rest_never_comes_is_kept_not_saved(server, probe, dest):
    dest.path.write_bytes(b"previous version")
    server.route("/f", fx.sequence(fx.ranged(PAYLOAD, etag='"v1"', part_size=70_000), fx.no_answer))
    out = probe("download", server.url("/f"), dest.win)
    assert (out["ok"], out["md5"]) == (False, "")
    assert dest.path.read_bytes() == b"previous version"
    assert dest.part.read_bytes() == PAYLOAD[:70_000] and dest.record.exists()

    server.clear()
    server.route("/f", fx.ranged(PAYLOAD, etag='"v1"'))
    out = probe("download", server.url("/f"), dest.win)
    assert (out["ok"], out["status"], out["md5"]) == (True, 206, MD5)
    assert dest.path.read_bytes() == PAYLOAD
    assert [range_start(r) for r in server.requests_for("/f")] == [70_000]


def test_leftover_with_stale_validator_is_discarded(server, probe, dest):
    server.route("/f", fx.ranged(PAYLOAD, etag='"v1"', drops=[CUT, 0, 0]))
    probe("download", server.url("/f"), dest.win)
    assert dest.part.exists()
    new = PAYLOAD[::-1]
    server.clear()
    server.route("/f", fx.ranged(new, etag='"v2"'))
    out = probe("download", server.url("/f"), dest.win)
    assert (out["ok"], out["status"], out["md5"]) == (True, 200, hashlib.md5(new).hexdigest())
    assert dest.path.read_bytes() == new
    # The leftover was offered with its old validator, and the server's full answer replaced it.
    assert server.requests_for("/f")[0].headers["If-Range"] == '"v1"'
    assert not dest.part.exists() and not dest.record.exists()


def test_leftover_without_validator_is_discarded(server, probe, dest):
    dest.part.write_bytes(b"junk from nowhere")
    server.route("/f", fx.ranged(PAYLOAD, etag='"v1"'))
    out = probe("download", server.url("/f"), dest.win)
    assert (out["ok"], out["md5"]) == (True, MD5)
    assert "Range" not in server.requests_for("/f")[0].headers
    assert dest.path.read_bytes() == PAYLOAD

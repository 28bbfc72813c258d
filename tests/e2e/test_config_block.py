"""Configuration blocks: written by QVXChannel into a signed (and an unsigned) program, read by the
program at start-up."""
import hashlib
import json
import re
import shutil
import struct
import subprocess

import pytest

from wineenv import log_lines



@pytest.fixture(scope="module")
def signer(tmp_path_factory):
    """A throwaway self-signed code signing certificate."""
    d = tmp_path_factory.mktemp("signer")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=QVX Test Signer", "-keyout", str(d / "key.pem"), "-out", str(d / "cert.pem")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return d


def sign(signer, source, target):
    subprocess.run(["osslsigncode", "sign", "-certs", str(signer / "cert.pem"), "-key", str(signer / "key.pem"),
                    "-in", str(source), "-out", str(target)], check=True, stdout=subprocess.DEVNULL)


def verify(signer, exe):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(signer / "cert.pem"), str(exe)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode("utf-8", "replace")


def run_channel(wine, channel, *args, expect=0):
    """The channel tool's standard output and error, once it ended with `expect`."""
    r = wine.run(channel, *args, expect=expect)
    text = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
    return text(r.stdout), text(r.stderr)


def config_lines(log):
    """(level, text) of the block reader's lines."""
    return [(level, text) for level, _, function, text in log_lines(log, "GConfig")
            if function == "GlobalConfig::InitParamsFromSelf"]


def last_block(path):
    """The header and data part at the very end of the file, read by the documented layout."""
    data = path.read_bytes()
    magic, length = struct.unpack_from("<HI", data, len(data) - 40)
    md5 = data[-34:-2]
    assert data[-2] == 0
    return magic, length, md5, data[-1], data[len(data) - 40 - length:len(data) - 40]


@pytest.mark.win32
def test_signed_program_keeps_its_signature_and_reads_the_blocks(wine, program, channel, signer, tmp_path):
    exe = tmp_path / "QVXDownloader.exe"
    sign(signer, program, exe)
    doc = tmp_path / "channel.json"
    doc.write_text(json.dumps({"supplyid": 100, "buildid": 20240501, "pkgName": "com.example.game",
                               "sourceid": "appid-7", "title": "\u6e38\u620f", "bkgPngNumber": 2},
                              ensure_ascii=False), encoding="utf-8")
    _, err = run_channel(wine, channel, "append", wine.windows_path(exe), wine.windows_path(doc))
    assert err == ""
    _, err = run_channel(wine, channel, "append", wine.windows_path(exe), "supplyid=686", "bkgPngNumber=3")
    assert "already carried 1 configuration block(s)" in err

    magic, length, md5, reserved, part = last_block(exe)
    assert (magic, reserved) == (0x0EF4, 1)
    assert md5 == hashlib.md5(part).hexdigest().upper().encode()
    assert part.startswith(b'{"bkgPngNumber":3,"supplyid":686}\0\0')
    assert (exe.stat().st_size % 8) == 0

    report = verify(signer, exe)
    assert "Signature verification: ok" in report and "Succeeded" in report, report
    assert "invalid PE checksum" not in report, report

    wine.clear_logs()
    wine.run(exe)
    lines = config_lines(wine.latest_log())
    texts = [t for _, t in lines]
    assert sum(t.startswith("find the inject data: 0x") for t in texts) == 2
    assert lines.count(("Warn", "check magic failed or length is zero")) == 1
    summary = texts[texts.index("need install pkg [com.example.game]"):]
    assert summary[:5] == ["need install pkg [com.example.game]", "QVXDownloader inner SupplyId [686]",
                           "QVXDownloader inner buildid [20240501]", "QVXDownloader inner appid [appid-7]",
                           "Background png number: 3"]
    # Then every other value, once each.
    assert len(summary) == 18 and "config title [\u6e38\u620f]" in summary and "config installMarket [true]" in summary

    out, _ = run_channel(wine, channel, "show", wine.windows_path(exe))
    assert "2 configuration block(s), oldest first:" in out
    blocks = re.findall(r"^#(\d) at offset \d+: (\d+) bytes, MD5 (\w+)$", out, re.M)
    assert [(n, ok) for n, _, ok in blocks] == [("1", "ok"), ("2", "ok")]
    assert out.index('"title":"\u6e38\u620f"') < out.index('{"bkgPngNumber":3,"supplyid":686}')
    assert "  supplyid = 686\n" in out and '  title = "\u6e38\u620f"\n' in out
    assert "  bkgPngNumber = 3\n" in out and "  installMarket = true\n" in out


def test_unsigned_program_gets_the_block_at_its_end(wine, program, channel, tmp_path):
    exe = tmp_path / "QVXDownloader.exe"
    shutil.copy(program, exe)
    size = exe.stat().st_size
    run_channel(wine, channel, "append", wine.windows_path(exe), "supplyid=686", "silentMode=0")
    magic, length, md5, reserved, part = last_block(exe)
    assert part == b'{"silentMode":0,"supplyid":686}\0\0'
    assert exe.stat().st_size == size + length + 40
    wine.clear_logs()
    wine.run(exe)
    assert ("Info", "QVXDownloader inner SupplyId [686]") in config_lines(wine.latest_log())


def test_bad_md5_on_the_last_block_discards_every_block(wine, program, channel, tmp_path):
    exe = tmp_path / "QVXDownloader.exe"
    shutil.copy(program, exe)
    run_channel(wine, channel, "append", wine.windows_path(exe), "supplyid=1")
    run_channel(wine, channel, "append", wine.windows_path(exe), "supplyid=2")
    data = bytearray(exe.read_bytes())
    data[-41] = 0x20  # the last NUL of the newest data part
    exe.write_bytes(bytes(data))
    wine.clear_logs()
    wine.run(exe)
    lines = config_lines(wine.latest_log())
    assert any(level == "Error" and t.startswith("extern data md5 is not equal to header md5. header md5: ")
               for level, t in lines), lines
    assert ("Info", "QVXDownloader inner SupplyId [0]") in lines
    out, _ = run_channel(wine, channel, "show", wine.windows_path(exe), expect=1)
    assert "MD5 wrong" in out and "ignored: a newer block is unusable" in out and "  supplyid = 0\n" in out


def test_append_to_a_copy_leaves_the_signed_input_and_show_json_agrees(wine, program, channel, signer, tmp_path):
    exe = tmp_path / "signed.exe"
    sign(signer, program, exe)
    before = exe.read_bytes()
    copy = tmp_path / "channel-686.exe"
    copy.write_bytes(b"an older copy")
    _, err = run_channel(wine, channel, "append", wine.windows_path(exe), "supplyid=686", "gameName=Star Game",
                         "--output", wine.windows_path(copy))
    assert err == ""
    assert exe.read_bytes() == before
    report = verify(signer, copy)
    assert "Signature verification: ok" in report and "Succeeded" in report, report

    out, err = run_channel(wine, channel, "show", "--json", wine.windows_path(copy))
    assert err == ""
    shown = json.loads(out)
    assert shown["signed"] is True and shown["problems"] == []
    assert [(b["text"], b["state"], b["why"]) for b in shown["blocks"]] == [
        ('{"gameName":"Star Game","supplyid":686}', "applied", "")]
    assert shown["config"]["supplyid"] == 686 and shown["config"]["gameName"] == "Star Game"
    assert len(shown["config"]) == 18


def test_signing_after_append_drops_the_block_and_show_says_so(wine, program, channel, signer, tmp_path):
    plain = tmp_path / "plain.exe"
    shutil.copy(program, plain)
    stamped = tmp_path / "stamped.exe"
    _, err = run_channel(wine, channel, "append", wine.windows_path(plain), "supplyid=686",
                         "--output", wine.windows_path(stamped))
    assert "signing it afterwards drops its configuration blocks" in err
    out, _ = run_channel(wine, channel, "show", "--json", wine.windows_path(plain), expect=1)
    assert json.loads(out)["problems"] == ["no configuration block: the program runs with its defaults"]

    signed = tmp_path / "signed.exe"
    sign(signer, stamped, signed)
    out, _ = run_channel(wine, channel, "show", "--json", wine.windows_path(signed), expect=1)
    shown = json.loads(out)
    assert shown["signed"] is True and shown["blocks"] == [] and shown["config"]["supplyid"] == 0
    assert len(shown["problems"]) == 1 and "a signature added after the blocks drops them" in shown["problems"][0]
    out, _ = run_channel(wine, channel, "show", wine.windows_path(signed), expect=1)
    assert "problems:\n  no configuration block" in out


REFUSALS = [
    ("json", "{\"supplyid\":", "does not parse"),
    ("json", "{\"gameName\":\"..\\\\x\"}", "\"gameName\" \"..\\x\" does not make a plain shortcut name"),
    ("json", "{\"supplyid\":1,\"supplyid\":2}", "\"supplyid\" is given twice"),
    ("json", "{\"pkgName\":\"CON\",\"area\":1,\"x\":2}",
     ("\"area\" must be a string", "unknown key \"x\"", "\"pkgName\" \"CON\" is not a plain file name")),
    ("pairs", ["pkgName=a/b", "supplyid=1", "supplyid=2"],
     ("\"supplyid\" is given twice", "\"pkgName\" \"a/b\" is not a plain file name")),
    ("pairs", ["supplyid=1", "--output"], "usage:"),
    ("pairs", ["supplyid=1", "--output", "{exe}"], "the output names the input"),
    ("pairs", ["{exe}.json"], "is neither an existing file nor key=value"),
    ("json", "[{\"supplyid\":1}]", "must be a JSON object, not array"),
    ("json", "{\"supplyId\":1}", "unknown key \"supplyId\""),
    ("json", "{\"silentMode\":\"1\"}", "\"silentMode\" must be a number or a boolean, not string"),
    ("pairs", ["supplyid=4294967296"], "\"supplyid\" must lie between 0 and 4294967295"),
    ("pairs", ["installUI=1"], "\"installUI\" must be true or false"),
    ("pairs", ["title=" + "a" * (1024 * 1024)], "larger than 1048576 bytes"),
    ("target", b"MZ not really a program", "not a PE file"),
    ("target", "signed+1", "the certificate table is not at the end of the file"),
]


def refusal_id(row):
    message = row[2] if isinstance(row[2], str) else " + ".join(row[2])
    return message[:40]


@pytest.mark.parametrize("kind,value,message", REFUSALS, ids=[refusal_id(r) for r in REFUSALS])
def test_refusals_leave_the_file_unchanged(wine, program, channel, signer, tmp_path, kind, value, message):
    exe = tmp_path / "QVXDownloader.exe"
    sign(signer, program, exe)
    args = ["supplyid=1"]
    if kind == "json":
        doc = tmp_path / "channel.json"
        doc.write_text(value, encoding="utf-8")
        args = [wine.windows_path(doc)]
    elif kind == "pairs":
        if len(value[0]) > 4096:  # too long for a command line: give it as a file
            key, text = value[0].split("=", 1)
            doc = tmp_path / "channel.json"
            doc.write_text(json.dumps({key: text}), encoding="utf-8")
            args = [wine.windows_path(doc)]
        else:
            args = [v.replace("{exe}", wine.windows_path(exe)) for v in value]
    elif value == "signed+1":
        exe.write_bytes(exe.read_bytes() + b"\0")
    else:
        exe.write_bytes(value)
    before = exe.read_bytes()
    out, err = run_channel(wine, channel, "append", wine.windows_path(exe), *args,
                           expect=2 if message == "usage:" else 1)
    messages = [message] if isinstance(message, str) else list(message)
    assert [m for m in messages if m not in err] == [], err
    assert len(err.splitlines()) == len(messages) or message == "usage:", err
    assert exe.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir() if p.suffix != ".json"] == ["QVXDownloader.exe"]

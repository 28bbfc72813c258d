"""The installer on a network whose only way out is a proxy: the proxy build's list, package and
report hosts are names below qvx.test, which resolve nowhere, so every direct send fails and only
the test proxy (tests/fixtures/forward_proxy.py, which maps those names to loopback) reaches them.
The user's proxy settings are written into the prefix where the platform keeps them."""
import http.server
import json
import pathlib
import shutil
import socketserver
import struct
import sys
import threading

import pytest

from product import FINISH, WITH_WINDOW, component_key, host_path, program_view
from wineenv import build_dir, log_lines
from wineenv import test_config as build_config

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "fixtures"))
from catalog import FALLBACK_LIST_PATH, PRIMARY_LIST_PATH, Component, write_catalog  # noqa: E402
from forward_proxy import ForwardProxy  # noqa: E402
from https_server import ranged, static  # noqa: E402
from report_server import ReportServer  # noqa: E402

PROXY_PORT = 5
SCRIPT_PORT = 6
CONNECTIONS_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
DIRECT, FIXED, SCRIPT = 1, 2, 4


def connection_settings(flags, proxy="", bypass="", script=""):
    """The "DefaultConnectionSettings" value: version 0x46, a change counter, the flags, then the
    proxy list, the bypass list and the script address, each as a 32-bit length and its bytes."""
    data = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, script):
        raw = text.encode("ascii")
        data += struct.pack("<I", len(raw)) + raw
    return data + bytes(32)


def set_user_proxy(wine, value):
    """Writes the user's connection settings; None removes them (the platform's defaults then)."""
    text = f"REGEDIT4\n\n[-{CONNECTIONS_KEY}]\n"
    if value is not None:
        text += f"\n[{CONNECTIONS_KEY}]\n\"DefaultConnectionSettings\"=hex:{','.join(f'{b:02x}' for b in value)}\n"
    wine.reg_import(text)


class ScriptServer:
    """Serves one automatic configuration script over plain HTTP on loopback."""

    def __init__(self, port, script):
        body = script.encode("utf-8")
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        socketserver.TCPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.url = f"http://127.0.0.1:{port}/proxy.pac"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture(scope="module")
def proxy_build():
    # The program of the build under test's architecture, built with the fixture servers' names.
    preset = "win32-proxy" if build_config().get("target", "").startswith("i686") else "win64-proxy"
    folder = build_dir(preset)
    exe = folder / "bin" / "QVXDownloader.exe"
    assert exe.exists(), f"{exe} is not built (cmake --preset {preset} && cmake --build --preset {preset})"
    config = json.loads((folder / "test_config.json").read_text(encoding="utf-8"))
    assert config["primary_list_host"].startswith("list.qvx.test:"), config
    return exe, int(config["port_base"])


class Net:
    """One test's world: the list servers, package server and report servers under their qvx.test
    names, the proxy, and a machine without product state."""

    def __init__(self, wine, https_server, base, tmp_path, channel, program):
        self.wine, self.base, self.tmp, self.channel, self.program = wine, base, tmp_path, channel, program
        wine.clear_product_state()
        shutil.rmtree(wine.drive_c / "Temp", ignore_errors=True)
        shutil.rmtree(wine.drive_c / "Program Files" / "Lumidrome", ignore_errors=True)
        wine.clear_logs()
        self.primary = https_server(base + 1)
        self.fallback = https_server(base + 2)
        self.reports = ReportServer(tl_server=https_server(base + 4), https_server=https_server(base + 3))
        self.proxy_log = tmp_path / "proxy-access.log"
        self.proxy = ForwardProxy(base + PROXY_PORT, "qvx.test", self.proxy_log).start()
        self.script_server = None

    def catalog(self, components):
        """The list on the fallback server only (the primary answers 500), packages on dl.qvx.test."""
        cat = write_catalog(self.tmp / "served", f"https://dl.qvx.test:{self.base + 1}", components)
        cat.serve(self.primary, list_paths=())
        self.primary.route(PRIMARY_LIST_PATH, static(b"down", status=500))
        cat.serve(self.fallback, list_paths=(FALLBACK_LIST_PATH,), packages=False)
        return cat

    def run(self, expect=0):
        exe = self.wine.configured_program(self.channel, self.program, self.tmp / "p", silentMode=1, **FINISH)
        self.wine.run(exe, env=WITH_WINDOW, timeout=180, expect=expect)
        return [m[1:] for m in self.reports.milestones() if m[0] == "step"]

    def log(self, module=None):
        return [(f, t) for _, _, f, t in log_lines(self.wine.latest_log(), module)]

    def script(self, text):
        """Serves `text` as the user's automatic configuration script and names it in the settings."""
        self.script_server = ScriptServer(self.base + SCRIPT_PORT, text)
        set_user_proxy(self.wine, connection_settings(DIRECT | SCRIPT, script=self.script_server.url))

    def stop(self):
        self.proxy.stop()
        if self.script_server:
            self.script_server.stop()
        self.reports.answering.set()


@pytest.fixture
def net(wine, https_server, proxy_build, tmp_path, channel):
    exe, base = proxy_build
    n = Net(wine, https_server, base, tmp_path, channel, exe)
    yield n
    n.stop()
    set_user_proxy(wine, None)


def pac(answer):
    return "function FindProxyForURL(url, host) {\n  return \"%s\";\n}\n" % answer


def pac_direct_for(hosts, proxy):
    tests = " || ".join(f'host == "{h}"' for h in hosts)
    return ("function FindProxyForURL(url, host) {\n"
            f"  if ({tests}) return \"DIRECT\";\n  return \"PROXY {proxy}\";\n}}\n")


@pytest.mark.parametrize("settings", [pytest.param("fixed proxy", marks=pytest.mark.win32), "configuration script"])
def test_a_whole_installation_through_the_proxy(net, wine, settings):
    if settings == "fixed proxy":
        set_user_proxy(wine, connection_settings(DIRECT | FIXED, net.proxy.address, "<local>"))
    else:
        net.script(pac(f"PROXY {net.proxy.address}"))
    cat = net.catalog([Component(7, size=1 << 20)])
    package = cat.components[0]
    path = package.served_url.split(str(net.base + 1), 1)[1]
    # The package's connection breaks off twice; the download resumes through the proxy.
    net.primary.route(path, ranged(package.path.read_bytes(), etag='"v1"', drops=(300_000, 300_000)))

    steps = net.run()
    assert (1001,) not in [s[:1] for s in steps], steps
    assert steps[-1] == (1003, 10), steps
    folder = host_path(wine, program_view(wine.reg_query)(component_key(wine, 7), "InstallPath"))
    assert folder.is_dir()
    # Primary, then fallback; the package in three pieces, the later two from where the last stopped.
    assert len(net.primary.requests_for(PRIMARY_LIST_PATH)) == 1
    assert len(net.fallback.requests_for(FALLBACK_LIST_PATH)) == 1
    asked = [r.headers.get("Range") for r in net.primary.requests_for(path)]
    assert asked == [None, "bytes=300000-", "bytes=600000-"], asked
    sent = [t for f, t in net.log("Download") if f == "HttpRequest::FindUserProxy"]
    assert f"sending https://mirror.qvx.test:{net.base + 2}{FALLBACK_LIST_PATH} through the proxy {net.proxy.address}" \
        in sent, sent
    access = net.proxy_log.read_text()
    for host in ("list", "mirror", "dl"):
        assert net.proxy.connects(f"{host}.qvx.test"), (host, access)
    assert net.proxy.connects("tl.qvx.test") or net.proxy.connects("report.qvx.test"), access


LIST_HOSTS = ("list.qvx.test", "mirror.qvx.test")


@pytest.mark.parametrize("settings", ["bypass list naming the list hosts", "script answering DIRECT for them",
                                      "settings that cannot be read"])
def test_list_hosts_the_proxy_does_not_carry_end_the_run_with_code_2(net, wine, settings):
    # The reports still go through the proxy where the settings allow it, so the outcome arrives.
    if settings == "bypass list naming the list hosts":
        set_user_proxy(wine, connection_settings(DIRECT | FIXED, net.proxy.address, ";".join(LIST_HOSTS)))
    elif settings == "script answering DIRECT for them":
        net.script(pac_direct_for(LIST_HOSTS, net.proxy.address))
    else:
        # Wine reads a value this short as "detect automatically", which finds nothing: no proxy.
        set_user_proxy(wine, b"\x46\x00")
    net.catalog([Component(7)])
    steps = net.run(expect=2)
    failures = [t for f, t in net.log("ComponentXml") if f == "CMainWnd::DownloadComponentXml"]
    assert failures == [f"download component file use https://{host}:{net.base + port}{path} failed. "
                        "http code: 0 error code: 12007"
                        for host, port, path in zip(LIST_HOSTS, (1, 2), (PRIMARY_LIST_PATH, FALLBACK_LIST_PATH))]
    assert not any(net.proxy.connects(host) for host in LIST_HOSTS), net.proxy.log
    if settings == "bypass list naming the list hosts":
        bypassed = {t for f, t in net.log("Download") if t.startswith("the bypass list")}
        assert bypassed == {f"the bypass list of the proxy {net.proxy.address} names the host of https://{host}:"
                            f"{net.base + port}{path}: not sent through the proxy"
                            for host, port, path in zip(LIST_HOSTS, (1, 2), (PRIMARY_LIST_PATH, FALLBACK_LIST_PATH))}, \
            bypassed
    if settings != "settings that cannot be read":
        assert (1001, 2) in steps and steps[-1] == (1003, 11), steps
    else:
        assert net.proxy.log == []
    assert not (wine.drive_c / "Program Files" / "Lumidrome").exists()


def test_the_platform_runs_a_configuration_script_given_its_address_alone(wine, tool, proxy_build):
    # What the fallback's second question rests on: Wine 8 refuses detection together with the
    # script address (87) and answers with the script's proxy when given the address alone.
    _, base = proxy_build
    script = ScriptServer(base + SCRIPT_PORT, pac("PROXY 127.0.0.1:3128"))
    try:
        set_user_proxy(wine, connection_settings(DIRECT | SCRIPT, script=script.url))
        result = wine.run(tool("qvx_proxy_probe"), f"https://list.qvx.test:{base + 1}/x")
    finally:
        script.stop()
        set_user_proxy(wine, None)
    answer = json.loads(result.stdout.decode("utf-8"))
    assert answer["config_ok"] and answer["script"] == script.url, answer
    assert answer["script_url_only_ok"] and answer["script_url_only_proxy"] == "127.0.0.1:3128", answer
    assert (answer["script_ok"], answer["script_error"]) == (False, 87), answer

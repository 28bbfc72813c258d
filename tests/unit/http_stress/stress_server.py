"""The HTTPS server of the stop stress test, run in the background by ctest around it.

    stress_server.py start <port> <state folder>   new test CA, server started, ca.pem written
    stress_server.py stop <state folder>            ends the server that `start` left running

Paths:
    /list.xml       a list document of LIST_LINES lines, sent in small slow pieces
    /package.bin    PACKAGE_SIZE bytes with Range and an ETag, sent in slow pieces
    /report         POST: counts the body (one report id per post), answers {"ret":0}
    /counts         every report id received with its count, one "id count" line each

The list text and the package bytes follow the formulas below; the test computes the same.
"""
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "fixtures"))

from https_server import HttpsServer, ranged, static  # noqa: E402
from test_ca import TestCa  # noqa: E402

LIST_LINES = 4000
PACKAGE_SIZE = 3 * 1024 * 1024


def list_text():
    return "".join(f"<Item id=\"{i}\" name=\"line {i:06d}\"/>\n" for i in range(LIST_LINES)).encode()


def package_bytes():
    # byte i = (i * 2654435761 >> 13) & 0xff, with 32-bit wrap-around
    return bytes(((i * 2654435761) & 0xFFFFFFFF) >> 13 & 0xFF for i in range(PACKAGE_SIZE))


def serve(port, state):
    ca = TestCa.create(state / "ca")
    counts = {}
    lock = threading.Lock()

    def report(req):
        with lock:
            key = req.body.decode("utf-8", "replace")
            counts[key] = counts.get(key, 0) + 1
        req.reply(200, b'{"ret":0}', {"Content-Type": "application/json"})

    def count_lines(req):
        with lock:
            text = "".join(f"{key} {value}\n" for key, value in counts.items())
        req.reply(200, text.encode(), {"Content-Type": "text/plain; charset=utf-8"})

    server = HttpsServer(port, *ca.server("localhost"))
    server.route("/list.xml", static(list_text(), content_type="text/xml", charset="utf-8",
                                     chunk_size=8192, delay=0.002))
    server.route("/package.bin", ranged(package_bytes(), etag='"stress-1"', chunk_size=65536,
                                        delay=0.003))
    server.route("/report", report)
    server.route("/counts", count_lines)
    stopped = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopped.set())
    with server:
        (state / "ca.pem").write_bytes(ca.ca_cert.read_bytes())
        (state / "ready").write_text(str(os.getpid()))
        stopped.wait()


def stop(state):
    pid_file = state / "pid"
    if pid_file.exists():
        try:
            os.kill(int(pid_file.read_text()), signal.SIGTERM)
        except (ProcessLookupError, ValueError):
            pass
        pid_file.unlink()


def start(port, state):
    stop(state)
    state.mkdir(parents=True, exist_ok=True)
    for name in ("ready", "ca.pem"):
        (state / name).unlink(missing_ok=True)
    log = open(state / "server.log", "wb")
    child = subprocess.Popen([sys.executable, __file__, "serve", str(port), str(state)],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    (state / "pid").write_text(str(child.pid))
    deadline = time.monotonic() + 60
    while not (state / "ready").exists():
        if child.poll() is not None or time.monotonic() > deadline:
            sys.exit("the stress server did not start: " + (state / "server.log").read_text())
        time.sleep(0.1)
    print(f"stress server on port {port}, pid {child.pid}")


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "start":
        start(int(sys.argv[2]), pathlib.Path(sys.argv[3]))
    elif command == "serve":
        serve(int(sys.argv[2]), pathlib.Path(sys.argv[3]))
    elif command == "stop":
        stop(pathlib.Path(sys.argv[2]))
    else:
        sys.exit(__doc__)

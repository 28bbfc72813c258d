"""The main job: the installer run end to end in a fresh Wine prefix against local servers.

A copy of the built program gets a configuration block from the channel tool, the test CA is
trusted in the prefix, the report servers listen on the build's fixture ports, and the registry
holds an earlier installation whose folder is gone. The program's log and every report that
reached the servers are printed. Exit status: the program's.
"""
import json
import pathlib
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "tests" / "fixtures"))
from https_server import HttpsServer  # noqa: E402
from report_server import ReportServer  # noqa: E402
from test_ca import TestCa  # noqa: E402
from wineenv import LIBRARY_REPORT_PORT, SIGNED_REPORT_PORT, WineEnv, build_dir, test_config  # noqa: E402

CHANNEL = {"supplyid": 686, "buildid": 1000023, "sourceid": "200110", "pkgName": "com.example.game",
           "gameName": "Example Game", "title": "Example Game Installer", "installUI": True}


def main():
    build = build_dir()
    root = REPO / "build" / "wine-main"
    base = int(test_config()["port_base"])
    wine = WineEnv(root)
    wine.create()
    try:
        ca = TestCa.create(build / "test-ca")
        trust = wine.run(build / "tests" / "qvx_trust_ca.exe", wine.windows_path(ca.ca_cert))
        if trust.returncode != 0:
            raise SystemExit("could not trust the test CA in the prefix")

        program = wine.configured_program(build / "bin" / "QVXChannel.exe", build / "bin" / "QVXDownloader.exe",
                                          root, **CHANNEL)
        print(f"configuration block: {json.dumps(CHANNEL, ensure_ascii=False)}")

        # An earlier installation whose folder was removed: the start-up reports it.
        wine.reg_import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Kestrova\\UI]\n"
                        "\"InstallPath\"=\"C:\\\\Program Files\\\\Lumidrome\\\\Gone\\\\\"\n")

        with HttpsServer(base + SIGNED_REPORT_PORT, *ca.server()) as signed, \
                HttpsServer(base + LIBRARY_REPORT_PORT, *ca.server()) as library:
            reports = ReportServer(tl_server=library, https_server=signed)
            result = wine.run(program, timeout=300)
            log = wine.latest_log()
            print(f"== exit code {result.returncode}")
            print("== log")
            print(log, end="")
            print(f"== {len(reports.events)} report event(s)")
            for event in reports.events:
                shown = {k: v for k, v in event.items() if k not in ("body", "data_text")}
                print(json.dumps(shown, ensure_ascii=False, sort_keys=True))
        return result.returncode
    finally:
        wine.stop()


if __name__ == "__main__":
    try:
        sys.exit(main())
    except subprocess.TimeoutExpired as error:
        sys.exit(f"the program did not end: {error}")

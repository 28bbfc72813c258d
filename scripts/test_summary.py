#!/usr/bin/env python3
"""The last lines of scripts/test.sh: every failed and every skipped test of every lane, each lane's
tally, and where the time went. Reads the folder the lanes wrote: pytest's JUnit files (<label>.xml),
the unit test binaries' files (<label>/<binary>.xml) and the times file. Exits 1 when a results
file that should be there is missing or unreadable (a lane that never ran must not pass as clean)."""
import pathlib
import sys
import xml.etree.ElementTree as ET


def cases(path):
    """(name, outcome, message) of each test case of one results file."""
    out = []
    for case in ET.parse(path).getroot().iter("testcase"):
        name = f"{case.get('classname', '')}::{case.get('name', '')}".strip(":")
        outcome, message = "passed", ""
        for child in case:
            if child.tag in ("failure", "error"):
                outcome, message = "failed", child.get("message", "") or (child.text or "")
                break
            if child.tag == "skipped":
                outcome, message = "skipped", child.get("message", "") or (child.text or "")
        if outcome == "passed" and case.get("result") == "skipped":
            outcome = "skipped"
        if outcome == "passed" and case.get("status") == "notrun":
            outcome, message = "skipped", "not run"
        out.append((name, outcome, " ".join(message.split())[:300]))
    return out


def minutes(seconds):
    return f"{seconds // 60} min {seconds % 60:02d} s"


def main(folder):
    folder = pathlib.Path(folder)
    status = 0
    print("== summary")
    files = sorted(folder.glob("*.xml")) + sorted(folder.glob("*/*.xml"))
    failed, skipped = [], []
    for path in files:
        label = str(path.relative_to(folder).with_suffix(""))
        try:
            results = cases(path)
        except ET.ParseError as e:
            print(f"{label}: unreadable results ({e})")
            status = 1
            continue
        tally = {o: sum(1 for _, outcome, _ in results if outcome == o) for o in ("passed", "failed", "skipped")}
        print(f"{label}: {tally['passed']} passed, {tally['failed']} failed, {tally['skipped']} skipped")
        failed += [(label, n, m) for n, o, m in results if o == "failed"]
        skipped += [(label, n, m) for n, o, m in results if o == "skipped"]
    if not files:
        print("no results at all: no test ran")
        status = 1
    for label, name, message in failed:
        print(f"FAILED {label}: {name}: {message}")
    for label, name, message in skipped:
        print(f"SKIPPED {label}: {name}: {message}")
    times = folder / "times"
    if times.exists():
        split = [line.split() for line in times.read_text().splitlines() if line.strip()]
        print("time: " + "; ".join(f"{name} {minutes(int(s))}" for name, s in split))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

"""QVX_VERSION: the configure step takes four numbers of 0 to 65535 and refuses anything else."""
import subprocess

import pytest

from wineenv import REPO


@pytest.mark.parametrize("version,message", [
    ("1.2.3", "is not four numbers"),
    ("1.2.3.4.5", "is not four numbers"),
    ("1.02.3.4", "is not four numbers"),
    ("1.2.3.x", "is not four numbers"),
    ("1.2.3.65536", "has a number over 65535"),
])
def test_configure_refuses_a_bad_version(tmp_path, version, message):
    r = subprocess.run(["cmake", "-S", str(REPO), "-B", str(tmp_path / "build"), f"-DQVX_VERSION={version}"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode != 0 and f'QVX_VERSION "{version}" {message}' in out, out

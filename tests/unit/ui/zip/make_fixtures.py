#!/usr/bin/env python3
"""Writes the zip reader's fixture archives (committed beside this script; run it again only to change them).

Two writers, because readers fail on what one writer does and another does not: Python's zipfile and
Info-ZIP's `zip`. The entry contents are rebuilt by the unit test, so keep the two in step.
"""
import io
import os
import subprocess
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
STAMP = (2024, 1, 2, 3, 4, 6)

ENTRIES = {
    "hello.txt": b"Hello, skin!\n" * 20,
    "img/bytes.bin": bytes((i * 7 + 3) & 0xFF for i in range(1000)),
    "empty.txt": b"",
}
UNICODE_NAME = "locale/\u540d\u5b57.xml"  # set with the UTF-8 name flag
UNICODE_BODY = "<Locale><Text id=\"a\" value=\"\u5b57\"/></Locale>".encode("utf-8")
# An end-of-directory signature inside the comment must not be taken for the real record.
COMMENT = b"skin archive PK\x05\x06 not the end record"


class Unseekable(io.RawIOBase):
    """A sink zipfile cannot seek in: it then writes data descriptors after each entry."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def python_archive(name, method, comment=b"", streamed=False):
    sink = Unseekable() if streamed else io.BytesIO()
    with zipfile.ZipFile(sink, "w", compression=method) as zf:
        for entry, body in ENTRIES.items():
            info = zipfile.ZipInfo(entry, STAMP)
            info.compress_type = method
            if streamed:
                with zf.open(info, "w") as out:
                    out.write(body)
            else:
                zf.writestr(info, body)
        info = zipfile.ZipInfo(UNICODE_NAME, STAMP)
        info.compress_type = method
        zf.writestr(info, UNICODE_BODY)
        zf.comment = comment
    data = bytes(sink.data if streamed else sink.getvalue())
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def infozip_archive(name, extra_args, streamed=False, comment=None):
    with tempfile.TemporaryDirectory() as tmp:
        for entry, body in ENTRIES.items():
            path = os.path.join(tmp, entry)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(body)
            os.utime(path, (1704164646, 1704164646))
        names = sorted(ENTRIES)
        out = os.path.join(HERE, name)
        if os.path.exists(out):
            os.remove(out)
        args = ["zip", "-q", "-X", "-D"] + extra_args
        if streamed:
            # Written to a pipe, zip cannot seek back and follows each entry with a data descriptor.
            data = subprocess.run(args + ["-"] + names, cwd=tmp, check=True, capture_output=True).stdout
            with open(out, "wb") as f:
                f.write(data)
        else:
            subprocess.run(args + [out] + names, cwd=tmp, check=True)
        if comment is not None:
            subprocess.run(["zip", "-q", "-z", out], input=comment, check=True)


if __name__ == "__main__":
    python_archive("python_stored.zip", zipfile.ZIP_STORED)
    python_archive("python_deflated_comment.zip", zipfile.ZIP_DEFLATED, comment=COMMENT)
    python_archive("python_descriptors.zip", zipfile.ZIP_DEFLATED, streamed=True)
    infozip_archive("infozip_stored.zip", ["-0"])
    infozip_archive("infozip_deflated_comment.zip", ["-9"], comment=b"Info-ZIP comment\n")
    infozip_archive("infozip_descriptors.zip", ["-6", "-fd"], streamed=True)

#!/usr/bin/python3
"""Packs the skin folder into the zip archive the program carries as a resource.

    pack_skin.py <skin folder> <output zip>

The archive is deterministic, so an unchanged skin gives a byte-identical resource: entries sorted
by name, one fixed timestamp, fixed attributes, deflate at the highest level, and stored entries
where deflate does not shrink the file (PNG data, mostly). Folders get no entries; names use '/'.
"""
import os
import sys
import zipfile
import zlib

STAMP = (1980, 1, 1, 0, 0, 0)


def deflated_size(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return len(c.compress(data) + c.flush())


def main(folder, output):
    names = []
    for base, _, files in os.walk(folder):
        names += [os.path.relpath(os.path.join(base, f), folder).replace(os.sep, "/") for f in files]
    names.sort()
    tmp = output + ".tmp"
    with zipfile.ZipFile(tmp, "w") as zf:
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            info = zipfile.ZipInfo(name, STAMP)
            info.create_system = 0
            info.external_attr = 0
            info.compress_type = zipfile.ZIP_DEFLATED if deflated_size(data) < len(data) else zipfile.ZIP_STORED
            zf.writestr(info, data, compresslevel=9)
    os.replace(tmp, output)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: pack_skin.py <skin folder> <output zip>")
    main(sys.argv[1], sys.argv[2])

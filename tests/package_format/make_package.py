#!/usr/bin/env python3
"""Makes a zip archive the way any zip tool would, for the package reader's tests.

make_package.py OUT NAME=FILE... [--zeros NAME=COUNT] [--declare NAME=SIZE]

NAME=FILE    an entry NAME holding FILE's bytes (deflated)
--zeros      an entry NAME of COUNT zero bytes (deflated: a small archive, a large entry)
--declare    after writing, the sizes that the archive's headers declare for NAME
             are set to SIZE, whatever the entry holds
"""
import struct
import sys
import zipfile


def main(argv):
    out = argv[0]
    entries, zeros, declared = [], [], {}
    args = iter(argv[1:])
    for arg in args:
        if arg == "--zeros":
            name, count = next(args).split("=", 1)
            zeros.append((name, int(count)))
        elif arg == "--declare":
            name, size = next(args).split("=", 1)
            declared[name] = int(size)
        else:
            name, path = arg.split("=", 1)
            entries.append((name, path))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, path in entries:
            with open(path, "rb") as f:
                archive.writestr(zipfile.ZipInfo(name), f.read(), zipfile.ZIP_DEFLATED)
        for name, count in zeros:
            with archive.open(zipfile.ZipInfo(name), "w", force_zip64=False) as f:
                chunk = bytes(1 << 20)
                for _ in range(count >> 20):
                    f.write(chunk)
                f.write(bytes(count & ((1 << 20) - 1)))
    if declared:
        data = bytearray(open(out, "rb").read())
        with zipfile.ZipFile(out) as archive:
            infos = {i.filename: i for i in archive.infolist()}
        for name, size in declared.items():
            local = infos[name].header_offset
            struct.pack_into("<I", data, local + 22, size)
            at = data.find(b"PK\x01\x02")
            while at >= 0:
                length = struct.unpack_from("<H", data, at + 28)[0]
                if data[at + 46:at + 46 + length] == name.encode():
                    struct.pack_into("<I", data, at + 24, size)
                at = data.find(b"PK\x01\x02", at + 4)
        open(out, "wb").write(bytes(data))


main(sys.argv[1:])

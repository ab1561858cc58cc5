#!/usr/bin/env python3
"""Writes the seed archives of the extract fuzzer into corpus/extract/ (run once; the output
is committed). Each seed exercises one shape of archive the reader must handle or refuse."""
import io
import os
import struct
import sys
import zipfile
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "extract")


def raw_deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def raw_zip(entries, zip64_central=False):
    """entries: (name bytes, data, method, flags, crc or None, zip64 local field). With
    zip64_central the central records keep sizes and offset only in a ZIP64 field."""
    out, central = b"", b""
    for name, data, method, flags, crc, z64 in entries:
        payload = raw_deflate(data) if method == 8 else data
        crc = zlib.crc32(data) if crc is None else crc
        offset = len(out)
        if z64:
            extra = struct.pack("<HHQQ", 1, 16, len(data), len(payload))
            sizes = (0xFFFFFFFF, 0xFFFFFFFF)
        else:
            extra, sizes = b"", (len(payload), len(data))
        version = 45 if z64 else 20
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, 0, 0x21, crc,
                           sizes[0], sizes[1], len(name), len(extra)) + name + extra + payload
        if zip64_central:
            cextra = struct.pack("<HHQQQ", 1, 24, len(data), len(payload), offset)
            csizes, coffset = (0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFF
        else:
            cextra, csizes, coffset = b"", (len(payload), len(data)), offset
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, version, flags, method, 0,
                               0x21, crc, csizes[0], csizes[1], len(name), len(cextra), 0, 0,
                               0, 0x01800000, coffset) + name + cextra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(out), 0)
    return out + central + end


def pyzip(build, stream=False):
    buf = io.BytesIO()
    target = buf
    if stream:
        class Unseekable(io.RawIOBase):
            def writable(self):
                return True

            def write(self, b):
                return buf.write(b)
        target = Unseekable()
    with zipfile.ZipFile(target, "w") as z:
        build(z)
    return buf.getvalue()


def py_mixed(z):
    z.writestr(zipfile.ZipInfo("carpeta/"), "")
    z.writestr(zipfile.ZipInfo("carpeta/guardado.txt"), "stored")
    z.writestr(zipfile.ZipInfo("carpeta/ñandú.bin"), b"abc" * 300,
               compress_type=zipfile.ZIP_DEFLATED)


def py_zip64(z):
    with z.open("z64.bin", "w", force_zip64=True) as f:
        f.write(b"sixty-four" * 20)


def py_stream(z):
    z.writestr(zipfile.ZipInfo("dd.bin"), b"data descriptor" * 10,
               compress_type=zipfile.ZIP_DEFLATED)


def shared_body():
    """Two central records pointing at one local header and its data."""
    one = raw_zip([(b"a.bin", b"shared " * 400, 8, 0, None, False)])
    cd_at = struct.unpack("<I", one[-6:-2])[0]
    record = one[cd_at:-22]
    central = record + record
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(central), cd_at, 0)
    return one[:cd_at] + central + end


def patched(data, at, fmt, value):
    return data[:at] + struct.pack(fmt, value) + data[at + struct.calcsize(fmt):]


SEEDS = {
    "ours_layout.zip": raw_zip([
        (b"Mundo.db", b"world data " * 200, 8, 0, None, True),
        ("mapas/ñandú.bin".encode(), b"", 8, 0x800, None, True),
    ]),
    "zip64_central.zip": raw_zip([
        (b"grande.db", b"big world " * 300, 8, 0, None, True),
        (b"guardado.bin", b"stored", 0, 0, None, True),
    ], zip64_central=True),
    "python_mixed.zip": pyzip(py_mixed),
    "python_zip64.zip": pyzip(py_zip64),
    "python_descriptor.zip": pyzip(py_stream, stream=True),
    "hostile_names.zip": raw_zip([
        (b"ok.txt", b"fine", 0, 0, None, False),
        (b"a\\b.bin", b"backslash", 0, 0, None, False),
        (b"safe\x00/../../x", b"nul", 0, 0, None, False),
        (b"../x", b"up", 0, 0, None, False),
    ]),
    "refused_drive.zip": raw_zip([(b"C:/x", b"drive", 8, 0, None, False)]),
    "cp437_name.zip": raw_zip([(b"Ma\xa4ana/\xa4and\xa3", b"cp437", 0, 0, None, False)]),
    "clash.zip": raw_zip([
        (b"a", b"file", 0, 0, None, False),
        (b"a", b"again", 8, 0, None, False),
        (b"a/b", b"under a file", 0, 0, None, False),
    ]),
    "bad_crc.zip": raw_zip([(b"c.bin", b"checksum" * 50, 8, 0, 0xDEADBEEF, False)]),
    "empty.zip": struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0),
    "shared_body.zip": shared_body(),
    # The local header's uncompressed size (offset 22) no longer matches the central record.
    "local_mismatch.zip": patched(raw_zip([(b"m.bin", b"mismatch" * 40, 8, 0, None, False)]),
                                  22, "<I", 5),
    # Both records declare far more than the stream holds: the declared size is the bound.
    "declared_huge.zip": raw_zip([(b"h.bin", b"\x00" * 5000, 8, 0, None, True)],
                                 zip64_central=True).replace(
        struct.pack("<Q", 5000), struct.pack("<Q", 1 << 40)),
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
print(f"{len(SEEDS)} semillas en {OUT}", file=sys.stderr)

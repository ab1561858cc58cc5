#!/usr/bin/env python3
"""snapshot and _extract beside Info-ZIP's zip -6 and unzip, on sample worlds made here:
a 256 MiB moderately compressible .db with small files, a folder world of ~2,000 small files,
and a 1 GiB world for peak memory. Prints the figures side by side; removes the data after.

    bench/archive/run.py <path of archive_bench> [--skip-huge]
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

MiB = 1 << 20


def block(seed, size=4 * MiB):
    """Save-file-like bytes: records of random coordinates and ids among repeated tags, which
    Deflate at level 6 brings to roughly half."""
    rnd = random.Random(seed)
    tags = [b"Piedra", b"Arbol_Abedul", b"Pino", b"Cofre", b"Fogata", b"Puerta", b"Muro"]
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(tags)
        out += rnd.randbytes(12)  # position and rotation
        out += bytes(rnd.randrange(4) for _ in range(6))  # small counters
        out += b"\x00" * rnd.randrange(8)
    return bytes(out[:size])


def write_big(path, size, seed):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    blocks = [block(seed + i) for i in range(4)]
    with open(path, "wb") as f:
        written, i = 0, 0
        while written < size:
            b = blocks[i % len(blocks)][: size - written]
            f.write(b)
            written += len(b)
            i += 1


def make_worlds(root, huge):
    worlds = os.path.join(root, "worlds")
    write_big(os.path.join(worlds, "Grande", "Grande.db"), 256 * MiB, 1)
    small = block(99, 512 * 1024)
    rnd = random.Random(7)
    with open(os.path.join(worlds, "Grande", "Grande.fwl"), "wb") as f:
        f.write(small[:2000])
    for i in range(8):
        with open(os.path.join(worlds, "Grande", f"Grande.db.{i}.bak"), "wb") as f:
            f.write(small[i * 1000 : i * 1000 + 40000])
    for i in range(2000):
        d = os.path.join(worlds, "Carpetas", f"zona{i % 40:02d}")
        os.makedirs(d, exist_ok=True)
        n = rnd.randrange(200, 24000)
        start = rnd.randrange(len(small) - n)
        with open(os.path.join(d, f"pieza{i:04d}.bin"), "wb") as f:
            f.write(small[start : start + n])
    if huge:
        write_big(os.path.join(worlds, "Enorme", "Enorme.db"), 1024 * MiB, 50)
    return worlds


def timed(cmd, cwd=None):
    """Wall seconds and peak RSS (KiB) of a command, through /usr/bin/time."""
    r = subprocess.run(["/usr/bin/time", "-f", "TIME %e %M"] + cmd, cwd=cwd,
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"falló {cmd}: {r.stderr}")
    m = re.search(r"TIME ([\d.]+) (\d+)", r.stderr)
    return float(m.group(1)), int(m.group(2)), r.stdout


def tree_size(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs)


def bench_world(exe, worlds, name, scratch, runs):
    world = os.path.join(worlds, name)
    content = tree_size(world)
    best = {}
    ours_zip = None
    for _ in range(runs):
        t0 = time.perf_counter()
        _, peak, out = timed([exe, "snapshot", worlds, name])
        t = time.perf_counter() - t0
        if ours_zip:
            shutil.rmtree(os.path.dirname(ours_zip))
        ours_zip = re.search(r"zip=(.*)", out).group(1)
        best["snap"] = min(best.get("snap", (1e9, 0)), (t, peak))
        theirs = os.path.join(scratch, "infozip.zip")
        if os.path.exists(theirs):
            os.remove(theirs)
        t0 = time.perf_counter()
        _, zpeak, _ = timed(["zip", "-6", "-r", "-q", "-X", theirs, "."], cwd=world)
        t = time.perf_counter() - t0
        best["zip"] = min(best.get("zip", (1e9, 0)), (t, zpeak))
    ours_size = os.path.getsize(ours_zip)
    zip_size = os.path.getsize(theirs)
    for _ in range(runs):
        for tool in ("ours", "unzip"):
            dest = os.path.join(scratch, "out_" + tool)
            shutil.rmtree(dest, ignore_errors=True)
            cmd = ([exe, "extract", ours_zip, dest] if tool == "ours"
                   else ["unzip", "-q", ours_zip, "-d", dest])
            t0 = time.perf_counter()
            _, peak, _ = timed(cmd)
            t = time.perf_counter() - t0
            best[tool] = min(best.get(tool, (1e9, 0)), (t, peak))
            shutil.rmtree(dest)
    shutil.rmtree(os.path.dirname(ours_zip))
    os.remove(theirs)
    mb = content / 1e6
    print(f"\n{name}: {content / MiB:.1f} MiB de contenido, mejor de {runs}")
    print(f"  empaquetar  snapshot {best['snap'][0]:7.2f} s {mb / best['snap'][0]:6.1f} MB/s "
          f"{best['snap'][1] / 1024:6.1f} MiB pico | zip -6 {best['zip'][0]:7.2f} s "
          f"{mb / best['zip'][0]:6.1f} MB/s {best['zip'][1] / 1024:6.1f} MiB pico | "
          f"tiempo nuestro/zip {best['snap'][0] / best['zip'][0]:.2f}")
    print(f"  tamaño      snapshot {ours_size} B | zip -6 {zip_size} B | "
          f"nuestro/zip {ours_size / zip_size:.4f}")
    print(f"  desempacar  _extract {best['ours'][0]:7.2f} s {mb / best['ours'][0]:6.1f} MB/s "
          f"{best['ours'][1] / 1024:6.1f} MiB pico | unzip  {best['unzip'][0]:7.2f} s "
          f"{mb / best['unzip'][0]:6.1f} MB/s {best['unzip'][1] / 1024:6.1f} MiB pico | "
          f"unzip/nuestro {best['unzip'][0] / best['ours'][0]:.2f}x")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    exe = os.path.abspath(sys.argv[1])
    huge = "--skip-huge" not in sys.argv
    root = tempfile.mkdtemp(prefix="brm_bench_")
    os.environ["TMPDIR"] = root  # snapshot's brm_up_* folders land here and go with it
    try:
        t0 = time.perf_counter()
        worlds = make_worlds(root, huge)
        print(f"mundos de muestra creados en {time.perf_counter() - t0:.1f} s")
        scratch = os.path.join(root, "scratch")
        os.makedirs(scratch)
        bench_world(exe, worlds, "Grande", scratch, 2)
        bench_world(exe, worlds, "Carpetas", scratch, 2)
        if huge:
            bench_world(exe, worlds, "Enorme", scratch, 1)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

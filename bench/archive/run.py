#!/usr/bin/env python3
"""snapshot and _extract beside the standard tools on sample worlds made here, on N cores
(everything runs under `taskset`): packing against `pigz -6 -p N` over the same files and
`zip -6 -r`, the archive's size against zip's, unpacking against `unzip`, and the peak memory
of each. Worlds: a 256 MiB moderately compressible .db with small files ("Grande"), a folder
world of 2,000 small files ("Carpetas") and a 1 GiB world ("Enorme", skipped by --skip-huge).
Then zlib's inflate against ISA-L's on one core. Targets: packing >= 1.5x pigz's speed, archive <= 1.000x zip's size, unpacking >= 2.5x unzip's
speed, peak memory < 64 MiB. Builds the Release benchmark program unless one is given; removes
the sample data after.

    bench/archive/run.py [--cores N] [--skip-huge] [--only NAME] [path of archive_bench]
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, "build-store-bench")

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


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBRM_BUILD_BENCH=ON", "-DBRM_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "archive_bench", "inflate_bench", "-j6"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "bench", "archive", "archive_bench")


CORES = None  # the taskset CPU list, set in main


def timed(cmd, cwd=None, stdout=None):
    """Wall seconds, peak RSS (KiB) and output of a command on the chosen cores."""
    full = ["taskset", "-c", CORES, "/usr/bin/time", "-f", "TIME %e %M"] + cmd
    t0 = time.perf_counter()
    r = subprocess.run(full, cwd=cwd, stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True)
    wall = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit(f"falló {cmd}: {r.stderr}")
    m = re.search(r"TIME ([\d.]+) (\d+)", r.stderr)
    return wall, int(m.group(2)), r.stdout or ""


def tree_files(path):
    return sorted(os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs)


def best(results, key, value):
    """Keeps the fastest (seconds, peak) per key."""
    results[key] = min(results.get(key, (1e9, 0)), value)


def bench_world(exe, worlds, name, scratch, runs, n):
    world = os.path.join(worlds, name)
    files = tree_files(world)
    content = sum(os.path.getsize(f) for f in files)
    r = {}
    ours_zip, theirs = None, os.path.join(scratch, "infozip.zip")
    for _ in range(runs):
        t, peak, out = timed([exe, "snapshot", worlds, name])
        if ours_zip:
            shutil.rmtree(os.path.dirname(ours_zip))
        ours_zip = re.search(r"zip=(.*)", out).group(1)
        best(r, "snap", (t, peak))
        with open(os.path.join(scratch, "pigz.gz"), "w") as sink:
            t, peak, _ = timed(["pigz", "-6", "-p", str(n), "-c"] + files, stdout=sink)
        best(r, "pigz", (t, peak))
        if os.path.exists(theirs):
            os.remove(theirs)
        t, peak, _ = timed(["zip", "-6", "-r", "-q", "-X", theirs, "."], cwd=world)
        best(r, "zip", (t, peak))
    ours_size, zip_size = os.path.getsize(ours_zip), os.path.getsize(theirs)
    for _ in range(runs):
        for tool in ("ours", "unzip"):
            dest = os.path.join(scratch, "out_" + tool)
            shutil.rmtree(dest, ignore_errors=True)
            cmd = ([exe, "extract", ours_zip, dest] if tool == "ours"
                   else ["unzip", "-q", ours_zip, "-d", dest])
            best(r, tool, timed(cmd)[:2])
            shutil.rmtree(dest)
    shutil.rmtree(os.path.dirname(ours_zip))
    os.remove(theirs)
    os.remove(os.path.join(scratch, "pigz.gz"))
    mb = content / 1e6

    def col(label, key):
        return f"{label} {r[key][0]:6.2f} s {mb / r[key][0]:7.1f} MB/s {r[key][1] / 1024:6.1f} MiB"

    print(f"\n{name}: {content / MiB:.1f} MiB en {len(files)} archivos, {n} núcleos, "
          f"mejor de {runs}")
    print(f"  empaquetar  {col('snapshot', 'snap')} | {col('pigz -6', 'pigz')} | "
          f"{col('zip -6', 'zip')}")
    print(f"              velocidad nuestra/pigz {r['pigz'][0] / r['snap'][0]:.2f}x (meta >= 1.5)"
          f" | nuestra/zip {r['zip'][0] / r['snap'][0]:.2f}x")
    print(f"  tamaño      snapshot {ours_size} B | zip -6 {zip_size} B | "
          f"nuestro/zip {ours_size / zip_size:.4f} (meta <= 1.000); sin el campo ZIP64 de 20 B "
          f"que el formato exige en cada cabecera local "
          f"{(ours_size - 20 * len(files)) / zip_size:.4f}")
    print(f"  desempacar  {col('_extract', 'ours')} | {col('unzip', 'unzip')}")
    print(f"              velocidad nuestra/unzip {r['unzip'][0] / r['ours'][0]:.2f}x "
          f"(meta >= 2.5)")


def main():
    global CORES
    args = sys.argv[1:]
    n = os.cpu_count()
    if "--cores" in args:
        i = args.index("--cores")
        n = int(args[i + 1])
        del args[i:i + 2]
    only = None
    if "--only" in args:
        i = args.index("--only")
        only = args[i + 1]
        del args[i:i + 2]
    huge = "--skip-huge" not in args
    args = [a for a in args if a != "--skip-huge"]
    if n < 1 or n > os.cpu_count():
        sys.exit(__doc__)
    CORES = f"0-{n - 1}"
    exe = os.path.abspath(args[0]) if args else build()
    root = tempfile.mkdtemp(prefix="brm_bench_")
    os.environ["TMPDIR"] = root  # snapshot's brm_up_* folders land here and go with it
    try:
        t0 = time.perf_counter()
        worlds = make_worlds(root, huge and only in (None, "Enorme"))
        print(f"mundos de muestra creados en {time.perf_counter() - t0:.1f} s")
        scratch = os.path.join(root, "scratch")
        os.makedirs(scratch)
        for name, runs in (("Grande", 2), ("Carpetas", 2), ("Enorme", 1)):
            if name == "Enorme" and not huge:
                continue
            if only is None or only == name:
                bench_world(exe, worlds, name, scratch, runs, n)
        # The inflate alone, on one core: what ISA-L brings over zlib.
        inflate = os.path.join(os.path.dirname(exe), "inflate_bench")
        if only in (None, "Grande") and os.path.exists(inflate):
            db = os.path.join(worlds, "Grande", "Grande.db")
            print("\n" + subprocess.run(["taskset", "-c", "0", inflate, db], check=True,
                                        capture_output=True, text=True).stdout.strip())
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

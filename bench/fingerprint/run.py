#!/usr/bin/env python3
"""Fingerprint benchmark: builds the Release benchmark program, makes sample worlds under /tmp
and prints, side by side, our fingerprint against `openssl dgst -sha256` and `sha256sum` of the
same files, and an unchanged re-inspect (cache hits) against a bare `find -printf` stat walk.
Goals: fingerprint at least 0.9x openssl's throughput; re-inspect at most 2x the stat walk, with
no file opened. Peak memory of the fingerprint is printed too: it must not grow with file size. The sample data is removed at the end.

Usage: bench/fingerprint/run.py [--small] (--small skips the 1 GiB world)"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, "build-store-bench")
MiB = 1 << 20


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBRM_BUILD_BENCH=ON", "-DBRM_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "brm_bench_fingerprint", "-j6"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "bench", "fingerprint", "brm_bench_fingerprint")


def compressible_file(path, size, rng):
    """Half random bytes, half runs of text: gzip brings it to about 55%."""
    words = [b"piedra", b"madera", b"hierro", b"cobre", b"estano", b"plata", b"lobo", b"troll"]
    with open(path, "wb") as f:
        left = size
        while left > 0:
            block = bytearray(os.urandom(MiB // 2))
            while len(block) < MiB:
                block += rng.choice(words) + b" "
            block = bytes(block[:min(MiB, left)])
            f.write(block)
            left -= len(block)


def make_worlds(base):
    rng = random.Random(7)
    worlds = os.path.join(base, "worlds")
    big = os.path.join(worlds, "Grande")
    os.makedirs(big)
    compressible_file(os.path.join(big, "Grande.db"), 256 * MiB, rng)
    for i in range(8):
        with open(os.path.join(big, "extra%d.bin" % i), "wb") as f:
            f.write(os.urandom(rng.randint(1000, 60000)))
    many = os.path.join(worlds, "Muchos")
    for i in range(2000):
        d = os.path.join(many, "zona%02d" % (i % 40))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%04d.bin" % i), "wb") as f:
            f.write(os.urandom(rng.randint(500, 16000)))
    result = [("Grande", 256 * MiB), ("Muchos", None)]
    if "--small" not in sys.argv:
        huge = os.path.join(worlds, "Enorme")
        os.makedirs(huge)
        compressible_file(os.path.join(huge, "Enorme.db"), 1024 * MiB, rng)
        with open(os.path.join(huge, "Enorme.fwl"), "wb") as f:
            f.write(os.urandom(900))
        result.append(("Enorme", 1024 * MiB))
    return worlds, result


def files_of(folder):
    out = []
    for d, _, names in os.walk(folder):
        out += [os.path.join(d, n) for n in names]
    return sorted(out)


def best_of(n, fn):
    best = None
    for _ in range(n):
        t0 = time.perf_counter()
        fn()
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best


def quiet(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def peak_rss_kib(cmd):
    """Peak resident memory of `cmd` by /usr/bin/time (None without it)."""
    if not os.path.exists("/usr/bin/time"):
        return None
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])


def strace_opens(prog, worlds, name):
    """Files below the world opened after the marker, counted by strace (None without it)."""
    if not shutil.which("strace"):
        return None
    log = os.path.join(worlds, "..", "strace.log")
    subprocess.run(["strace", "-f", "-e", "trace=open,openat,access", "-o", log,
                    prog, "warm", worlds, name], check=True, stdout=subprocess.DEVNULL)
    after, opens = False, 0
    world_dir = os.path.join(worlds, name)
    with open(log) as f:
        for line in f:
            if "/brm-bench-marker" in line:
                after = True
            elif after and "open" in line and world_dir in line and "O_DIRECTORY" not in line:
                opens += 1
    return opens


def main():
    prog = build()
    base = tempfile.mkdtemp(prefix="brm_bench_fp_", dir="/tmp")
    try:
        worlds, samples = make_worlds(base)
        print("%-8s %9s | %22s %22s %22s | %5s %5s | %9s" % (
            "mundo", "MiB", "nuestra huella s (MB/s)", "openssl s (MB/s)", "sha256sum s (MB/s)",
            "x ossl", "x sum", "RSS KiB"))
        warm_rows = []
        for name, _ in samples:
            files = files_of(os.path.join(worlds, name))
            size = sum(os.path.getsize(p) for p in files)
            mb = size / 1e6
            quiet(["cat"] + files)  # into the page cache: every tool reads from memory
            ours = best_of(3, lambda: quiet([prog, "cold", worlds, name]))
            ossl = best_of(3, lambda: quiet(["openssl", "dgst", "-sha256"] + files))
            ssum = best_of(3, lambda: quiet(["sha256sum"] + files))
            rss = peak_rss_kib([prog, "cold", worlds, name])
            print("%-8s %9.1f | %9.3f (%9.1f) %9.3f (%9.1f) %9.3f (%9.1f) | %5.2f %5.2f | %9s" % (
                name, size / MiB, ours, mb / ours, ossl, mb / ossl, ssum, mb / ssum,
                ossl / ours, ssum / ours, "-" if rss is None else rss))

            out = subprocess.run([prog, "warm", worlds, name], check=True,
                                 capture_output=True, text=True).stdout.split()
            reinspect, opened = float(out[0]), int(out[1])
            find = best_of(5, lambda: quiet(["find", os.path.join(worlds, name), "-type", "f",
                                             "-printf", "%p %s %T@ %i\n"]))
            warm_rows.append((name, len(files), reinspect, find, opened,
                              strace_opens(prog, worlds, name)))
        print()
        print("%-8s %7s | %14s %14s | %6s | %14s %14s" % (
            "mundo", "archivos", "re-inspect s", "find s", "ratio", "abiertos (ctr)",
            "abiertos (strace)"))
        for name, n, ri, fd, opened, traced in warm_rows:
            print("%-8s %7d | %14.6f %14.6f | %6.2f | %14d %14s" % (
                name, n, ri, fd, ri / fd, opened, "-" if traced is None else traced))
        print("\nObjetivos: huella >= 0.9x openssl; re-inspect <= 2x find y ningún archivo abierto."
              "\n(re-inspect: tiempo dentro del proceso; find: proceso completo.)")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()

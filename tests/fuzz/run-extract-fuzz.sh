#!/usr/bin/env bash
# Builds the _extract fuzzer with clang (libFuzzer, ASan, UBSan) in its own build folder and
# runs it, seeded with the committed corpus. New inputs go to a scratch folder; to grow the
# committed corpus, merge the useful ones:  extract_fuzz -merge=1 corpus/extract <scratch>
# Usage: run-extract-fuzz.sh [seconds=300] [build-folder=build-fuzz] [extra libFuzzer flags...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-300}
build=${2:-$root/build-fuzz}
shift $(( $# < 2 ? $# : 2 ))

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRM_SANITIZE=ON -DBRM_FUZZ=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" --target extract_fuzz -j6

scratch="$build/extract_corpus"
mkdir -p "$scratch"
"$build/tests/fuzz/extract_fuzz" -max_total_time="$secs" -max_len=8192 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/" "$@" \
  "$scratch" "$here/corpus/extract"

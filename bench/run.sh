#!/usr/bin/env bash
# Builds and runs the push engine's benchmarks; prints each ratio against the
# standard tool measured in the same run. Extra arguments go to Google
# Benchmark (for instance --benchmark_filter=Index).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$top/build/bench-release}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_devfile -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null
exec "$build/bench/bench_devfile" "$@"

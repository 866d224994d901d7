#!/usr/bin/env bash
# Builds and runs the push engine's benchmarks; prints each ratio against the
# standard tool measured in the same run. The Docker push and watch
# benchmarks need the engine and the local registry of
# scripts/services/docker.sh (ZEVO_TEST_REGISTRY). Extra arguments go to Google
# Benchmark (for instance --benchmark_filter=Index).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$top/build/bench-release}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_devfile bench_index_memory bench_docker_push bench_watch bench_yaml bench_startup zevo -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null
"$build/bench/bench_devfile" "$@"
# Indexing from scratch in a child process: its peak memory and time.
"$build/bench/bench_index_memory"
# Start-up of zevo, zevo --help and zevo config view against /bin/true.
"$build/bench/bench_startup" "$build/cmd/zevo/zevo"
# The YAML readers, and a command with a large kubeconfig against a small one.
ZEVO_BIN="$build/cmd/zevo/zevo" "$build/bench/bench_yaml" "$@"
# The push to the local Docker engine, then the watch loop's latency there;
# each says so when the engine or the registry is missing.
"$build/bench/bench_docker_push" "$@"
exec "$build/bench/bench_watch" "$@"

#!/bin/sh
# Builds the benchmarks and runs every one of them (not part of the tests).
# Arguments go to each benchmark program (e.g. --benchmark_filter=BatchDrop).
# KB_BUILD_DIR chooses the build directory, KB_JOBS the parallel build jobs;
# the real meshes are read from KB_SHARED_DATA_DIR/stl (default ../shared/data
# beside the clone).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KB_BUILD_DIR:-$root/build}
jobs=${KB_JOBS:-$(nproc)}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
status=0
for b in "$build"/bin/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@" || status=1
done
exit $status

#!/usr/bin/env bash
# Configures, builds and runs every test. Usage: scripts/test.sh [ctest args...]
#   KB_BUILD_DIR   build directory (default: build)
#   KB_SANITIZE    address or thread for a sanitizer build
#   KB_JOBS        parallel build and test jobs (default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${KB_BUILD_DIR:-$root/build}"
jobs="${KB_JOBS:-$(nproc 2>/dev/null || echo 4)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_SANITIZE="${KB_SANITIZE:-}" -DKB_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
if [ "${KB_SANITIZE:-}" = "thread" ]; then
  # Archer makes the OpenMP runtime's synchronisation visible to TSan.
  archer="$(ls /usr/lib/llvm-*/lib/libarcher.so 2>/dev/null | tail -n 1)"
  export OMP_TOOL_LIBRARIES="$archer"
  export TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1 ${TSAN_OPTIONS:-}"
fi
# Tests run side by side, each with thread teams of up to 16: spinning idle
# threads would take the cores the other tests need.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-PASSIVE}"
ctest --output-on-failure -j "$jobs" "$@"

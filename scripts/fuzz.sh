#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one
# briefly from its seed corpus. Without clang's libFuzzer it says so and ends
# with 0: the unit tests' seeded mutations of the same targets stand for it.
#   KB_BUILD_DIR     build directory (default: build-fuzz)
#   KB_FUZZ_SECONDS  run time of each target (default: 30)
#   KB_JOBS          parallel build jobs (default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KB_FUZZ=1 "$root/scripts/setup.sh"
build="${KB_BUILD_DIR:-$root/build-fuzz}"
jobs="${KB_JOBS:-$(nproc 2>/dev/null || echo 4)}"
seconds="${KB_FUZZ_SECONDS:-30}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$work/probe.cpp"
if ! command -v clang++ >/dev/null 2>&1 ||
   ! clang++ -fsanitize=fuzzer,address -o "$work/probe" "$work/probe.cpp" >/dev/null 2>&1; then
  echo "fuzz: no clang++ with libFuzzer; the unit tests' seeded mutations stand for the fuzz run"
  exit 0
fi

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKB_SANITIZE=address -DKB_FUZZ=ON -DKB_BUILD_TESTS=OFF -DKB_BUILD_BENCH=OFF >/dev/null
# target: seed folder
targets=("kb_macro_file_fuzz:tests/data/macros")
for entry in "${targets[@]}"; do
  target="${entry%%:*}"
  seeds="$root/${entry#*:}"
  cmake --build "$build" -j "$jobs" --target "$target"
  # libFuzzer adds what it finds to the first corpus folder: a scratch copy
  # keeps the repository's seeds as they are.
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus"/
  echo "fuzz: $target for ${seconds}s"
  # An input that breaks the target is written beside the build as crash-*.
  "$build/bin/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/" -print_final_stats=1 "$corpus"
done

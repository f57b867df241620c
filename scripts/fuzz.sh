#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ (clang, ASan + UBSan) and runs
# each for SECONDS seconds. Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS          run time of each target (default: KB_FUZZ_SECONDS, else 30)
#   TARGET           a target of tests/fuzz/ (stl, kbx_record, ...); default: all
#   KB_BUILD_DIR     build directory (default: build-fuzz)
#   KB_JOBS          parallel build jobs (default: the number of cores)
#   KB_FUZZ_JOBS     targets run at the same time (default: 1)
#   KB_FUZZ_TIMEOUT  seconds one input may take before it counts as a hang (default: 10)
#   KB_FUZZ_RSS_MB   memory one target may use, and the largest single allocation (default: 2048)
#   TMPDIR           where each target makes its private directory for the input files
#                    (default: /dev/shm, memory-backed, else /tmp)
# A reader's own output on standard output is discarded (-close_fd_mask=1).
# Each target starts from its seed corpus tests/fuzz/corpus/<target>/ and keeps
# what it finds in <build>/fuzz/corpus/<target>/ for the next run. A crash, a
# hang, a leak or a sanitizer report fails the run (exit 1); the input is kept
# as <build>/fuzz/artifacts/<target>/crash-... (or timeout-, leak-, oom-), and
# the log as <build>/fuzz/logs/<target>.log. Reproduce with
#   <build>/bin/fuzz_<target> <artifact>
# and keep the input as a regression seed in tests/fuzz/corpus/<target>/.
# Without clang's libFuzzer (after setup.sh tried to install it) the run says
# so and ends with 0: the unit tests replay every corpus in the other builds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${KB_FUZZ_SECONDS:-30}"
if [ $# -ge 1 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi
KB_FUZZ=1 "$root/scripts/setup.sh"
build="${KB_BUILD_DIR:-$root/build-fuzz}"
jobs="${KB_JOBS:-$(nproc 2>/dev/null || echo 4)}"
parallel="${KB_FUZZ_JOBS:-1}"
timeout="${KB_FUZZ_TIMEOUT:-10}"
rss="${KB_FUZZ_RSS_MB:-2048}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/tests/fuzz/*_fuzz.cpp; do
    name="$(basename "$f" _fuzz.cpp)"
    targets+=("$name")
  done
fi
for t in "${targets[@]}"; do
  if [ ! -f "$root/tests/fuzz/${t}_fuzz.cpp" ]; then
    echo "fuzz: no target $t (tests/fuzz/${t}_fuzz.cpp)" >&2
    exit 2
  fi
done

probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/probe.cpp"
if ! command -v clang++ >/dev/null 2>&1 ||
   ! clang++ -fsanitize=fuzzer,address -o "$probe/probe" "$probe/probe.cpp" >/dev/null 2>&1; then
  echo "fuzz: no clang++ with libFuzzer; skipped (the unit tests replay every corpus)"
  exit 0
fi

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target kb_fuzz

# One target: its own working directory (the kbx reader writes its side file
# there), its corpus, its artifacts and its log. Prints the summary line.
run_one() {
  local t="$1"
  local work="$build/fuzz/run/$t" corpus="$build/fuzz/corpus/$t" artifacts="$build/fuzz/artifacts/$t"
  local log="$build/fuzz/logs/$t.log" seeds="$root/tests/fuzz/corpus/$t"
  mkdir -p "$work" "$corpus" "$artifacts" "$(dirname "$log")"
  local dict=()
  [ -f "$root/tests/fuzz/dict/$t.dict" ] && dict=(-dict="$root/tests/fuzz/dict/$t.dict")
  local rc=0
  rm -f "$build/fuzz/status/$t"
  (cd "$work" && ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}" \
    "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss" \
      -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$artifacts/" "${dict[@]}" "$corpus" "$seeds") >"$log" 2>&1 || rc=$?
  local runs execs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  execs="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  if [ "$rc" -eq 0 ]; then
    printf 'fuzz: %-14s ok      %12s runs %8s exec/s\n' "$t" "${runs:-?}" "${execs:-?}"
  else
    printf 'fuzz: %-14s FAILED  (exit %d) see %s\n' "$t" "$rc" "$log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|ALARM|artifact_prefix|Test unit written)' "$log" | head -n 8 | sed 's/^/      /'
  fi
  echo "$rc" >"$build/fuzz/status/$t"
}

mkdir -p "$build/fuzz/status"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n || true
  done
  run_one "$t" &
done
wait
failed=0
for t in "${targets[@]}"; do
  [ "$(cat "$build/fuzz/status/$t" 2>/dev/null)" = "0" ] || failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target failed" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets clean for ${seconds} s each"

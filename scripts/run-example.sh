#!/usr/bin/env bash
# Builds the module and the host driver, then runs the cycle on the sample jobs
# of examples/: one in parameter mode, one in CFG mode, then the flank job
# JOB.CFG (kbhost -POF -SJOB.CFG). Every record the module sends is printed as
# one line; the POF files and the flank job's dumps land in out/example/.
#   KB_BUILD_DIR   build directory (default: build)
#   KB_JOBS        parallel build jobs (default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${KB_BUILD_DIR:-$root/build}"
jobs="${KB_JOBS:-$(nproc 2>/dev/null || echo 4)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target kbhost

work="$root/out/example"
rm -rf "$work"
mkdir -p "$work"
cp "$root"/examples/* "$work"/
mkdir -p "$work/tmp"   # JOB.CFG's *TMP_DIR
cd "$work"
status=0
for job in flank.pcf flank.CFG; do
  echo "== kbhost -S$job"
  "$build/bin/kbhost" "-S$job" || status=$?
done
echo "== kbhost -POF -SJOB.CFG"
"$build/bin/kbhost" -POF -SJOB.CFG || status=$?
exit $status

#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian/Ubuntu). Idempotent
# and quiet when everything is there.
set -euo pipefail

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
command -v nm >/dev/null 2>&1 || need+=(binutils)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# libgomp comes with g++; the locale test uses a German locale when one exists.
# The ThreadSanitizer build runs on LLVM's OpenMP runtime with its Archer tool.
if [ "${KB_SANITIZE:-}" = "thread" ] && ! ls /usr/lib/llvm-*/lib/libarcher.so >/dev/null 2>&1; then
  need+=(libomp-dev)
fi

# A German locale (decimal comma) lets the tests check that numbers are read
# and written the same whatever locale the host process set.
if [ "$(id -u)" -eq 0 ] && command -v localedef >/dev/null 2>&1 && [ -d /usr/share/i18n/locales ] \
   && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || true
fi

# Optional: the collision benchmark compares with the Flexible Collision
# Library when it is installed; the build and the tests never need it.
optional=()
[ -f /usr/include/fcl/fcl.h ] || optional+=(libfcl-dev)
# Optional: the fuzz run (scripts/fuzz.sh, KB_FUZZ=1) builds with clang, its
# libFuzzer and LLVM's OpenMP runtime; without them it is skipped.
if [ "${KB_FUZZ:-}" = "1" ]; then
  command -v clang++ >/dev/null 2>&1 || optional+=(clang)
  # Newer releases ship libFuzzer's runtime in a package of its own.
  if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1 \
     && apt-cache show libclang-rt-dev >/dev/null 2>&1; then
    optional+=(libclang-rt-dev)
  fi
  ls /usr/lib/llvm-*/lib/libomp.so >/dev/null 2>&1 || optional+=(libomp-dev)
fi

if [ ${#need[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
    if [ ${#need[@]} -eq 0 ]; then
      exit 0  # only optional packages missing: build without them
    fi
    echo "setup: need root (or sudo) to install: ${need[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${need[@]}"
fi
if [ ${#optional[@]} -gt 0 ]; then
  echo "setup: installing ${optional[*]} (optional)"
  [ ${#need[@]} -gt 0 ] || $sudo apt-get update -qq || true
  $sudo apt-get install -y -qq "${optional[@]}" ||
    echo "setup: could not install ${optional[*]}; the collision benchmark runs without the FCL comparison, the fuzz run is skipped without clang" >&2
fi

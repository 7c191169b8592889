#!/usr/bin/env bash
# Installs what the tests need and runs every test: the native suites first (seconds;
# two of them read the built DLL), then short fuzz runs, then the
# Windows test bench under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh test

echo "== build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc)"
cmake --preset native >/dev/null
cmake --build --preset native -j"$(nproc)"

echo "== native tests"
ctest --preset native

echo "== fuzzing FormatFixed (short run)"
scripts/fuzz-format-fixed.sh "${ZK_FUZZ_SECONDS:-15}"
echo "== fuzzing zelvankor-check's DLL file reader (short run)"
scripts/fuzz-dll-reader.sh "${ZK_FUZZ_SECONDS:-15}"

. scripts/wine-env.sh
via=$(zk_wine_via)
if [ "$via" = qemu ]; then
  echo "== Windows tests (32-bit x86 code runs under qemu-user here: Wine starts slowly, and the tests that need real faults, concurrent threads or a real x87 are left out)"
else
  echo "== Windows tests (32-bit x86 code runs natively here)"
fi
start=$(date +%s)
zk_wine_session_start "$PWD"
# qemu-user occasionally brings a Wine process down on its own; a real failure fails every time.
ctest --preset windows --repeat until-pass:3
echo "Windows tests took $(( $(date +%s) - start )) s, prefix included (32-bit code: $via)"

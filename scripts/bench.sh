#!/usr/bin/env bash
# Measures the exports as they ship: i686 code in a 32-bit process (zk_exports_bench under
# Wine, the peers and the empty-call floors in the same process), then the portable
# primitives built for x86-64 (Google Benchmark, Release, build/bench). Prints which way
# 32-bit code ran: natively, or emulated by qemu-user, whose figures say nothing about
# hardware.
#   scripts/bench.sh [extra Google Benchmark flags]    e.g. --benchmark_filter=price
# BENCH_REPETITIONS (default 9) for both; ZK_BENCH_MS (time per repetition of each i686
# case, default 30) and BENCH_MIN_TIME (seconds per x86-64 repetition, default 0.1).
# ZK_BENCH_I686=0 leaves out the i686 part.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, $(uname -m) $(uname -r)"

# ---- i686 code in a 32-bit process -----------------------------------------------------
echo
echo "== i686 exports in a 32-bit process (zk_exports_bench)"
# shellcheck source=wine-env.sh
. "$root/scripts/wine-env.sh"
if [ "${ZK_BENCH_I686:-1}" = 0 ]; then
  echo "left out (ZK_BENCH_I686=0)"
elif ! command -v wine >/dev/null || ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
  echo "not measured: Wine or the MinGW-w64 i686 compiler is missing (scripts/install-deps.sh test)"
else
  export ZK_WINE_VIA
  ZK_WINE_VIA=$(zk_wine_via)
  if [ "$ZK_WINE_VIA" = qemu ]; then
    echo "This machine does not run 32-bit x86 code natively: Wine runs under qemu-user emulation."
    echo "The i686 figures below are EMULATED, not hardware figures; measure on a machine that runs"
    echo "32-bit code natively (or on Windows) for the library's real performance."
  else
    echo "32-bit x86 code runs natively here (Wine on a kernel with 32-bit support)."
  fi
  cd "$root"
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target zk_exports_bench zk_boot_keeper -j2 >/dev/null
  zk_wine_session_start "$root"
  ZK_BENCH_REPETITIONS=${BENCH_REPETITIONS:-9} ZK_WINE_TIMEOUT=${ZK_WINE_TIMEOUT:-900} \
    scripts/wine-run.sh build/windows/bin/zk_exports_bench.exe 2> >(grep -v 'GoogleTest filter' >&2)
  zk_wine_session_stop
fi

# ---- the portable primitives built for x86-64 ------------------------------------------
echo
echo "== Portable primitives built for x86-64, run natively (Google Benchmark; not the shipped i686 code)"
build=$root/build/bench
cmake -S "$root" -B "$build" -DZK_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zk_bench -j2 >/dev/null

"$build/bench/zk_bench" \
  --benchmark_repetitions="${BENCH_REPETITIONS:-9}" \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.1}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$build/results.json" --benchmark_out_format=json \
  "$@" >"$build/console.txt"
python3 "$root/bench/report.py" "$build/results.json"
dll=$root/build/windows/bin/zelvankor.dll
if [ -f "$dll" ]; then
  echo "zelvankor.dll: $(stat -c %s "$dll") bytes ($dll)"
else
  echo "zelvankor.dll: not built (scripts/build.sh) - no size to report"
fi

#!/usr/bin/env bash
# Builds the fuzz target of zelvankor-check's DLL file reader (clang, libFuzzer, ASan and
# UBSan) into build/fuzz-dll-reader and runs it on copies of the built DLL for the given
# number of seconds.
#   scripts/fuzz-dll-reader.sh [seconds]   default 15; exits non-zero on the first crash,
#                                          or on a file accepted that the loader would
#                                          read outside of
# Needs build/windows/bin/zelvankor.dll (cmake --build --preset windows), clang and
# libclang-rt-14-dev (scripts/install-deps.sh build installs them).
set -euo pipefail
seconds=${1:-15}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz-dll-reader
export ZK_FUZZ_DLL=${ZK_FUZZ_DLL:-$root/build/windows/bin/zelvankor.dll}
if [ ! -f "$ZK_FUZZ_DLL" ]; then
  echo "fuzz-dll-reader.sh: $ZK_FUZZ_DLL not found: build the Windows side first" >&2
  exit 2
fi

source=$root/check/image/fuzz
# A build tree configured from the target's earlier folder is configured afresh (the corpus stays).
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$source" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$source" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2

# The seed is the DLL's own regions, written by the target; the corpus keeps what it adds.
corpus=$build/corpus
mkdir -p "$corpus"
ZK_FUZZ_SEED_DIR=$corpus "$build/zk_dll_reader_fuzz" -runs=0 "$corpus" >/dev/null 2>&1

cd "$build"
exec ./zk_dll_reader_fuzz -max_total_time="$seconds" -max_len=65536 -use_value_profile=1 \
  -print_final_stats=1 -artifact_prefix="$build/" "$corpus"

#!/usr/bin/env bash
# Builds what a user receives, zelvankor.dll and zelvankor-check.exe, from a fresh clone
# and prints their paths. Installs the cross compiler and build tools first if they are
# missing. scripts/package.sh packs them for hand-over.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh build
cmake --preset windows >/dev/null
cmake --build --preset windows --target zelvankor zelvankor-check -j"$(nproc)" >/dev/null
echo "$PWD/build/windows/bin/zelvankor.dll"
echo "$PWD/build/windows/bin/zelvankor-check.exe"

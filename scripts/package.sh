#!/usr/bin/env bash
# Builds what a user receives and packs it with CPack: zelvankor.dll, zelvankor-check.exe,
# the user's guide (docs/GUIDE.txt) and SHA256SUMS, in zelvankor-<version>-win32.zip,
# whose path is the last line printed, and the programs' debugging information in
# zelvankor-<version>-win32-symbols.zip beside it (the line before). No tests are built
# and Wine is not needed.
# Two clones of one commit give the same zip bytes: its files carry the commit's time
# (or SOURCE_DATE_EPOCH when set), in UTC, since zip keeps wall-clock times.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh build
cmake --preset windows >/dev/null
cmake --build --preset windows --target zelvankor zelvankor-check -j"$(nproc)" >/dev/null

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    { echo "package.sh: not a git checkout: set SOURCE_DATE_EPOCH to the release's time" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH TZ=UTC

rm -rf build/windows/package
(cd build/windows && cpack >/dev/null)
zip=(build/windows/package/zelvankor-*-win32.zip)
symbols=(build/windows/package/zelvankor-*-win32-symbols.zip)
[ ${#zip[@]} = 1 ] && [ -f "${zip[0]}" ] || { echo "package.sh: CPack made no zip" >&2; exit 1; }
[ ${#symbols[@]} = 1 ] && [ -f "${symbols[0]}" ] || { echo "package.sh: CPack made no symbols zip" >&2; exit 1; }
echo "$PWD/${symbols[0]}"
echo "$PWD/${zip[0]}"

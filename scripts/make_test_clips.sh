#!/usr/bin/env bash
# Makes the video test clips from ../shared/faces (a 720p pan with sound and its per-frame face
# boxes, the same with a 90° rotation flag, a 4K pan) into a folder, build/clips by default.
# The test suite makes its own small clips; these are for benchmarks and looking at.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="${1:-build/clips}"
SECONDS_LONG="${2:-10}"
if [ ! -d build ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build --target make_test_clips gizlova-video -j2
mkdir -p "$OUT"
build/bin/make_test_clips "$OUT" "$SECONDS_LONG"

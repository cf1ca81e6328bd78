#!/usr/bin/env bash
# Installs what is missing, builds Gizlova and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGIZLOVA_BUILD_TESTS=OFF -DGIZLOVA_BUILD_BENCH=OFF >/dev/null
cmake --build build --target gizlova -j"$(nproc)"
exec ./build/bin/gizlova "$@"

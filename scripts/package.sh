#!/usr/bin/env bash
# Installs what is missing, builds Gizlova's programs in build-package/ and makes the Debian
# package gizlova_<version>_<architecture>.deb in the project folder.
# Install it with: sudo apt install ./gizlova_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DGIZLOVA_BUILD_TESTS=OFF -DGIZLOVA_BUILD_BENCH=OFF >/dev/null
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB >/dev/null)
mv -f build-package/gizlova_*.deb .
ls gizlova_*.deb

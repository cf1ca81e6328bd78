#!/bin/bash
# The Gaussian style under the privacy floor against Pillow doing the same (crop, GaussianBlur of
# a seventh of the region's width, paste through an ellipse's mask blurred by 10), on square
# regions of 500 and 2000 px of noise, interleaved round by round so that the machine's load
# falls on both alike. Pillow runs on one thread; Gizlova on what OpenCV is given (run the
# script under `taskset -c 0,1` for two cores).
#
# usage: bench/gaussian_vs_pillow.sh [BUILD_DIR] [ROUNDS]   (defaults: build, 3)
# Needs /usr/bin/python3 with python3-pil (Debian).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
rounds=${2:-3}
bench=$build/bench/imaging_styles_bench
[ -x "$bench" ] || { echo "missing: $bench" >&2; exit 2; }

pillow() {
    /usr/bin/python3 - <<'PY'
import random, time
from PIL import Image, ImageDraw, ImageFilter
for side in (500, 2000):
    img = Image.frombytes("RGB", (side, side), random.Random(1).randbytes(side * side * 3))
    times = []
    for _ in range(9):
        t = time.perf_counter()
        reg = img.crop((0, 0, side, side)).filter(ImageFilter.GaussianBlur(side / 7))
        mk = Image.new("L", (side, side), 0)
        ImageDraw.Draw(mk).ellipse((0, 0, side, side), fill=255)
        img.paste(reg, (0, 0), mk.filter(ImageFilter.GaussianBlur(10)))
        times.append(time.perf_counter() - t)
    print(side, sorted(times)[len(times) // 2] * 1e3)
PY
}

gizlova() {
    "$bench" --benchmark_filter='BM_GaussianFloor' --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
        2>/dev/null | awk '/_median/ { split($1, p, "/"); print p[2], $2 }'
}

out=$(mktemp)
echo "load before: $(uptime)"
for ((r = 1; r <= rounds; ++r)); do
    pillow | sed 's/^/pillow /' | tee -a "$out"
    gizlova | sed 's/^/gizlova /' | tee -a "$out"
done
echo "load after: $(uptime)"
median() { awk -v p="$1" -v s="$2" '$1 == p && $2 == s { print $3 }' "$out" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for side in 500 2000; do
    p=$(median pillow "$side") g=$(median gizlova "$side")
    awk -v s="$side" -v p="$p" -v g="$g" 'BEGIN { printf "%d px: Pillow %.2f ms, Gizlova %.2f ms (medians of the rounds): %.2fx\n", s, p, g, p / g }'
done
rm -f "$out"

#!/bin/bash
# gizlova-batch against the Python peer (../shared/peer/pil_batch.py: Pillow and the same Haar
# cascades), both timed as whole processes on the same 20 photos of 4000 x 3000, interleaved in
# one run so that the machine's load falls on both alike.
#
# usage: bench/batch_vs_peer.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  the build folder with bin/gizlova-batch (default: build)
#   ROUNDS     how many times each program runs (default: 2)
# GIZLOVA_BENCH_NICE=N runs every program at that niceness (e.g. -5 as root, so that other work
# on the machine disturbs them less; both programs alike).
# Needs /usr/bin/python3 with python3-pil and python3-opencv (Debian) and ../shared (the peer
# and the face photos). The photos are made once, into $GIZLOVA_BENCH_DIR (/tmp/gizlova-batch-bench).
# Prints per run: wall seconds, photos/s, CPU seconds per photo and peak RSS (/usr/bin/time -v),
# then each program's median photos/s and its ratio to the peer's; and the load (uptime) before
# and after, since other work on the machine changes every figure.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
rounds=${2:-2}
shared=${GIZLOVA_SHARED_DIR:-$repo/../shared}
work=${GIZLOVA_BENCH_DIR:-/tmp/gizlova-batch-bench}
batch=$build/bin/gizlova-batch
python=/usr/bin/python3

for need in "$batch" "$shared/peer/pil_batch.py" "$shared/peer/make_batch_photos.py" /usr/bin/time "$python"; do
    [ -e "$need" ] || { echo "missing: $need" >&2; exit 2; }
done

photos=$work/photos
mkdir -p "$work"
if [ ! -f "$photos/foto_19.jpg" ]; then
    echo "making the 20 photos in $photos ..."
    "$python" "$shared/peer/make_batch_photos.py" "$shared/faces" "$photos"
fi
count=$(ls "$photos"/*.jpg | wc -l)

declare -A command=(
    [peer]="$python $shared/peer/pil_batch.py @OUT@ gaussian 3 15 $photos/*.jpg"
    [gizlova-j1]="$batch -q --jobs 1 -o @OUT@ $photos"
    [gizlova-j2]="$batch -q --jobs 2 -o @OUT@ $photos"
    [gizlova-haar-j1]="$batch -q --jobs 1 --method opencv_haar -o @OUT@ $photos"
)
# GIZLOVA_BENCH_PROGRAMS chooses among them (default: the peer and gizlova-batch with 1 and 2 jobs).
read -r -a order <<< "${GIZLOVA_BENCH_PROGRAMS:-peer gizlova-j1 gizlova-j2}"
results=$work/results.txt
: > "$results"

echo "load before: $(uptime)"
echo "niceness: ${GIZLOVA_BENCH_NICE:-0}"
printf '%-16s %5s %8s %9s %13s %9s\n' program round wall_s photos/s cpu_s/photo peak_MiB
for ((r = 1; r <= rounds; ++r)); do
    # A different program starts each round, so none always runs first.
    for ((k = 0; k < ${#order[@]}; ++k)); do
        name=${order[$(((k + r - 1) % ${#order[@]}))]}
        out=$work/out-$name
        rm -rf "$out" && mkdir -p "$out"
        cmd=${command[$name]//@OUT@/$out}
        /usr/bin/time -v -o "$work/time.txt" nice -n "${GIZLOVA_BENCH_NICE:-0}" $cmd > /dev/null 2> "$work/stderr.txt" || {
            status=$?
            # gizlova-batch ends with 1 when a photo failed; anything else is a broken run.
            [ $status -eq 1 ] && [ "$name" != peer ] || { cat "$work/stderr.txt" >&2; exit 1; }
        }
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s}' "$work/time.txt")
        cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/time.txt")
        rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
        written=$(ls "$out" | wc -l)
        [ "$written" -eq "$count" ] || { echo "$name wrote $written of $count photos" >&2; exit 1; }
        echo "$name $r $wall $cpu $rss" >> "$results"
        awk -v n="$name" -v r="$r" -v w="$wall" -v c="$cpu" -v m="$rss" -v k="$count" \
            'BEGIN {printf "%-16s %5d %8.2f %9.3f %13.3f %9.0f\n", n, r, w, k / w, c / k, m / 1024}'
    done
done
echo "load after:  $(uptime)"

echo
echo "median photos/s and ratio to the peer's median:"
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
peer=$(awk -v k="$count" '$1 == "peer" {print k / $3}' "$results" | median)
for name in "${order[@]}"; do
    rate=$(awk -v n="$name" -v k="$count" '$1 == n {print k / $3}' "$results" | median)
    peak=$(awk -v n="$name" '$1 == n {print $5 / 1024}' "$results" | sort -n | tail -1)
    awk -v n="$name" -v r="$rate" -v p="$peer" -v m="$peak" \
        'BEGIN {printf "%-16s %6.3f photos/s  %5.2fx the peer  peak %4.0f MiB\n", n, r, r / p, m}'
done

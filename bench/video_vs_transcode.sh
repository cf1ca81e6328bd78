#!/bin/bash
# gizlova-video with its default settings against a plain transcode of the same clip with the
# same encoder settings (Debian's ffmpeg: -c:v libx264 -crf 20 -c:a copy), both timed as whole
# processes, interleaved in one run so that the machine's load falls on both alike.
#
# usage: bench/video_vs_transcode.sh [BUILD_DIR] [ROUNDS] [CLIP...]
#   BUILD_DIR  the build folder with bin/gizlova-video (default: build)
#   ROUNDS     how many times each program runs per clip (default: 2)
#   CLIP       videos to time (default: BUILD_DIR/clips/pan_720p.mp4 and pan_4k.mp4, made by
#              scripts/make_test_clips.sh, and opencv-doc's vtest.avi and Megamind.avi)
# Needs ffmpeg and /usr/bin/time (and opencv-doc for the real footage); the ffmpeg program is
# used here only, never by gizlova-video.
# Prints per run: wall seconds, frames/s, CPU seconds and peak RSS, then per clip the median
# frames/s of each and their ratio; and the load (uptime) before and after.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
rounds=${2:-2}
shift $(( $# > 2 ? 2 : $# )) || true
video=$build/bin/gizlova-video
for need in "$video" /usr/bin/time "$(command -v ffmpeg || echo ffmpeg)" "$(command -v ffprobe || echo ffprobe)"; do
    [ -e "$need" ] || { echo "missing: $need" >&2; exit 2; }
done
clips=("$@")
if [ ${#clips[@]} -eq 0 ]; then
    [ -e "$build/clips/pan_720p.mp4" ] || "$repo/scripts/make_test_clips.sh" "$build/clips"
    clips=("$build/clips/pan_720p.mp4" "$build/clips/pan_4k.mp4")
    for f in vtest.avi Megamind.avi; do
        [ -e "/usr/share/doc/opencv-doc/examples/data/$f" ] && clips+=("/usr/share/doc/opencv-doc/examples/data/$f")
    done
fi
out=$(mktemp -d /tmp/gizlova-video-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT

# time_one NAME FRAMES COMMAND...: one line, and the frames/s appended to $out/NAME.fps
time_one() {
    local name=$1 frames=$2
    shift 2
    /usr/bin/time -f "%e %U %S %M" -o "$out/time" "$@" >/dev/null 2>"$out/err" || { cat "$out/err" >&2; exit 1; }
    read -r wall user sys rss <"$out/time"
    local fps
    fps=$(awk -v f="$frames" -v w="$wall" 'BEGIN { printf "%.1f", f / w }')
    printf "  %-10s %7.1f s  %6s frames/s  %7.1f s CPU  %5d MB peak\n" "$name" "$wall" "$fps" \
        "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$((rss / 1024))"
    echo "$fps" >>"$out/$name.fps"
}

median() { sort -n "$1" | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

echo "load before: $(uptime)"
for clip in "${clips[@]}"; do
    frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$clip")
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$clip")
    echo "$(basename "$clip"): $size, $frames frames"
    rm -f "$out"/*.fps
    for ((r = 1; r <= rounds; r++)); do
        time_one transcode "$frames" ffmpeg -nostdin -v error -y -i "$clip" -c:v libx264 -crf 20 -c:a copy "$out/t.mp4"
        time_one gizlova "$frames" "$video" --quiet "$clip" -o "$out/g.mp4"
    done
    t=$(median "$out/transcode.fps")
    g=$(median "$out/gizlova.fps")
    echo "  median: transcode $t frames/s, gizlova-video $g frames/s, ratio $(awk -v g="$g" -v t="$t" 'BEGIN { printf "%.2f", g / t }')"
done
echo "load after: $(uptime)"

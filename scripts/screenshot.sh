#!/usr/bin/env bash
# Takes a screenshot of the ready window under a virtual X display (Debian: xvfb, imagemagick).
# Usage: scripts/screenshot.sh OUTPUT.png [APPEARANCE_MODE] [SCALE]   (e.g. Light 120%)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "$1")"
mode="${2:-Dark}"
scale="${3:-100%}"
binary="${GIZLOVA_BINARY:-$root/build/bin/gizlova}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '{"appearance_mode": "%s", "color_theme": "blue", "ui_scaling": "%s"}' "$mode" "$scale" >"$work/settings.json"
# Without a window manager nothing maximises the window, so the screen is made the window's size.
percent="${scale//%/}"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 "$((1200 * percent / 100))x$((800 * percent / 100))x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
(cd "$work" && DISPLAY="$display" QT_QPA_PLATFORM=xcb "$binary" >/dev/null 2>&1) &
app_pid=$!
sleep "${GIZLOVA_SCREENSHOT_WAIT:-6}"
DISPLAY="$display" import -window root "$out"
kill "$app_pid" 2>/dev/null || true
kill "$xvfb_pid" 2>/dev/null || true
wait 2>/dev/null || true

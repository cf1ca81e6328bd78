#!/usr/bin/env bash
# Takes screenshots of the window under a virtual X display (Debian: xvfb, imagemagick, xdotool).
# Usage: scripts/screenshot.sh OUTPUT.png [APPEARANCE_MODE] [SCALE] [PHOTO]   (e.g. Light 120%)
# Without PHOTO: the ready, empty window. With PHOTO: the program opens it, detects its faces
# (Space) and OUTPUT shows them marked; then it pixelates them at the strongest level (B) and OUTPUT's name with
# "-result" before ".png" shows the result.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "$1")"
mode="${2:-Dark}"
scale="${3:-100%}"
photo="${4:+$(realpath "$4")}"
binary="${GIZLOVA_BINARY:-$root/build/bin/gizlova}"
wait_s="${GIZLOVA_SCREENSHOT_WAIT:-6}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '{"appearance_mode": "%s", "color_theme": "blue", "ui_scaling": "%s"}' "$mode" "$scale" >"$work/settings.json"
# Without a window manager nothing maximises the window, so the screen is made the window's size.
percent="${scale//%/}"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 "$((1200 * percent / 100))x$((800 * percent / 100))x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
export DISPLAY="$display"
(cd "$work" && QT_QPA_PLATFORM=xcb "$binary" ${photo:+"$photo"} >/dev/null 2>&1) &
app_pid=$!
sleep "$wait_s"
if [ -n "$photo" ]; then
    # No window manager gives the window the keyboard: hand it over, then press the keys.
    window="$(xdotool search --sync --onlyvisible --name Gizlova | head -n 1)"
    xdotool windowfocus --sync "$window"
    xdotool key --window "$window" space
    sleep "$wait_s"
    import -window root "$out"
    # The pixelation style and the strongest level (the radio button's and the slider's places
    # in the sidebar at this scale; End moves the slider to its end), then B.
    xdotool mousemove --window "$window" $((40 * percent / 100)) $((446 * percent / 100)) click 1
    xdotool mousemove --window "$window" $((37 * percent / 100)) $((627 * percent / 100)) click 1
    xdotool key --window "$window" End
    sleep 1
    xdotool key --window "$window" b
    sleep 2
    import -window root "${out%.png}-result.png"
else
    import -window root "$out"
fi
kill "$app_pid" 2>/dev/null || true
kill "$xvfb_pid" 2>/dev/null || true
wait 2>/dev/null || true

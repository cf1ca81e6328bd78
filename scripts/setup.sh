#!/usr/bin/env bash
# Installs the Debian packages Gizlova needs to build, run and test, when any is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev qt6-image-formats-plugins
  libopencv-dev opencv-data
  libgif-dev libimagequant-dev libjpeg-dev liblcms2-dev zlib1g-dev qt6-translations-l10n
  googletest libgtest-dev libbenchmark-dev
  fonts-noto-color-emoji fonts-dejavu-core
  dpkg-dev file help2man desktop-file-utils appstream bash-completion
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libx264-164
  ffmpeg opencv-doc  # the video benchmark only (a plain transcode to compare with, real footage)
  python3-pil python3-opencv  # the benchmarks against Pillow and the Python peer only
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

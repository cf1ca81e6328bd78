#!/usr/bin/env bash
# Builds the Debian package from a build tree into a temporary folder and checks it without
# installing it: its fields and files, the programs run from the unpacked tree, the desktop
# entry and the AppStream metainfo validated, the bash completion answering.
# package_test.sh BUILD_DIR SOURCE_DIR VERSION APP_ID CPACK SANITIZED
set -euo pipefail
build=$1 source=$2 version=$3 app_id=$4 cpack=$5 sanitized=$6

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; status=1; }
status=0

# The package is made from the plain build; sanitizer builds' programs are not what ships.
[ "$sanitized" = OFF ] || skip "sanitizer build"
for tool in dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli help2man; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (bash scripts/setup.sh)"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "FAILED: cpack" >&2
  exit 1
fi
debs=("$tmp"/gizlova_"$version"_*.deb)
[ -f "${debs[0]}" ] || { ls "$tmp"; echo "FAILED: no gizlova_${version}_*.deb" >&2; exit 1; }
deb=${debs[0]}
echo "built $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"

# Fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = gizlova ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
[ -n "$(field Description | sed -n 2p)" ] || fail "no long description"
depends=$(field Depends)
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
# Library packages by name without their ABI suffix (libopencv-core406 on Debian 12).
for dep in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libopencv-core libopencv-objdetect \
  libopencv-dnn libopencv-imgcodecs libgif libimagequant libjpeg opencv-data fonts-noto-color-emoji \
  qt6-translations-l10n qt6-qpa-plugins qt6-image-formats-plugins; do
  found=no
  while read -r name; do [[ $name == "$dep"* ]] && found=yes; done <<<"$names"
  [ "$found" = yes ] || fail "Depends lacks $dep: $depends"
done

# Files.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/files"
programs=(gizlova gizlova-batch gizlova-detect gizlova-video)
expected=(
  /usr/share/gizlova/blaze_face_short_range.tflite
  /usr/share/gizlova/haarcascade_frontalface_default.xml
  "/usr/share/applications/$app_id.desktop"
  "/usr/share/metainfo/$app_id.metainfo.xml"
  /usr/share/doc/gizlova/copyright
  /usr/share/doc/gizlova/changelog.gz
)
for size in 16 22 24 32 48 64 128; do expected+=("/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"); done
for p in "${programs[@]}"; do
  expected+=("/usr/bin/$p" "/usr/share/man/man1/$p.1.gz" "/usr/share/bash-completion/completions/$p")
done
for f in "${expected[@]}"; do grep -qx "$f" "$tmp/files" || fail "missing $f"; done
grep -v '^/usr/\|/$' "$tmp/files" | grep . && fail "files outside /usr"

# The programs, run from the unpacked tree (they find their data in ../share/gizlova).
root=$tmp/root
dpkg-deb -x "$deb" "$root"
for p in "${programs[@]}"; do
  out=$("$root/usr/bin/$p" --version 2>&1) || fail "$p --version exited with $?"
  [ "$out" = "Gizlova v$version" ] || fail "$p --version said: $out"
  file "$root/usr/bin/$p" | grep -q ', stripped' || fail "$p is not stripped"
done
photo=$source/tests/data/astronaut_256.jpg
faces=$("$root/usr/bin/gizlova-detect" "$photo" 2>"$tmp/detect.err") || { cat "$tmp/detect.err"; fail "gizlova-detect failed"; }
grep -Eq "^$photo,[0-9]+,[0-9]+,[0-9]+,[0-9]+$" <<<"$faces" || fail "gizlova-detect found no face: $faces"

# Desktop entry and metainfo.
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
grep -qx 'Exec=gizlova %f' "$root/usr/share/applications/$app_id.desktop" || fail "Exec line"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$tmp/as.log" 2>&1 ||
  { cat "$tmp/as.log"; fail "appstreamcli validate"; }

# Man pages: made from each program's --help.
for p in "${programs[@]}"; do
  page=$(gzip -dc "$root/usr/share/man/man1/$p.1.gz")
  grep -q '^\.TH "\?'"${p^^}" <<<"$page" || fail "$p.1 has no title"
  grep -q 'version' <<<"$page" || fail "$p.1 does not list --version"
done
gzip -dc "$root/usr/share/man/man1/gizlova.1.gz" | grep -q 'XDG_CONFIG_HOME' || fail "gizlova.1 does not say where settings live"

# Bash completion: options and --style/--method values from the program's own help.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  complete_words() {  # complete_words PROGRAM WORD... : what Tab offers for the last word
    bash -c 'source /usr/share/bash-completion/bash_completion
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _gizlova "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/$(basename "$1")" "$@"
  }
  batch=$root/usr/bin/gizlova-batch
  [ "$(complete_words "$batch" --style "" | sort | tr '\n' ' ')" = "black color emoji gaussian pixelate " ] ||
    fail "--style values: $(complete_words "$batch" --style "" | tr '\n' ' ')"
  complete_words "$batch" --method "" | grep -qx thorough || fail "--method values"
  complete_words "$root/usr/bin/gizlova-detect" --me | grep -qx -- --method || fail "gizlova-detect options"
  complete_words "$batch" --skip | grep -qx -- --skip-existing || fail "gizlova-batch options"
  # What follows an option comes from the name the help gives its value: a folder (KLASÖR), a
  # file (DOSYA, DOSYA.json) or a number to type (N).
  mkdir -p "$tmp/where/klasor" && touch "$tmp/where/rapor.json"
  offered() { (cd "$tmp/where" && complete_words "$@" | sed '/^$/d' | sort | tr '\n' ' '); }
  [ "$(offered "$batch" -o "")" = "klasor " ] || fail "gizlova-batch -o offers: $(offered "$batch" -o "")"
  [ "$(offered "$batch" --report "")" = "klasor rapor.json " ] || fail "--report offers: $(offered "$batch" --report "")"
  [ "$(offered "$root/usr/bin/gizlova-video" -o "")" = "klasor rapor.json " ] ||
    fail "gizlova-video -o offers: $(offered "$root/usr/bin/gizlova-video" -o "")"
  [ -z "$(offered "$batch" --jobs "")" ] || fail "--jobs offers: $(offered "$batch" --jobs "")"
else
  fail "bash-completion is not installed"
fi

exit "$status"

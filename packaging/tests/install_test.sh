#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and checks the installation as a user and the
# desktop's tools see it: the program runs from anywhere with its installed music, --module picks
# another module, a relocated installation still finds its music, and the menu entry, the
# AppStream metainfo, the icons and the manual page pass Debian's validators.
#   install_test.sh BUILD_DIR WORK_DIR APP_ID
set -euo pipefail
build=$1
work=$2
app_id=$3
prefix=/opt/tidewater-test

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in desktop-file-validate appstreamcli man groff; do
  command -v "$tool" >/dev/null || fail "$tool is missing (tools/setup installs it)"
done

rm -rf "$work"
mkdir -p "$work/elsewhere" "$work/music"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install.log"
root=$stage$prefix

# Everything in its place.
for f in bin/tidewater share/tidewater/zevivova.s3m "share/applications/$app_id.desktop" \
  "share/metainfo/$app_id.metainfo.xml" share/man/man6/tidewater.6.gz share/doc/tidewater/copyright; do
  [ -f "$root/$f" ] || fail "not installed: $f"
done
[ -x "$root/bin/tidewater" ] || fail "the installed program is not executable"

# Icons: several sizes in the hicolor theme, each a PNG of the size its folder names.
icons=0
for png in "$root"/share/icons/hicolor/*/apps/"$app_id.png"; do
  [ -f "$png" ] || fail "no icons installed"
  size=$(basename "$(dirname "$(dirname "$png")")")
  # The PNG header's width and height, big-endian at bytes 16 and 20.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "${w}x${h}" = "$size" ] || fail "icon $png is ${w}x${h}, not $size"
  icons=$((icons + 1))
done
[ "$icons" -ge 4 ] || fail "only $icons icon sizes installed"

# With sound: the trace shows the card's order -1 before the first row, then order 0.
check_sound_trace() {
  local trace=$1
  local first second
  first=$(awk -F, 'NR == 2 {print $2}' "$trace")
  second=$(awk -F, 'NR > 2 && $2 != -1 {print $2; exit}' "$trace")
  [ "$first" = "-1" ] || fail "$trace: the first tick's order is '$first', not -1 (no music?)"
  [ "$second" = "0" ] || fail "$trace: after -1 the order is '$second', not 0"
}

# From another directory, which holds no module: the installed one plays.
(cd "$work/elsewhere" && "$root/bin/tidewater" --headless --keys esc@8 --trace trace.csv) ||
  fail "the installed program ended with status $?"
check_sound_trace "$work/elsewhere/trace.csv"

# --module names a module elsewhere, and only it is tried.
cp "$root/share/tidewater/zevivova.s3m" "$work/music/another-name.s3m"
(cd "$work/elsewhere" && "$root/bin/tidewater" --headless --keys esc@8 --trace named.csv \
  --module ../music/another-name.s3m) || fail "--module: status $?"
check_sound_trace "$work/elsewhere/named.csv"
status=0
(cd "$work/elsewhere" && "$root/bin/tidewater" --headless --keys esc@8 --module ../music/missing.s3m) \
  2>"$work/named-missing.err" || status=$?
[ "$status" = 1 ] || fail "--module naming a missing file: status $status, not 1"
grep -q "music/missing.s3m" "$work/named-missing.err" || fail "--module missing: $(cat "$work/named-missing.err")"

# A relocated installation finds its own music; with its music gone, the message names every
# place looked.
moved=$work/moved
mv "$root" "$moved"
(cd "$work/elsewhere" && "$moved/bin/tidewater" --headless --keys esc@8 --trace moved.csv) ||
  fail "the relocated program: status $?"
check_sound_trace "$work/elsewhere/moved.csv"
rm "$moved/share/tidewater/zevivova.s3m"
status=0
(cd "$work/elsewhere" && "$moved/bin/tidewater" --headless --keys esc@8) 2>"$work/nowhere.err" || status=$?
[ "$status" = 1 ] || fail "no module anywhere: status $status, not 1"
for place in "$work/elsewhere/zevivova.s3m" "$moved/share/tidewater/zevivova.s3m"; do
  grep -qF "$place" "$work/nowhere.err" || fail "the message does not name $place: $(cat "$work/nowhere.err")"
done
mv "$moved" "$root"

# The desktop's validators.
desktop-file-validate "$root/share/applications/$app_id.desktop" || fail "desktop-file-validate"
grep -qx "Exec=tidewater" "$root/share/applications/$app_id.desktop" || fail "the menu entry does not start the window"
appstreamcli validate --no-net "$root/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"

# The manual page renders without a warning, both through man and groff directly.
warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man6/tidewater.6.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
warnings=$(zcat "$root/share/man/man6/tidewater.6.gz" | groff -ww -z -man -Tutf8 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"

# The screenshots the metainfo lists are the project's own captures, made by the build.
shots=0
while read -r url; do
  name=${url##*/}
  png=$build/packaging/screenshots/$name
  [ -f "$png" ] || fail "the metainfo lists $url, but the build made no $name"
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  grep -q "width=\"$w\" height=\"$h\">$url<" "$root/share/metainfo/$app_id.metainfo.xml" ||
    fail "$name is ${w}x${h}, not the size the metainfo gives"
  shots=$((shots + 1))
done < <(grep -o '<image[^>]*>[^<]*</image>' "$root/share/metainfo/$app_id.metainfo.xml" | sed 's/<[^>]*>//g')
[ "$shots" -ge 1 ] || fail "the metainfo lists no screenshots"

rm -rf "$work"
echo "installed, ran from elsewhere, with --module, relocated; $icons icon sizes, $shots screenshots; validators pass"

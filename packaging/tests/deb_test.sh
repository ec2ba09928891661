#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it without changing this machine: lintian
# reports no errors or warnings, the computed dependencies are there, apt would
# install it (a simulation), and the program unpacked from it runs with its music.
#   deb_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in cpack dpkg-deb dpkg-shlibdeps lintian apt-get; do
  command -v "$tool" >/dev/null || fail "$tool is missing (tools/setup installs it)"
done

rm -rf "$work"
mkdir -p "$work/out" "$work/elsewhere"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  fail "cpack"
}
debs=("$work"/out/tidewater_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single tidewater_*.deb: $(ls "$work/out")"
deb=${debs[0]}

# Dependencies computed from the program's libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libsdl2 libxmp libpng libsndfile; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# lintian: errors and warnings fail the test; its notes (I:) are shown.
status=0
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || status=$?
echo "lintian on $(basename "$deb") (status $status):"
sed 's/^/  /' "$work/lintian.txt"
! grep -q '^[EW]:' "$work/lintian.txt" || fail "lintian reports errors or warnings"
[ "$status" -eq 0 ] || fail "lintian ended with status $status"

# apt would install it with what the archive and this machine have (a simulation changes nothing).
apt-get install --simulate -q "$deb" >"$work/apt.txt" 2>&1 || {
  cat "$work/apt.txt" >&2
  fail "apt-get cannot install the package"
}
grep -q '^Inst tidewater ' "$work/apt.txt" || {
  cat "$work/apt.txt" >&2
  fail "apt-get would not install tidewater"
}

# The unpacked program runs from another directory with its music.
dpkg-deb -x "$deb" "$work/root"
[ -x "$work/root/usr/bin/tidewater" ] || fail "no /usr/bin/tidewater in the package"
(cd "$work/elsewhere" && "$work/root/usr/bin/tidewater" --headless --keys esc@8 --trace trace.csv) ||
  fail "the packaged program: status $?"
[ "$(awk -F, 'NR == 2 {print $2}' "$work/elsewhere/trace.csv")" = "-1" ] || fail "the packaged program played no music"

rm -rf "$work"

#!/usr/bin/env bash
# The licence is stated the same everywhere: `reuse lint` finds a licence and a copyright for every
# file of the source tree, the Debian copyright file gives the same files the same licences as
# .reuse/dep5 and carries the texts of LICENSES/ word for word, and the AppStream metainfo's
# project licence names exactly the licences used.
#   licence_test.sh SOURCE_DIR METAINFO
# Exits 77 (skipped) outside a git checkout: there reuse cannot tell the build's files from the
# source's.
set -euo pipefail
src=$1
metainfo=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v reuse >/dev/null || fail "reuse is missing (tools/setup installs it)"
if ! git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: reuse lint would count the build's files too; skipped"
  exit 77
fi

# reuse lint over the whole tree.
lint=$(cd "$src" && reuse lint 2>&1) || {
  echo "$lint"
  fail "reuse lint"
}
tail -n 3 <<<"$lint"

copyright=$src/packaging/copyright
dep5=$src/.reuse/dep5

# The Files paragraphs (files, copyright, licence, comment) of both are the same.
files_paragraphs() {
  awk 'BEGIN { RS = ""; ORS = "\n\n" } /^Files:/' "$1"
}
diff <(files_paragraphs "$dep5") <(files_paragraphs "$copyright") ||
  fail "packaging/copyright and .reuse/dep5 give different files, copyrights or licences"

# The licences used are those in LICENSES/, each given in full in packaging/copyright.
used=$(grep -h '^License:' "$dep5" "$copyright" | awk '{print $2}' | sort -u)
have=$(find "$src/LICENSES" -maxdepth 1 -name '*.txt' -printf '%f\n' | sed 's/\.txt$//' | sort)
words() { tr '\n' ' ' <<<"$1" | sed 's/ $//'; }
[ "$used" = "$have" ] || fail "licences used: $(words "$used"), in LICENSES/: $(words "$have")"
for id in $have; do
  # A stand-alone License paragraph: its text follows on lines that start with a space, blank
  # lines written as " .".
  text=$(awk -v id="$id" '
    /^License: / { inside = ($0 == "License: " id) && !files; next }
    /^Files: / { files = 1; inside = 0; next }
    /^$/ { files = 0; inside = 0; next }
    inside && /^ / { line = substr($0, 2); if (line == ".") line = ""; print line }' "$copyright")
  [ -n "$text" ] || fail "packaging/copyright has no text for $id"
  want=$(cat "$src/LICENSES/$id.txt")
  # The copyright file's MIT text begins at the permission notice: its copyright line is the
  # Copyright field.
  if [ "$id" = MIT ]; then want=$(sed -n '/^Permission/,$p' "$src/LICENSES/$id.txt"); fi
  [ "$text" = "$want" ] || fail "packaging/copyright's text of $id differs from LICENSES/$id.txt"
done

# The metainfo's project licence is the SPDX expression of the licences used.
project=$(sed -n 's|.*<project_license>\(.*\)</project_license>.*|\1|p' "$metainfo")
named=$(grep -oE '[A-Za-z0-9.-]+' <<<"$project" | grep -vx AND | sort -u)
[ "$named" = "$have" ] || fail "the metainfo's project_license '$project' does not name $(words "$have")"
grep -q '<metadata_license>MIT</metadata_license>' "$metainfo" ||
  fail "the metainfo's own licence is not that of the packaging files (MIT)"
echo "reuse lint passes; packaging/copyright and .reuse/dep5 agree; texts of $(words "$have") in full; metainfo: $project"

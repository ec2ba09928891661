#!/usr/bin/env bash
# The manual page stays true to the program: the options, keys and exit statuses it lists are
# exactly those `tidewater --help` prints, and its version is the program's.
#   man_page_test.sh PROGRAM MAN_PAGE
set -euo pipefail
program=$1
page=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
help=$("$program" --help)

# The lines of one "NAME:" block of the help's footer, first word of each.
help_block() {
  awk -v block="$1" '$0 == block ":" {on = 1; next} on && /^$/ {exit} on {print $1}' <<<"$help" | sort
}
# The first word of each .TP entry's tag line within one section of the page, roff escapes undone.
page_section() {
  awk -v section="$1" '
    /^\.SH / {on = ($0 == ".SH " section); next}
    on && /^\.TP/ {tag = 1; next}
    on && tag {tag = 0; sub(/^\.[A-Z]+ /, ""); print}' "$page" |
    sed 's/\\-/-/g; s/\\f[BIRP]//g; s/"//g' | awk '{print $1}' | sort
}

# Options: every --name in the help's option list, and every --name in the page's OPTIONS tags.
help_options=$(awk '/^Options:/ {on = 1; next} /^[A-Z]/ {on = 0} on' <<<"$help" |
  grep -oE '(^|[ ,])--?[a-z][a-z-]*' | sed 's/^[ ,]//' | sort -u)
page_options=$(awk '/^\.SH /{on = ($0 == ".SH OPTIONS"); next} on && /^\.TP/ {tag = 1; next} on && tag {tag = 0; print}' "$page" |
  sed 's/\\-/-/g' | grep -oE '(^| )--?[a-z][a-z-]*' | sed 's/^ //' | sort -u)
[ -n "$help_options" ] || fail "no options found in --help"
if [ "$help_options" != "$page_options" ]; then
  fail "the manual page's options differ from --help (< only in --help, > only in the page):
$(diff <(echo "$help_options") <(echo "$page_options") | grep '^[<>]')"
fi

# Keys and exit statuses, from the footer of --help.
help_keys=$(help_block Keys)
page_keys=$(page_section KEYS)
[ -n "$help_keys" ] || fail "no keys found in --help"
[ "$help_keys" = "$page_keys" ] || fail "keys differ: --help has $(echo $help_keys), the page $(echo $page_keys)"
help_status=$(help_block "Exit status")
page_status=$(page_section "EXIT STATUS")
[ -n "$help_status" ] || fail "no exit statuses found in --help"
[ "$help_status" = "$page_status" ] ||
  fail "exit statuses differ: --help has $(echo $help_status), the page $(echo $page_status)"

# The version in the page's header is the program's.
version=$("$program" --version | awk '{print $NF}')
grep -q "^\.TH TIDEWATER 6 .*\"tidewater $version\"" "$page" || fail "the page's header does not name version $version"

echo "options: $(echo $help_options | wc -w), keys: $(echo $help_keys), exit statuses: $(echo $help_status)"

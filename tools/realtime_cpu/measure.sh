#!/usr/bin/env bash
# CPU use and peak memory of the real-time host while it plays: a 30 s run (Esc at 30 s of the
# intro's time), measured with /usr/bin/time, in two settings:
#   1. SDL's dummy video driver at --scale 1 (the machine, the intro and the host themselves);
#   2. Xvfb with SDL's software renderer at --scale 3 (for information: the X11 transfer).
# Both with SDL's dummy audio driver, so the sound card is present and the audio clock paces.
# Usage: measure.sh INTRO-BINARY [SECONDS]   (run where zevivova.s3m is, e.g. the build folder)
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 INTRO-BINARY [SECONDS]" >&2
  exit 2
fi
intro=$1
seconds=${2:-30}
[ -f zevivova.s3m ] || { echo "$0: no zevivova.s3m in $(pwd)" >&2; exit 2; }

report() {  # label, then the command
  local label=$1
  shift
  local out
  out=$(mktemp)
  /usr/bin/time -f "%U %S %e %M" -o "$out" "$@" --keys "esc@$seconds" 2>/dev/null || true
  read -r user sys wall rss <"$out"
  rm -f "$out"
  awk -v l="$label" -v u="$user" -v s="$sys" -v w="$wall" -v m="$rss" 'BEGIN {
    printf "%-34s cpu %5.2f s over %5.1f s = %4.1f%% of a core, peak memory %5.1f MB\n", l, u + s, w, 100 * (u + s) / w, m / 1024 }'
}

SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy report "dummy video, scale 1" "$intro" --scale 1
if command -v Xvfb >/dev/null; then
  # The X server runs on its own so that only the intro is measured.
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true' EXIT
  sleep 1
  DISPLAY=$display SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software report "Xvfb, software renderer, scale 3" \
    "$intro" --scale 3
  DISPLAY=$display SDL_AUDIODRIVER=dummy report "Xvfb, default renderer, scale 3" "$intro" --scale 3
else
  echo "Xvfb not installed: the Xvfb settings are skipped"
fi

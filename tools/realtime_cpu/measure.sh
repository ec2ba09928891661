#!/usr/bin/env bash
# CPU use and peak memory of the window while it plays, beside the floor: a bare SDL program
# (bare_sdl_loop, built with the intro) that shows a picture of the same size 70 times a second
# the same way. Both run for SECONDS, one after the other, in each setting, and each pair is
# repeated ROUNDS times; the medians are printed with the window's cost over the floor's.
#   1. SDL's dummy video driver at --scale 1;
#   2. Xvfb with SDL's software renderer at --scale 3 (the X11 transfer included).
# The intro plays with SDL's dummy audio driver, so the sound card is present and the audio clock
# paces. Also printed under Xvfb: the time from launch to the window shown.
# Usage: measure.sh BUILD-FOLDER [SECONDS] [ROUNDS]   (the folder holds src/tidewater, zevivova.s3m and
#                                                     tools/realtime_cpu/bare_sdl_loop)
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD-FOLDER [SECONDS] [ROUNDS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=${2:-30}
rounds=${3:-3}
intro=$build/src/tidewater
bare=$build/tools/realtime_cpu/bare_sdl_loop
for f in "$intro" "$bare" "$build/zevivova.s3m"; do
  [ -e "$f" ] || { echo "$0: $f is missing (build the project first)" >&2; exit 2; }
done
cd "$build"

# One run: prints "cpu-seconds wall-seconds peak-kB".
run() {
  local out
  out=$(mktemp)
  /usr/bin/time -f "%U %S %e %M" -o "$out" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.3f %.2f %d\n", $1 + $2, $3, $4 }' "$out"
  rm -f "$out"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# label, then the environment for both programs (as NAME=VALUE words), then the scale.
compare() {
  local label=$1 scale=$2
  shift 2
  local intro_pct=() bare_pct=() intro_mem=() bare_mem=()
  for ((r = 0; r < rounds; r++)); do
    read -r c w m < <(run env "$@" SDL_AUDIODRIVER=dummy "$intro" --scale "$scale" --keys "esc@$seconds")
    intro_pct+=("$(awk -v c="$c" -v w="$w" 'BEGIN { printf "%.3f", 100 * c / w }')")
    intro_mem+=("$m")
    read -r c w m < <(run env "$@" "$bare" --scale "$scale" --seconds "$seconds")
    bare_pct+=("$(awk -v c="$c" -v w="$w" 'BEGIN { printf "%.3f", 100 * c / w }')")
    bare_mem+=("$m")
  done
  local ip bp im bm
  ip=$(printf '%s\n' "${intro_pct[@]}" | median)
  bp=$(printf '%s\n' "${bare_pct[@]}" | median)
  im=$(printf '%s\n' "${intro_mem[@]}" | median)
  bm=$(printf '%s\n' "${bare_mem[@]}" | median)
  awk -v l="$label" -v ip="$ip" -v bp="$bp" -v im="$im" -v bm="$bm" 'BEGIN {
    printf "%-32s intro %5.2f%% of a core, bare loop %5.2f%%: +%.2f points, %.2fx; peak memory %5.1f MB (bare %4.1f MB)\n",
      l, ip, bp, ip - bp, (bp > 0 ? ip / bp : 0), im / 1024, bm / 1024 }'
}

# Launch to window shown: the time from starting the intro until X reports its window viewable,
# polled with xwininfo (a few ms a poll); median of ROUNDS runs.
shown() {
  local display=$1 times=()
  command -v xwininfo >/dev/null || { echo "launch to window shown: xwininfo (x11-utils) not installed"; return; }
  for ((r = 0; r < rounds; r++)); do
    local t0 t1 pid
    t0=$(date +%s%N)
    DISPLAY=$display SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy "$intro" --scale 3 --keys esc@3 >/dev/null 2>&1 &
    pid=$!
    until xwininfo -display "$display" -name Tidewater 2>/dev/null | grep -q 'IsViewable'; do
      kill -0 "$pid" 2>/dev/null || break
    done
    t1=$(date +%s%N)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    times+=("$(( (t1 - t0) / 1000000 ))")
  done
  echo "launch to window shown: $(printf '%s\n' "${times[@]}" | median) ms (median of ${#times[@]}, Xvfb, scale 3)"
}

echo "$seconds s a run, median of $rounds rounds"
compare "dummy video, scale 1" 1 SDL_VIDEODRIVER=dummy
if command -v Xvfb >/dev/null; then
  # The X server runs on its own so that only the programs are measured.
  # A display no other X server holds (others may be measuring on this machine at the same time).
  n=$((90 + RANDOM % 100))
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  display=:$n
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true' EXIT
  sleep 1
  kill -0 "$xvfb" 2>/dev/null || { echo "$0: Xvfb did not start on $display" >&2; exit 1; }
  compare "Xvfb, software renderer, scale 3" 3 DISPLAY="$display" SDL_RENDER_DRIVER=software
  shown "$display"
else
  echo "Xvfb not installed: the Xvfb setting is skipped"
fi

#!/usr/bin/env bash
# The headless tour's peak resident memory as play.sh plays it: the built
# demo's game launched again and again headless to the tour's end, each
# launch with a data and a runtime folder of its own (no save of an earlier
# launch), all over one shader disk cache of their own. "filled": a first
# launch, not counted, fills that cache (a player's later launches);
# "new": each launch starts with an empty cache (a player's first launch).
# Prints each launch's peak (the maximum resident set size /usr/bin/time
# reports, MiB) and its wall time, then the median, the lowest and the
# highest peak and how many lie at or above the goal. Needs the target
# demo_data of the build folder (play.sh builds build/release).
#   bench/tour_peak.sh [build folder (build/release)] [launches (9)] [filled|new] [goal MiB (150)]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
launches=${2:-9}
cache=${3:-filled}
goal=${4:-150}
game="$build/demo/bin/game"
[ -x "$game" ] || { echo "missing $game: build the target demo_data" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time" >&2; exit 2; }
case "$cache" in filled | new) ;; *) echo "cache: filled or new, not [$cache]" >&2; exit 2 ;; esac

run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
unset DISPLAY WAYLAND_DISPLAY

# launch N: one tour; prints "N peak_MiB seconds".
launch() {
  local n=$1 folder="$run/launch$1"
  mkdir -p "$folder/data" "$folder/runtime"
  [ "$cache" = new ] && rm -rf "$run/cache"
  mkdir -p "$run/cache"
  local start end
  start=$(date +%s.%N)
  if ! XDG_DATA_HOME="$folder/data" XDG_RUNTIME_DIR="$folder/runtime" XDG_CACHE_HOME="$run/cache" \
      /usr/bin/time -f '%M' -o "$folder/rss" "$game" >/dev/null 2>&1; then
    echo "launch $n: the tour did not end with exit code 0" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  awk -v n="$n" -v k="$(tail -n 1 "$folder/rss")" -v a="$start" -v b="$end" \
    'BEGIN { printf "%s %.1f %.0f\n", n, k / 1024, b - a }'
  rm -rf "$folder"
}

[ "$cache" = filled ] && launch fill >/dev/null
results="$run/results"
: > "$results"
for i in $(seq 1 "$launches"); do
  launch "$i" | tee -a "$results"
done
sort -n -k 2 "$results" | awk -v goal="$goal" '{ p[NR] = $2; if ($2 >= goal) ++over } END {
  median = NR % 2 ? p[(NR + 1) / 2] : (p[NR / 2] + p[NR / 2 + 1]) / 2
  printf "peak MiB: median %.1f, lowest %.1f, highest %.1f; %d of %d at or above %s\n", median, p[1], p[NR], over, NR, goal
}'

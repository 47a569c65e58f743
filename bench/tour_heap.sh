#!/usr/bin/env bash
# The headless tour's frames and memory with the game's heap settings as
# shipped against a baseline of them, one build: the built demo's game
# launched to the tour's end, the two sides alternating (shipped first in odd
# pairs, the baseline first in even ones), each launch with a data and a
# runtime folder of its own over one shader disk cache that a first,
# uncounted launch fills. The baseline is set through ENGINE_HEAP_THRESHOLDS
# (platform::fixHeapThresholds): "glibc" leaves the allocator's own
# thresholds (the game's own calls skipped), a number of bytes maps every
# block of that size or more on its own (65536 and 1048576: the settings
# of earlier builds). Each launch prints its side, frames a second (presents
# counted by the present probe over the launch's wall time), processor time
# a frame (user and system), system time, peak resident memory (MiB,
# /usr/bin/time), wall time, presents and the load average as it started;
# then each side's medians and the shipped side's frames a second over the
# baseline's, pair by pair and of the medians. Needs the targets demo_data
# and engine_present_probe of the build folder.
#   bench/tour_heap.sh [build folder (build/release)] [pairs (3)] [baseline (glibc)] [cpu list for taskset]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
pairs=${2:-3}
baseline=${3:-glibc}
cpus=${4:-}
game="$build/demo/bin/game"
probe="$build/demo_build/libengine_present_probe.so"
[ -x "$game" ] || { echo "missing $game: build the target demo_data" >&2; exit 2; }
[ -f "$probe" ] || { echo "missing $probe: build the target engine_present_probe" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time" >&2; exit 2; }
case "$baseline" in glibc | [0-9]*) ;; *) echo "baseline: glibc or a number of bytes, not [$baseline]" >&2; exit 2 ;; esac
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
unset DISPLAY WAYLAND_DISPLAY ENGINE_HEAP_THRESHOLDS
mkdir -p "$run/cache"

# launch SIDE: one tour; prints "side fps cpu_ms_a_frame system_s peak_MiB wall_s presents load".
launch() {
  local side=$1 folder="$run/launch"
  rm -rf "$folder"
  mkdir -p "$folder/data" "$folder/runtime"
  local heap=()
  [ "$side" = baseline ] && heap=(ENGINE_HEAP_THRESHOLDS="$baseline")
  local load
  load=$(cut -d ' ' -f 1 /proc/loadavg)
  if ! env "${heap[@]}" XDG_DATA_HOME="$folder/data" XDG_RUNTIME_DIR="$folder/runtime" XDG_CACHE_HOME="$run/cache" \
      LD_PRELOAD="$probe" PRESENT_PROBE_FD=3 \
      /usr/bin/time -f '%e %U %S %M' -o "$folder/time" "${pin[@]}" "$game" >/dev/null 2>&1 3>"$folder/presents"; then
    echo "$side: the tour did not end with exit code 0" >&2
    exit 1
  fi
  local presents
  presents=$(grep -c '^present ' "$folder/presents" || true)
  read -r wall user system peak < <(tail -n 1 "$folder/time")
  awk -v s="$side" -v w="$wall" -v u="$user" -v y="$system" -v k="$peak" -v n="$presents" -v l="$load" \
    'BEGIN { printf "%s %.2f %.1f %.1f %.1f %.0f %d %s\n", s, n / w, n ? (u + y) * 1000 / n : 0, y, k / 1024, w, n, l }'
}

launch shipped >/dev/null
results="$run/results"
: > "$results"
for i in $(seq 1 "$pairs"); do
  if [ $((i % 2)) = 1 ]; then order="shipped baseline"; else order="baseline shipped"; fi
  for side in $order; do launch "$side" | tee -a "$results"; done
done
echo "baseline: ENGINE_HEAP_THRESHOLDS=$baseline; pin: ${cpus:-none} (the filling launch too: the driver's cache keys follow the cores); columns: side fps cpu_ms_a_frame system_s peak_MiB wall_s presents load"
awk '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { n = ++count[$1]; fps[$1, n] = $2; cpu[$1, n] = $3; sys[$1, n] = $4; peak[$1, n] = $5; if ($5 > 150) ++over[$1] }
  END {
    for (p = 1; p <= count["shipped"] && p <= count["baseline"]; ++p)
      printf "pair %d: shipped %.2f against %.2f frames a second, %.3fx\n", p, fps["shipped", p], fps["baseline", p],
             fps["shipped", p] / fps["baseline", p]
    split("shipped baseline", sides, " ")
    for (s = 1; s <= 2; ++s) {
      side = sides[s]; n = count[side]
      for (i = 1; i <= n; ++i) { f[i] = fps[side, i]; c[i] = cpu[side, i]; y[i] = sys[side, i]; k[i] = peak[side, i] }
      m[side] = median(f, n)
      printf "%s: medians %.2f frames a second, %.1f ms of processor a frame, %.1f s system, peak %.1f MiB (%d of %d above 150)\n",
             side, m[side], median(c, n), median(y, n), median(k, n), over[side], n
    }
    printf "shipped over baseline, frames a second: %.3fx\n", m["shipped"] / m["baseline"]
  }' "$results"

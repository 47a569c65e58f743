#!/usr/bin/env bash
# The headless tour's peak resident memory as play.sh plays it, and what
# the heap holds at its peak: the built demo's game launched again and
# again headless to the tour's end, each launch with a data and a runtime
# folder of its own (no save of an earlier launch), all over one shader
# disk cache of their own. "filled": a first launch, not counted, fills
# that cache (a player's later launches); "new": each launch starts with an
# empty cache (a player's first launch). Every launch, the filling one
# too, runs on the cores given (taskset; none: all of them): the GL
# driver's cache keys follow the cores a process may use, so a cache
# filled on other cores than the measured launches' is new to them.
# Prints each launch's peak (the maximum resident set size /usr/bin/time
# reports, MiB), its wall time and the load average as it started, then
# the median, the lowest and the highest peak and how many lie at or above
# the goal. Then, with heaptrack launches asked for, each such launch under
# heaptrack (installed through scripts/setup.sh where missing) and the
# heap at its peak by allocation site: each live block is counted for the
# first module of its allocation's stack that is not the C or C++ runtime
# (the game itself: ours; Mesa's driver, libLLVM and the GL libraries: the
# driver's; any other: libraries), with the driver's libLLVM part and our
# largest sites by function. Needs the target demo_data of the build folder
# (play.sh builds build/release).
#   bench/tour_peak.sh [build folder (build/release)] [launches (9)] [filled|new] [goal MiB (150)]
#                      [cpu list for taskset (none)] [heaptrack launches (0)]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
launches=${2:-9}
cache=${3:-filled}
goal=${4:-150}
cpus=${5:-}
heap_launches=${6:-0}
game="$build/demo/bin/game"
[ -x "$game" ] || { echo "missing $game: build the target demo_data" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time" >&2; exit 2; }
case "$cache" in filled | new) ;; *) echo "cache: filled or new, not [$cache]" >&2; exit 2 ;; esac
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
if [ "$heap_launches" -gt 0 ] && ! command -v heaptrack >/dev/null; then
  "$top/scripts/setup.sh" heaptrack
fi

run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
unset DISPLAY WAYLAND_DISPLAY

# launch N [heaptrack]: one tour; prints "N peak_MiB seconds load" (under
# heaptrack the peak includes heaptrack's own memory; its data is kept in
# $run/heapN.zst).
launch() {
  local n=$1 folder="$run/launch$1" tracer=()
  [ "${2:-}" = heaptrack ] && tracer=(heaptrack -o "$run/heap$n")
  mkdir -p "$folder/data" "$folder/runtime"
  [ "$cache" = new ] && rm -rf "$run/cache"
  mkdir -p "$run/cache"
  local start end load
  load=$(cut -d ' ' -f 1 /proc/loadavg)
  start=$(date +%s.%N)
  if ! XDG_DATA_HOME="$folder/data" XDG_RUNTIME_DIR="$folder/runtime" XDG_CACHE_HOME="$run/cache" \
      /usr/bin/time -f '%M' -o "$folder/rss" "${pin[@]}" "${tracer[@]}" "$game" >/dev/null 2>&1; then
    echo "launch $n: the tour did not end with exit code 0" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  awk -v n="$n" -v k="$(tail -n 1 "$folder/rss")" -v a="$start" -v b="$end" -v l="$load" \
    'BEGIN { printf "%s %.1f %.0f %s\n", n, k / 1024, b - a, l }'
  rm -rf "$folder"
}

# sites FILE: the heap at its peak by allocation site (heaptrack_print's
# backtraces unmerged, each with its bytes live at the peak).
sites() {
  heaptrack_print -f "$1" -m 0 -p 1 -a 0 -T 0 -l 0 -n 100000000 2>/dev/null | awk -v game="$game" '
    function bytes(text,   unit, value) {
      value = text + 0
      unit = text; gsub(/[0-9.]/, "", unit)
      if (unit ~ /^K/) value *= 1e3; else if (unit ~ /^M/) value *= 1e6
      else if (unit ~ /^G/) value *= 1e9; else if (unit ~ /^T/) value *= 1e12
      return value
    }
    function runtime(module) { return module ~ /\/(libc|libstdc\+\+|libgcc_s|libm|ld-linux[^\/]*|libheaptrack[^\/]*)\.so/ }
    function driver(module) {
      return module ~ /(_dri|libgallium[^\/]*|libLLVM[^\/]*|libEGL[^\/]*|libGLX[^\/]*|libGL|libGLdispatch|libglapi|libgbm|libdrm[^\/]*)\.so/
    }
    function flush(   i, j, module, owner) {
      if (!frames) return
      for (i = frames; i >= 1; --i) if (mod[i] == "") mod[i] = i < frames ? mod[i + 1] : ""
      owner = "libraries"; site = ""
      for (i = 1; i <= frames; ++i) {
        module = mod[i]
        if (module == "" || module == "??" || runtime(module)) continue
        if (module == game || module ~ /\/demo\/bin\/game$/) {
          # The site is our first function past the container and
          # allocator templates that only pass the request on.
          owner = "ours"; site = fn[i]
          for (j = i; j <= frames && (mod[j] == module || mod[j] == ""); ++j)
            if (fn[j] !~ /^([^ (]+ )?(std::|__gnu_cxx::|platform::ZeroedAllocator|operator new|ContainerEntry::operator new)/) { site = fn[j]; break }
        }
        else if (driver(module)) { owner = "driver"; if (module ~ /libLLVM/) llvm += size }
        else { owner = "libraries"; np = split(module, parts, "/"); lib[parts[np]] += size }
        break
      }
      share[owner] += size
      if (owner == "ours") ours[site] += size
      frames = 0
    }
    /peak memory consumed over/ { flush(); size = bytes($1); next }
    /^  [^ ]/ { ++frames; fn[frames] = substr($0, 3); mod[frames] = ""; next }
    /^    in / { mod[frames] = substr($0, 8); next }
    /^peak heap memory consumption:/ { flush(); peak = bytes($5) }
    END {
      flush()
      mib = 1048576
      printf "heap at its peak %.1f MiB: ours %.1f, the driver %.1f (libLLVM %.2f), libraries %.1f\n",
             peak / mib, share["ours"] / mib, share["driver"] / mib, llvm / mib, share["libraries"] / mib
      n = 0
      for (s in ours) { ++n; name[n] = s; value[n] = ours[s] }
      for (i = 2; i <= n; ++i) for (j = i; j > 1 && value[j - 1] < value[j]; --j) {
        t = value[j]; value[j] = value[j - 1]; value[j - 1] = t; t = name[j]; name[j] = name[j - 1]; name[j - 1] = t }
      for (i = 1; i <= n && i <= 8; ++i) printf "  ours %.2f MiB  %s\n", value[i] / mib, substr(name[i], 1, 110)
      n = 0
      for (s in lib) { ++n; lname[n] = s; lvalue[n] = lib[s] }
      for (i = 2; i <= n; ++i) for (j = i; j > 1 && lvalue[j - 1] < lvalue[j]; --j) {
        t = lvalue[j]; lvalue[j] = lvalue[j - 1]; lvalue[j - 1] = t; t = lname[j]; lname[j] = lname[j - 1]; lname[j - 1] = t }
      for (i = 1; i <= n && i <= 4; ++i) printf "  libraries %.2f MiB  %s\n", lvalue[i] / mib, lname[i]
    }'
}

echo "pin: ${cpus:-none}; cache: $cache; columns: launch peak_MiB seconds load"
[ "$cache" = filled ] && launch fill >/dev/null
results="$run/results"
: > "$results"
for i in $(seq 1 "$launches"); do
  launch "$i" | tee -a "$results"
done
if [ "$launches" -gt 0 ]; then
  sort -n -k 2 "$results" | awk -v goal="$goal" '{ p[NR] = $2; if ($2 >= goal) ++over } END {
    median = NR % 2 ? p[(NR + 1) / 2] : (p[NR / 2] + p[NR / 2 + 1]) / 2
    printf "peak MiB: median %.1f, lowest %.1f, highest %.1f; %d of %d at or above %s\n", median, p[1], p[NR], over, NR, goal
  }'
fi
for i in $(seq 1 "$heap_launches"); do
  echo "heaptrack launch $i (its peak resident size includes heaptrack's own):"
  launch "h$i" heaptrack
  sites "$run/heaph$i.zst"
done

# The loading screen a player sees, in a real SDL window on a private X
# display (Xvfb), the mouse and the keys through XTEST (see
# DemoWindowTest.cmake). Three runs share the player's folder, each over a
# new shader disk cache of the GL driver (MESA_SHADER_CACHE_DIR), so that
# each load has the driver make every program of the harbour:
#   the first: New game (then F5, a quick save, and Quit);
#   the second: Load on the start menu, the quick save's row;
#   the third: F9 on the start menu.
# From the click or the key to the load's end ("demo: loading done") the
# driver takes a picture of the window about every second, with the frames
# the game presented before and after it (the present probe counts them).
#   - each load shows the loading screen: its bar's gold stripes where the
#     bar begins, in every picture from the first that shows it to the
#     load's end (the last picture may be of the harbour, the load having
#     ended as it was taken);
#   - two such pictures in a row between which the game presented a frame
#     differ in the bar (its stripes move at each redraw, also while the
#     progress stands): the screen never stands
#     frozen while the game redraws it. Pictures between which the game
#     presented nothing (a machine too busy to redraw within the second)
#     are not compared, so the check holds on a slow machine;
#   - the harbour's programs are made within the load a few at a time, over
#     more drawings of its unshown frame than the two whole ones, each
#     drawing a report that redraws the screen when due (the log's "drawn
#     unshown N times ... redrawn R times");
#   - after the load the harbour shows without the loading screen.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_require(PRESENT_PROBE)
demo_x_prepare_windowed()

demo_x_games_driver([=[
# Waits for the game to end; answers its exit code.
end_game() { await_end "the game did not end"; }
# A run over a new shader cache of its own.
start_over_new_cache() {
  export MESA_SHADER_CACHE_DIR="$run/shader-cache-$1"
  rm -rf "$MESA_SHADER_CACHE_DIR"
  mkdir -p "$MESA_SHADER_CACHE_DIR"
  start_game
}
# The bar's first stretch (its fill's shortest width) on the screen.
bar_area() {
  read -r bx by <<< "$(menu_at 220 646)"
  read -r bx2 by2 <<< "$(menu_at 252 662)"
  bx=$((x + bx)); by=$((y + by)); bw_=$((bx2 + x - bx)); bh_=$((by2 + y - by))
}
# Whether a picture's figures (the probe's shot of the bar's area) show the
# bar's gold: red over green over blue, well apart.
shows_bar() {
  local r g b
  read -r _ r g b < <(grep '^mean ' "$1")
  [ -n "$b" ] && [ "$r" -gt 110 ] && [ "$r" -gt $((g + 25)) ] && [ "$g" -gt $((b + 25)) ]
}
# watch_load NAME: from now until the log shows the load's end once more
# than seen_before counted, a picture of the window about every second:
# NAME.N.ppm, its bar's figures in NAME.N.txt, and a line "N BEFORE AFTER"
# in NAME.frames (the frames presented before and after it was taken). A
# load that has not started ("demo: loading starts" once more than $starts)
# while the game presented 20 frames is a failure.
watch_load() {
  local n=0 before after first
  first=$(frames)
  : > "$run/$1.frames"
  bar_area
  while ! log_has_more "demo: loading done"; do
    kill -0 "$game" 2>/dev/null || { echo "$1: the game ended during the load" >> "$run/failures"; return 1; }
    if [ "$n" -ge 1200 ]; then echo "$1: the load did not end" >> "$run/failures"; return 1; fi
    if [ "$(log_count "demo: loading starts")" -le "$starts" ] && [ "$(frames)" -ge $((first + 20)) ]; then
      echo "$1: the load did not start" >> "$run/failures"; return 1
    fi
    n=$((n + 1))
    before=$(frames)
    "$probe" shot "$run/$1.$n.ppm" "$bx" "$by" "$bw_" "$bh_" > "$run/$1.$n.txt" ||
      echo "$1: no picture $n" >> "$run/failures"
    after=$(frames)
    echo "$n $before $after" >> "$run/$1.frames"
    sleep 1
  done
}
# judge_load NAME: the pictures of watch_load NAME, as the file's head
# tells.
judge_load() {
  local n before after shown=0 prev="" prev_after=0 last differ
  last=$(tail -n 1 "$run/$1.frames" | cut -d ' ' -f 1)
  while read -r n before after; do
    if shows_bar "$run/$1.$n.txt"; then
      if [ -n "$prev" ] && [ "$before" -gt "$prev_after" ]; then
        read -r _ differ _ < <("$probe" differ "$run/$1.$prev.ppm" "$run/$1.$n.ppm" "$bx" "$by" "$bw_" "$bh_")
        echo "$1 $prev $n differ $differ" >> "$run/changes.txt"
        [ "${differ:-0}" -gt 0 ] ||
          echo "$1: pictures $prev and $n show the same bar, frames presented between them" >> "$run/failures"
      fi
      shown=$((shown + 1)); prev=$n; prev_after=$after
    elif [ "$shown" -gt 0 ] && [ "$n" != "$last" ]; then
      echo "$1: picture $n, taken during the load, shows no loading screen" >> "$run/failures"
    fi
  done < "$run/$1.frames"
  echo "$1 $shown of $last pictures show the loading screen" >> "$run/changes.txt"
  [ "$shown" -gt 0 ] || echo "$1: no picture showed the loading screen" >> "$run/failures"
}
# After the load, the harbour without the loading screen.
harbour_shown() {
  wait_for_more "demo: view [harbour]"
  after_frames 5
  bar_area
  "$probe" shot "$run/$1-after.ppm" "$bx" "$by" "$bw_" "$bh_" > "$run/$1-after.txt" ||
    echo "$1: no picture after the load" >> "$run/failures"
  if shows_bar "$run/$1-after.txt"; then
    echo "$1: the loading screen stayed after the load" >> "$run/failures"
  fi
}
# load_seen NAME COMMAND...: the load the command asks for (a click, a
# key) watched to its end (watch_load), then the harbour after it; the
# game ended through the menu's Quit.
load_seen() {
  local name=$1 views
  shift
  starts=$(log_count "demo: loading starts")
  seen_before "demo: loading done"
  views=$(log_count "demo: view [harbour]")
  "$@" || echo "$name: the load was not asked for" >> "$run/failures"
  watch_load "$name"
  seen=$views
  harbour_shown "$name"
}
quit_game() {
  key Escape
  menu_quit
  end_game || status=$?
}
status=0
if start_over_new_cache 1; then
  menu_point 512 262
  load_seen new "$probe" press "$id" 1
  key F5
  wait_for_line "demo: save [quicksave] written"
  quit_game
  cp "$user/log/game.log" "$run/first.log"
fi
if [ "$status" = 0 ] && start_over_new_cache 2; then
  menu_click 512 352
  wait_for_line "demo: menu lists 1 slot(s), from [quicksave]"
  menu_point 512 236
  load_seen load "$probe" press "$id" 1
  quit_game
  cp "$user/log/game.log" "$run/second.log"
fi
if [ "$status" = 0 ] && start_over_new_cache 3; then
  # The menu drawn and taking the input: the pointer stands on New game.
  menu_point 512 262
  load_seen f9 "$probe" key "$id" F9
  quit_game
fi
for name in new load f9; do
  [ -s "$run/$name.frames" ] && judge_load "$name"
done
kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
exit $status
]=])
demo_x_run_driver(${user})

# The third run's log; the first two are read apart.
expect("msg(): demo: loading starts")
expect("The loaded scene [harbour] was drawn unshown")
expect("msg(): demo: loading done")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): demo: menu quits")
demo_x_check_run()

# Each load made the harbour's programs a few at a time while its screen was
# redrawn: each drawing of the unshown frame was a report, and the screen was
# redrawn among them when due.
foreach(name first second)
  set(${name} "")
  if(EXISTS "${RUN}/${name}.log")
    file(READ "${RUN}/${name}.log" ${name})
  endif()
endforeach()
foreach(text IN ITEMS "${first}" "${second}" "${log}")
  string(REGEX MATCHALL "The loaded scene \\[harbour\\] was drawn unshown [0-9]+ times, making [0-9]+ shader programs; the loading screen was redrawn [0-9]+ times"
         drawn "${text}")
  if(NOT drawn)
    string(APPEND failures "a run's log does not tell how the harbour's programs were made\n")
  endif()
  foreach(line IN LISTS drawn)
    string(REGEX MATCH "unshown ([0-9]+) times, making ([0-9]+) shader programs; the loading screen was redrawn ([0-9]+)" _ "${line}")
    # The drawings are reports, which redraw the screen when it is due (at
    # progress_max_fps): a drawing may take less than its interval, so not
    # every drawing finds it due, but the series does.
    if(CMAKE_MATCH_3 LESS 1)
      string(APPEND failures "the screen was not redrawn while the unshown frame was drawn: ${line}\n")
    endif()
    # Over a new cache the programs are made a few at a time: more drawings
    # than the frame's two whole ones (in the rain and without).
    if(CMAKE_MATCH_1 LESS_EQUAL 2)
      string(APPEND failures "the harbour's programs were made in whole drawings, not a few at a time: ${line}\n")
    endif()
  endforeach()
endforeach()
if(NOT first MATCHES "msg\\(\\): demo: save \\[quicksave\\] written")
  string(APPEND failures "the first run did not save\n")
endif()
if(NOT second MATCHES "msg\\(\\): demo: menu loads \\[quicksave\\] done")
  string(APPEND failures "the second run did not load the quick save from the Load page\n")
endif()
if(EXISTS "${RUN}/changes.txt")
  file(READ "${RUN}/changes.txt" changes)
  message(STATUS "the pictures:\n${changes}")
endif()
demo_finish()

# The hero walked by the player in his own eyes into a crate and into the
# keeper, in a real SDL window on a private X display (Xvfb), the mouse
# and the keys through XTEST (see DemoHeroEdgesTest.cmake): New game, R
# (his eyes), then W held for whole reports of where he stands (one every
# five seconds of the scene's time, read from the game's log), the mouse
# turning him between the legs (628 of its motion a quarter turn, a
# negative motion turning him from +z toward +x):
#   - along the wall: turned a little toward +x from his start, facing
#     the wall, he walks into it and slides along it until he stands
#     behind the crate at (-4, -6) (a second slide mends a first that
#     ended short or long);
#   - the crate: facing -z, straight at its north face, W held for long
#     enough to walk well past it: he stands before that face (the crate
#     spans x -4.5..-3.5, z -6.5..-5.5; his capsule's radius is 0.25);
#   - into the corner of the wall and the quay's west edge, then toward
#     the keeper on the pier (his body's box spans x 10.15..10.85, z
#     6.8..7.2) for one report, which leaves him short of the keeper and
#     in line with his middle; then,
#     facing +x, straight at the keeper's west side, W held for long
#     enough to walk well past him: he stands before it.
# No report finds him inside the crate or the keeper.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

string(CONCAT driver [=[
run=$1 game_path=$2 probe=$3 title=$4
]=] "${demo_x_windowed}" "${demo_x_start}" [=[
"$game_path" &
game=$!
]=] "${demo_wait_for_menu}" [=[
]=] "${demo_x_helpers}" [=[
report="in his eyes"
# Waits for COUNT more of the hero's reports than seen_before took.
reports_more() {
  for i in $(seq 1 $((600 * $1))); do
    [ "$(grep -csF "$report" "$XDG_DATA_HOME"/Games/*/log/game.log)" -ge $((seen + $1)) ] && return 0
    kill -0 "$game" 2>/dev/null || break
    sleep 0.1
  done
  echo "the hero was not told $1 more times" >> "$run/failures"
  return 1
}
# Where the last report has him: "x z" in hx and hz.
where() {
  read -r hx hz <<< "$(grep -F "$report" "$XDG_DATA_HOME"/Games/*/log/game.log | tail -n 1 |
    sed -E 's/.*character at ([-0-9.]+) [-0-9.]+ ([-0-9.]+) in his eyes.*/\1 \2/')"
}
# The mouse's sum of sideways motion since his start: his heading.
heading=0
# Turns him to the heading given (a sum of motion).
turn_to() {
  [ "$1" -eq "$heading" ] && return 0
  "$probe" nudge "$id" $(($1 - heading)) 0 || echo "the mouse did not turn the view to $1" >> "$run/failures"
  heading=$1
}
# The heading toward a direction (dx, dz) of the world.
heading_of() {
  awk -v dx="$1" -v dz="$2" 'BEGIN { n = -atan2(dx, dz) / 0.0025; printf "%d\n", n < 0 ? n - 0.5 : n + 0.5 }'
}
# A leg: NAME, then W held from one report for COUNT more, then one more
# report where he stopped, written to legs.txt.
leg() {
  seen_before "$report"
  reports_more 1
  "$probe" down "$id" w || echo "W was not held for $1" >> "$run/failures"
  seen_before "$report"
  reports_more "$2"
  "$probe" up "$id" w
  seen_before "$report"
  reports_more 1
  where
  echo "$1 $hx $hz" >> "$run/legs.txt"
}
# Along the wall toward x = -4 for one report, heading into it at the
# angle whose sideways part covers what is left: per report he walks
# about STRIDE (5 m; a first slide measures it).
stride=5.0
slide_to_crate() {
  local sine
  sine=$(awk -v x="$hx" -v s="$stride" 'BEGIN { v = (-4 - x) / s; if (v > 0.9) v = 0.9; if (v < -0.9) v = -0.9; print v }')
  turn_to "$(awk -v s="$sine" 'BEGIN { n = -atan2(s, sqrt(1 - s * s)) / 0.0025; printf "%d\n", n < 0 ? n - 0.5 : n + 0.5 }')"
  local from=$hx
  leg "$1" 1
  stride=$(awk -v a="$from" -v b="$hx" -v s="$sine" -v old="$stride" \
    'BEGIN { if (s * s > 0.01 && (b - a) / s > 1) print (b - a) / s; else print old }')
}
if find_window; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  key r
  wait_for_line "demo: view [first person]"
  # He starts at (-6, 5.5) facing +z, the wall before him.
  hx=-6 hz=5.5
  slide_to_crate wall
  for again in 1 2 3; do
    awk -v x="$hx" 'BEGIN { exit !(x < -4.3 || x > -3.7) }' || break
    slide_to_crate wall_again
  done
  # Straight at the crate's north face.
  turn_to -1257
  leg crate 3
  # Into the corner of the wall and the quay's west edge, then toward
  # the keeper's middle for one report (a report's walk falls short of
  # him from there), to stand west of him in line with it, then straight
  # at his west side.
  turn_to "$(heading_of "$(awk -v x="$hx" 'BEGIN { print -9 - x }')" "$(awk -v z="$hz" 'BEGIN { print 8 - z }')")"
  leg corner 2
  turn_to "$(heading_of "$(awk -v x="$hx" 'BEGIN { print 10.5 - x }')" "$(awk -v z="$hz" 'BEGIN { print 6.8 - z }')")"
  leg keeper_line 1
  turn_to -628
  leg keeper 2
  key Escape
  menu_click 512 528
fi
end_run "the menu's Quit did not end the game"
]=])
demo_x_run_driver()

expect("msg(): demo: view [first person]")
expect("msg(): demo: menu quits")
demo_x_check_run()

# No report has him inside the crate or the keeper (their boxes widened
# by his capsule's radius less a few centimetres).
string(REGEX MATCHALL "demo: character at [-0-9.]+ [-0-9.]+ [-0-9.]+ in his eyes" told "${log}")
foreach(line IN LISTS told)
  string(REGEX MATCH "at ([-0-9.]+) [-0-9.]+ ([-0-9.]+)" _ "${line}")
  set(hx ${CMAKE_MATCH_1})
  set(hz ${CMAKE_MATCH_2})
  if(hx GREATER -4.7 AND hx LESS -3.3 AND hz GREATER -6.7 AND hz LESS -5.3)
    string(APPEND failures "the hero stood inside the crate: ${line}\n")
  endif()
  if(hx GREATER 9.95 AND hx LESS 11.05 AND hz GREATER 6.6 AND hz LESS 7.4)
    string(APPEND failures "the hero stood inside the keeper: ${line}\n")
  endif()
endforeach()

# Where each leg ended.
run_lines(legs legs.txt)
set(leg_names "")
foreach(line IN LISTS legs)
  if(NOT line MATCHES "^([a-z_]+) ([-0-9.]+) ([-0-9.]+)$")
    string(APPEND failures "a leg without the hero's place: [${line}]\n")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(hx ${CMAKE_MATCH_2})
  set(hz ${CMAKE_MATCH_3})
  list(APPEND leg_names ${name})
  # Before the crate's north face (z -5.5), within its breadth.
  if(name STREQUAL "crate" AND NOT (hx GREATER -4.75 AND hx LESS -3.25 AND hz GREATER -5.5 AND hz LESS -5.0))
    string(APPEND failures "the hero did not stop before the crate: [${line}]\n")
  endif()
  # Before the keeper's west side (x 10.15), within his depth.
  if(name STREQUAL "keeper" AND NOT (hx GREATER 9.4 AND hx LESS 10.15 AND hz GREATER 6.5 AND hz LESS 7.5))
    string(APPEND failures "the hero did not stop before the keeper: [${line}]\n")
  endif()
endforeach()
list(REMOVE_ITEM leg_names wall_again)
if(NOT leg_names STREQUAL "wall;crate;corner;keeper_line;keeper")
  string(APPEND failures "the legs walked: [${leg_names}]\n")
endif()
demo_finish()

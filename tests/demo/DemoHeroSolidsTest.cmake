# The hero walked by the player in his own eyes into a crate and into the
# keeper, in a real SDL window on a private X display (Xvfb), the mouse
# and the keys through XTEST (see DemoHeroEdgesTest.cmake): New game, R
# (his eyes), then legs of W held for a count of his footsteps (one a
# metre of the walk he is asked for, told in the log), each followed by
# his report of where he stands (one every five seconds of the scene's
# time), the mouse turning him between the legs (628 of its motion a
# quarter turn, a negative motion turning him from +z toward +x):
#   - along the wall: turned a little toward +x from his start, facing
#     the wall, he walks into it and slides along it until he stands
#     behind the crate at (-4, -6), within a quarter metre (further
#     slides mend one that ended short or long);
#   - the crate: facing -z, straight at its north face, W held for 16 m
#     of walk (the face is 13 m away): he stands before that face (the
#     crate spans x -4.5..-3.5, z -6.5..-5.5; his capsule's radius is
#     0.25);
#   - onto the pier, along its south edge (z -4) until he stands south
#     of the keeper (his body's box spans x 10.15..10.85, z 6.8..7.2);
#     then, facing +z, straight at the keeper's south side, W held for
#     14 m (he is 10.5 m away): he stands before it.
# No report finds him inside the crate or the keeper.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

demo_x_game_driver([=[
# Where the last report has him: "x z" in hx and hz.
where() {
  read -r hx hz <<< "$(last_line "$report" |
    sed -E 's/.*character at ([-0-9.]+) [-0-9.]+ ([-0-9.]+) in his eyes.*/\1 \2/')"
}
# The mouse's sum of sideways motion since his start: his heading.
heading=0
# Turns him to the heading given (a sum of motion), the shorter way round
# (2513 of the motion is a whole turn).
turn_to() {
  local by=$(($1 - heading))
  while [ "$by" -gt 1257 ]; do by=$((by - 2513)); done
  while [ "$by" -lt -1257 ]; do by=$((by + 2513)); done
  [ "$by" -eq 0 ] && return 0
  "$probe" nudge "$id" "$by" 0 || echo "the mouse did not turn the view to $1" >> "$run/failures"
  heading=$((heading + by))
}
# The heading toward a direction (dx, dz) of the world.
heading_of() {
  awk -v dx="$1" -v dz="$2" 'BEGIN { n = -atan2(dx, dz) / 0.0025; printf "%d\n", n < 0 ? n - 0.5 : n + 0.5 }'
}
# Waits for COUNT more of his footsteps than seen_before took, or for
# two reports in a row (both since the wait began) that have him in the
# same place: stopped by what he walks into, he takes no more steps.
steps_more() {
  local from_told i
  blocked=0
  from_told=$(told)
  for i in $(seq 1 $((600 * $1))); do
    [ "$(steps)" -ge $((seen + $1)) ] && return 0
    if [ "$(told)" -ge $((from_told + 2)) ]; then
      [ "$(grep -F "$report" "$XDG_DATA_HOME"/Games/*/log/game.log | tail -n 2 |
           sed -E 's/.*character at //' | sort -u | wc -l)" -eq 1 ] && blocked=1 && return 0
    fi
    kill -0 "$game" 2>/dev/null || break
    sleep 0.1
  done
  echo "the hero did not take $1 more steps" >> "$run/failures"
  return 1
}
# A leg: NAME, then W held for COUNT of his footsteps, then one report
# (two where SETTLE is 2: he may still walk at the first; none where he
# stood still already), where he stands written to legs.txt.
leg() {
  seen_before "$footstep"
  hold w
  steps_more "$2"
  let_go w
  if [ "$blocked" = 0 ]; then
    seen_before "$report"
    reports_more "${3:-1}"
  fi
  where
  echo "$1 $hx $hz" >> "$run/legs.txt"
}
# Slides him along x to TARGET pressed against what stops him at +z
# (INTO 1: the wall) or at -z (INTO -1: the pier's south edge), heading
# into it a little sideways: he slides along it by that sideways part of
# his walk. The log tells his footsteps late at times, so he walks some
# metres more than the count (extra; each slide measures it for the
# next); the nearer he is, the less sideways he heads.
extra=4
slide_x() {
  local sine steps from=$hx
  sine=$(awk -v x="$hx" -v t="$2" 'BEGIN { r = t - x; a = r < 0 ? -r : r; s = a > 3 ? 0.3 : a > 1.5 ? 0.15 : a > 0.5 ? 0.08 : 0.04; print r < 0 ? -s : s }')
  steps=$(awk -v x="$hx" -v t="$2" -v s="$sine" -v e="$extra" 'BEGIN { n = int((t - x) / s - e + 0.5); print n < 1 ? 1 : n }')
  turn_to "$(heading_of "$sine" "$(awk -v s="$sine" -v i="$3" 'BEGIN { print i * sqrt(1 - s * s) }')")"
  leg "$1" "$steps" 2
  extra=$(awk -v a="$from" -v b="$hx" -v s="$sine" -v n="$steps" \
    'BEGIN { e = (b - a) / s - n; if (e < 0) e = 0; if (e > 12) e = 12; print e }')
}
# Slides him there until he stands within a quarter metre of TARGET.
slide_until() {
  slide_x "$@"
  local again
  for again in 1 2 3 4; do
    awk -v x="$hx" -v t="$2" 'BEGIN { exit !(x < t - 0.25 || x > t + 0.25) }' || break
    slide_x "$1_again" "$2" "$3"
  done
}
if find_window; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  key r
  wait_for_line "demo: view [first person]"
  # He starts at (-6, 5.5) facing +z, the wall before him.
  hx=-6 hz=5.5
  slide_until wall -4 1
  # Straight at the crate's north face, 13 m away: 16 m of walk.
  turn_to -1257
  leg crate 16
  # Onto the pier (its floor spans x 8..28, z -4..8), past the sailors
  # and the other crate; along its south edge until he stands south of
  # the keeper; then straight at the keeper's south side, 10.5 m away:
  # 14 m of walk.
  turn_to "$(heading_of "$(awk -v x="$hx" 'BEGIN { print 10 - x }')" "$(awk -v z="$hz" 'BEGIN { print -2 - z }')")"
  leg pier 14
  slide_until edge 10.5 -1
  turn_to 0
  leg keeper 14
  key Escape
  menu_quit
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
  # Before the keeper's south side (z 6.8), within his breadth.
  if(name STREQUAL "keeper" AND NOT (hx GREATER 10.15 AND hx LESS 10.85 AND hz GREATER 6.3 AND hz LESS 6.8))
    string(APPEND failures "the hero did not stop before the keeper: [${line}]\n")
  endif()
endforeach()
list(REMOVE_ITEM leg_names wall_again edge_again)
if(NOT leg_names STREQUAL "wall;crate;pier;edge;keeper")
  string(APPEND failures "the legs walked: [${leg_names}]\n")
endif()
demo_finish()

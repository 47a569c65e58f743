# Clicked walks from the far ends of the harbour's floors, in a real SDL
# window on a private X display (Xvfb), the mouse and the keys through
# XTEST (see DemoHeroEdgesTest.cmake): New game, R (his eyes), F5; half a
# turn and a run south to the quay's edge over the water (Shift and W held
# for two of his reports, five seconds of the scene's time apart); R and a
# click on the house's door behind the wall. Then F9 (the start again), R, and runs east
# to the pier's end and along its side to its far corner; R and the door
# again.
#   - each walk sets out from where the run ended (the quay's south edge,
#     z below -15; the pier's far corner, x above 27 and z below -3) and
#     arrives: the gold ring goes with him there ("walk marker for
#     [house_door] gone: he is there"), round the wall's east end, within
#     the test's time.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

demo_x_game_driver([=[
# A run: NAME, the mouse's sideways motion that turns the view first, and
# how many reports (five seconds of the scene's time each) Shift and W are
# held for.
run_leg() {
  "$probe" nudge "$id" "$2" 0 || echo "the mouse did not turn the view for $1" >> "$run/failures"
  run_for "$3"
}
# Back to the harbour's view, a click on the house's door and the walk's
# end: the log's walk line and its end line into walks.txt.
click_door() {
  seen_before "demo: view [harbour]"
  key r
  wait_for_more "demo: view [harbour]"
  seen_before "walk marker for [house_door] gone"
  menu_click 656 288
  wait_for_more "walk marker for [house_door] gone"
  echo "$1 $(last_line "demo: [hero] walks to [house_door]")" >> "$run/walks.txt"
  echo "$1 $(last_line "walk marker for [house_door] gone")" >> "$run/walks.txt"
}
if find_window; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  key r
  wait_for_line "demo: view [first person]"
  key F5
  wait_for_line "demo: save [quicksave] written"
  # He faces along +z; a quarter turn to the left faces +x.
  quarter=628
  run_leg south $((2 * quarter)) 2
  click_door south
  seen_before "demo: menu loads [quicksave] done"
  key F9
  wait_for_more "demo: menu loads [quicksave] done"
  seen_before "demo: view [first person]"
  key r
  wait_for_more "demo: view [first person]"
  run_leg pier_end -$quarter 3
  run_leg pier_side -$quarter 2
  click_door pier
  key Escape
  menu_quit
fi
end_run "the menu's Quit did not end the game"
]=])
demo_x_run_driver()

expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): demo: menu quits")
demo_x_check_run()

# Each walk set out from its far place and arrived.
run_lines(walks walks.txt)
set(number "(-?[0-9]+[.][0-9]+)")
set(walked "")
foreach(line IN LISTS walks)
  if(line MATCHES "^([a-z]+) .*walks to \\[house_door\\] from ${number} ${number} ${number}")
    set(name ${CMAKE_MATCH_1})
    set(wx ${CMAKE_MATCH_2})
    set(wz ${CMAKE_MATCH_4})
    list(APPEND walked ${name})
    if(name STREQUAL "south" AND NOT wz LESS -15)
      string(APPEND failures "the walk did not set out from the quay's south edge: [${line}]\n")
    elseif(name STREQUAL "pier" AND (NOT wx GREATER 27 OR NOT wz LESS -3))
      string(APPEND failures "the walk did not set out from the pier's far corner: [${line}]\n")
    endif()
  elseif(line MATCHES "^([a-z]+) .*walk marker for \\[house_door\\] gone: (.*)$")
    if(NOT CMAKE_MATCH_2 STREQUAL "he is there")
      string(APPEND failures "the walk from ${CMAKE_MATCH_1} did not arrive: [${line}]\n")
    endif()
  else()
    string(APPEND failures "a walk without its line: [${line}]\n")
  endif()
endforeach()
if(NOT walked STREQUAL "south;pier")
  string(APPEND failures "the walks to the door: [${walked}]\n")
endif()
demo_finish()

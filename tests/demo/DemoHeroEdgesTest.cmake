# The hero walked by the player in his own eyes toward every edge of the
# harbour, in a real SDL window on a private X display (Xvfb), the mouse
# and the keys through XTEST (see DemoWindowTest.cmake): New game, R (his
# eyes), then six legs, each a quarter turn of the mouse and fifteen
# seconds of the scene's time running (Shift and W held): east along the
# quay and the pier to the pier's end, the pier's side over the water,
# west across the quay to its far edge, its edge over the water before
# the camera, its east edge there, and north along it to the quay's back
# edge. The scene's time is read from the game's log: in his eyes it
# tells where he stands every five seconds of it. Then F5 and F9: the
# quick save loads, R, and he walks on in his eyes.
#   - every place he is told at lies on the walkable ground (the quay's
#     stones and the pier's floor, a few centimetres' give at their
#     edges), his feet within a metre of it: no edge let him fall, and no
#     fall had to be caught;
#   - the legs toward the pier's end and the quay's edge over the water
#     end at those edges;
#   - the loaded game plays on where he stood, at the height he was saved
#     at.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

demo_x_game_driver([=[
# A leg: NAME, then the mouse's sideways motion that turns the view a
# quarter (a negative motion turns it the other way); Shift and W held
# for three reports (fifteen seconds of the scene's time), then one more
# report where he stopped, written to legs.txt after the last report
# before the keys were held (where he set out from).
leg() {
  "$probe" nudge "$id" "$2" 0 || echo "the mouse did not turn the view for $1" >> "$run/failures"
  local from
  from=$(last_line "$report")
  run_for 3
  seen_before "$report"
  reports_more 1
  echo "$1 $(last_line "$report") from $from" >> "$run/legs.txt"
}
if find_window; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  key r
  wait_for_line "demo: view [first person]"
  # He faces along +z; a quarter turn to the left faces +x.
  quarter=628
  leg pier_end -$quarter
  leg pier_side -$quarter
  leg quay_west -$quarter
  leg quay_water $quarter
  leg quay_east $quarter
  leg quay_back $quarter
  key F5
  wait_for_line "demo: save [quicksave] written"
  seen_before "demo: menu loads [quicksave] done"
  key F9
  wait_for_more "demo: menu loads [quicksave] done"
  echo "loaded $(grep -c '' "$XDG_DATA_HOME"/Games/*/log/game.log)" > "$run/loaded.txt"
  # The loaded game in his eyes: half a turn, and a leg back along the
  # quay.
  seen_before "demo: view [first person]"
  key r
  wait_for_more "demo: view [first person]"
  # Where he stands after the load, before he walks.
  seen_before "$report"
  reports_more 1
  last_line "$report" > "$run/loaded_stand.txt"
  leg after_load $((2 * quarter))
  key Escape
  menu_quit
fi
end_run "the menu's Quit did not end the game"
]=])
demo_x_run_driver()

expect("msg(): demo: view [first person]")
expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): demo: view [first person]")
expect("msg(): demo: menu quits")
demo_x_check_run()

# Every report on the walkable ground: the edges held him, the net under
# the world never had to.
demo_x_check_on_ground(24)

# The legs' ends: the pier's end and the quay's edge over the water
# reached; after the load a leg walked him away from where he set out
# (a run of fifteen seconds along the quay: metres, not a step).
set(place "demo: character at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) in his eyes")
run_lines(legs legs.txt)
set(leg_names "")
foreach(line IN LISTS legs)
  if(NOT line MATCHES "^([a-z_]+) (.*) from (.*)$")
    string(APPEND failures "a leg without the hero's place: [${line}]\n")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(to "${CMAKE_MATCH_2}")
  set(from "${CMAKE_MATCH_3}")
  list(APPEND leg_names ${name})
  if(NOT to MATCHES "${place}")
    string(APPEND failures "a leg without the hero's place: [${line}]\n")
    continue()
  endif()
  set(to_x ${CMAKE_MATCH_1})
  set(to_z ${CMAKE_MATCH_3})
  if(name STREQUAL "pier_end" AND NOT to_x GREATER 27.5)
    string(APPEND failures "the leg toward the pier's end ended short of it: [${line}]\n")
  endif()
  if(name STREQUAL "quay_water" AND NOT to_z LESS -17.5)
    string(APPEND failures "the leg toward the quay's edge over the water ended short of it: [${line}]\n")
  endif()
  if(name STREQUAL "after_load")
    if(NOT from MATCHES "${place}")
      string(APPEND failures "where the leg after the load set out from is not known: [${line}]\n")
    else()
      set(from_x ${CMAKE_MATCH_1})
      set(from_z ${CMAKE_MATCH_3})
      foreach(v to_x to_z from_x from_z)
        centimetres(${${v}} ${v}_cm)
      endforeach()
      math(EXPR dx "${to_x_cm} - ${from_x_cm}")
      math(EXPR dz "${to_z_cm} - ${from_z_cm}")
      math(EXPR moved_squared "${dx} * ${dx} + ${dz} * ${dz}")
      if(moved_squared LESS 90000)
        string(APPEND failures "the leg after the load did not walk him 3 m: [${line}]\n")
      endif()
    endif()
  endif()
endforeach()
# The load gives him back at the height he was saved at: the last report
# before F5 and the first after the load, both standing, agree to the
# centimetre (no sinking into the stones after the load).
run_lines(loaded_stand loaded_stand.txt)
set(saved_stand "")
string(FIND "${log}" "demo: save [quicksave] written" saved_at)
if(NOT saved_at EQUAL -1)
  string(SUBSTRING "${log}" 0 ${saved_at} before_save)
  string(REGEX MATCHALL "${place}" before_reports "${before_save}")
  list(POP_BACK before_reports saved_stand)
endif()
if(NOT saved_stand MATCHES "${place}")
  string(APPEND failures "no report of where he stood before the save\n")
elseif(NOT loaded_stand MATCHES "${place}")
  string(APPEND failures "no report of where he stood after the load: [${loaded_stand}]\n")
else()
  string(REGEX MATCH "${place}" _ "${saved_stand}")
  centimetres(${CMAKE_MATCH_2} saved_y_cm)
  string(REGEX MATCH "${place}" _ "${loaded_stand}")
  centimetres(${CMAKE_MATCH_2} loaded_y_cm)
  math(EXPR sank "${saved_y_cm} - ${loaded_y_cm}")
  if(sank GREATER 1 OR sank LESS -1)
    string(APPEND failures "after the load he stood at another height than saved: [${saved_stand}] then [${loaded_stand}]\n")
  endif()
endif()
if(NOT leg_names STREQUAL "pier_end;pier_side;quay_west;quay_water;quay_east;quay_back;after_load")
  string(APPEND failures "the legs walked: [${leg_names}]\n")
endif()
demo_finish()

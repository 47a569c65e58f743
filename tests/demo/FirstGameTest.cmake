# The first game of docs/first-game.md (examples/first-game), built as the
# page says, played headless: the start menu before any scene takes the
# pointer and the click, the gardener walks to the gate the click names,
# the game saves and restores, and it ends with exit code 0; the save's
# picture, seconds of game time after the camera command, shows the garden
# from its camera waypoint (DEMO, RUN, IMAGEPROBE: see DemoRun.cmake).
set(demo_user_folder garden)
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_require(IMAGEPROBE)

demo_prepare()
demo_run_headless()
expect("msg(): garden: reset")
expect("Set camera mode to [Stillframe]")
expect("msg(): garden: menu built")
expect("msg(): garden: the pointer is over [garden_play]")
expect("msg(): garden: menu [garden_play] clicked")
expect("Success load scene [garden]")
expect("msg(): garden: scene [garden] is current")
expect("msg(): garden: the gardener walks to [gate]")
expect("msg(): garden: the gardener stands 0.")
expect("msg(): garden: save written")
expect("msg(): garden: restored, scene [garden]")
expect("msg(): garden: the end")
expect("Called exit from script")
expect("Exit from game.")
demo_check_run()
# The page's game is whole: the log reports nothing missing or refused.
demo_check_no_errors()
# The save's picture (320 x 240), taken when the walk has ended: the view
# the camera command holds. From the waypoint "garden_view" the sky fills
# the top rows and the lawn's stone (browns: red over blue) the bottom
# ones; the gardener's own pose would show sky alone. The lamp lights the
# lawn round its middle: there (x 154, y 109) it is far brighter than at
# its far corner (x 86, y 94), 10 units from the lamp.
set(slot "${user_root}/garden/save/garden.jpg")
# Each region: x, y, the channel that must exceed another (1 red, 3 blue),
# that other, by how much, and what it means when it does not.
set(regions "100|10|3|1|40|no sky at its top" "100|200|1|3|15|no lawn at its bottom, the garden is out of view")
execute_process(COMMAND ${IMAGEPROBE} "${slot}" 100 10 120 20 100 200 120 20 154 109 12 6 86 94 6 4
                RESULT_VARIABLE probe_code OUTPUT_VARIABLE probe_out ERROR_VARIABLE probe_err)
if(NOT probe_code EQUAL 0)
  string(APPEND failures "the save's picture does not decode: [${probe_out}${probe_err}]\n")
else()
  foreach(region IN LISTS regions)
    string(REPLACE "|" ";" fields "${region}")
    list(GET fields 0 x)
    list(GET fields 1 y)
    list(GET fields 2 over)
    list(GET fields 3 under)
    list(GET fields 4 margin)
    list(GET fields 5 meaning)
    if(NOT probe_out MATCHES "region ${x} ${y} ([0-9]+) ([0-9]+) ([0-9]+)")
      string(APPEND failures "the save's picture shows ${meaning}: [${probe_out}]\n")
    else()
      math(EXPR difference "${CMAKE_MATCH_${over}} - ${CMAKE_MATCH_${under}}")
      if(difference LESS margin)
        string(APPEND failures "the save's picture shows ${meaning}: [${probe_out}]\n")
      endif()
    endif()
  endforeach()
  # Each region's brightness: the sum of its mean channels.
  set(pool 0)
  set(far 1000)
  foreach(region "pool|154 109" "far|86 94")
    string(REPLACE "|" ";" fields "${region}")
    list(GET fields 0 name)
    list(GET fields 1 at)
    if(probe_out MATCHES "region ${at} ([0-9]+) ([0-9]+) ([0-9]+)")
      math(EXPR ${name} "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
    endif()
  endforeach()
  math(EXPR far_bound "${far} * 3 / 2")
  if(NOT pool GREATER far_bound)
    string(APPEND failures "the save's picture shows no pool of light under the lamp: [${probe_out}]\n")
  endif()
endif()
demo_finish()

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
string(REGEX MATCHALL "[^\n]* (Error|SysError) +\\|[^\n]*" errors "${log}")
if(errors)
  string(REPLACE ";" "\n" errors "${errors}")
  string(APPEND failures "the log reports errors:\n${errors}\n")
endif()
# The save's picture (320 x 240), taken when the walk has ended: the view
# the camera command left stays. From the waypoint "garden_view" the sky
# fills the top rows and the lawn's stone (browns: red over blue) the
# bottom ones; the gardener's own pose would show sky alone.
set(slot "${user_root}/garden/save/garden.jpg")
execute_process(COMMAND ${IMAGEPROBE} "${slot}" 100 10 120 20 100 200 120 20
                RESULT_VARIABLE probe_code OUTPUT_VARIABLE probe_out ERROR_VARIABLE probe_err)
if(NOT probe_code EQUAL 0 OR NOT probe_out MATCHES "region 100 10 ([0-9]+) ([0-9]+) ([0-9]+)")
  string(APPEND failures "the save's picture does not decode: [${probe_out}${probe_err}]\n")
else()
  math(EXPR sky_blue "${CMAKE_MATCH_3} - ${CMAKE_MATCH_1}")
  if(sky_blue LESS 40)
    string(APPEND failures "the save's picture shows no sky at its top: [${probe_out}]\n")
  endif()
  if(NOT probe_out MATCHES "region 100 200 ([0-9]+) ([0-9]+) ([0-9]+)")
    string(APPEND failures "the save's picture has no bottom region: [${probe_out}]\n")
  else()
    math(EXPR lawn_brown "${CMAKE_MATCH_1} - ${CMAKE_MATCH_3}")
    if(lawn_brown LESS 15)
      string(APPEND failures "the save's picture shows no lawn at its bottom, the garden is out of view: [${probe_out}]\n")
    endif()
  endif()
endif()
demo_finish()

# The game in a window on a private X display (Xvfb) whose server goes away
# under it: the game says in its log that its display is gone and ends with
# exit code 1, without a sanitizer's report (the process used to end inside
# Xlib through exit(), whose static destructors released the input devices
# after their registry was gone). PROBE: the xwindowprobe helper (it sets
# the display's work area). (DEMO, RUN: see DemoRun.cmake.) Skipped with a
# message only where Xvfb cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_require(PROBE)

demo_prepare()
file(WRITE "${RUN}/appdata/Games/lighthouse/setup.ini" "[video]\nwindowMode = yes\nres_width = 1024\nres_height = 768\n")

string(CONCAT driver [=[
run=$1 game_path=$2 probe=$3
screen=1280x960 work_height=960
]=] "${demo_x_start}" [=[
"$game_path" &
game=$!
]=] "${demo_wait_for_menu}" [=[
kill -0 "$game" 2>/dev/null || echo "the game ended before its display went" >> "$run/failures"
kill "$xvfb"
await_end "the game went on without its display"
echo "$?" > "$run/game_exit"
wait "$xvfb" 2>/dev/null
exit 0
]=])
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${demo_environment}
          bash -c "${driver}" driver ${RUN} ${RUN}/demo/bin/game ${PROBE}
  WORKING_DIRECTORY "${RUN}/cwd"
  TIMEOUT ${demo_x_driver_timeout}
  RESULT_VARIABLE driver_code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

demo_x_skip_if_no_display()

if(EXISTS "${RUN}/failures")
  file(READ "${RUN}/failures" failures)
endif()
file(READ "${RUN}/game_exit" game_exit)
string(STRIP "${game_exit}" game_exit)
if(NOT game_exit STREQUAL "1")
  string(APPEND failures "the game's exit code [${game_exit}], expected 1\nstderr:\n${err}\n")
endif()
if(err MATCHES "Sanitizer|runtime error")
  string(APPEND failures "a sanitizer's report:\n${err}\n")
endif()
expect("msg(): demo: menu built")
expect("The display is gone: the game ends")
# The game's own exit code is checked above; the run's checks read the log.
set(exit_code 0)
demo_check_run()
demo_finish()

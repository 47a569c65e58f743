# The built demo's headless tour stopped by one SIGTERM at a moment its log
# tells: the game ends cleanly with exit code 0, its release run to its
# end, and nothing reported (no crash, no sanitizer). CASE names the
# moment, the log line the signal waits for:
#   startup  the log's first lines: the game is still starting
#   play     the first scene is current: the script takes the stop as a
#            window close
#   save     the tour is about to save: the save runs as the signal comes
#   release  "Release resources...": the game is letting its resources go
#   exit     "Exit from game.": the process is ending
#   DEMO, RUN  see DemoRun.cmake
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_require(CASE)

if(CASE STREQUAL "startup")
  set(line "Executable launched from [")
elseif(CASE STREQUAL "play")
  set(line "demo: scene [")
elseif(CASE STREQUAL "save")
  set(line "] before the save")
elseif(CASE STREQUAL "release")
  set(line "Release resources...")
elseif(CASE STREQUAL "exit")
  set(line "Exit from game.")
else()
  message(FATAL_ERROR "unknown CASE [${CASE}]")
endif()

demo_prepare()
# The signal is sent as soon as the line is in the log (or once the game
# has ended without it, which the checks below report); the shell answers
# the game's own exit code. The log's lines reach its file as they are
# written, from the moment the game's title names its folder. A game that
# wrote the line and ended between two looks at the log (its last line,
# "Exit from game.", comes a moment before its end) said it all the same.
string(CONCAT driver [=[
"$1" & game=$!
said() { grep -qsF -- "$2" "$XDG_DATA_HOME"/Games/*/log/game.log; }
while kill -0 "$game" 2>/dev/null && ! said "$@"; do
  sleep 0.05
done
seen=no
said "$@" && seen=yes
kill -TERM "$game" 2>/dev/null
echo "line seen: $seen" >&2
wait "$game"
]=])
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${demo_environment} SDL_VIDEODRIVER=offscreen
          ${demo_guard} bash -c "${driver}" driver ${RUN}/demo/bin/game "${line}"
  WORKING_DIRECTORY "${RUN}/cwd"
  RESULT_VARIABLE exit_code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

string(FIND "${err}" "line seen: yes" seen)
if(seen EQUAL -1)
  string(APPEND failures "the game ended before its log said [${line}]\n")
endif()
string(REPLACE "line seen: yes\n" "" err "${err}")
expect("${line}")
if(CASE STREQUAL "startup")
  expect("Stop signal received 1 time(s): the game ends")
elseif(CASE STREQUAL "play" OR CASE STREQUAL "save")
  if(CASE STREQUAL "save")
    # The save the signal came in runs whole.
    expect("] written")
  endif()
  # The script takes the first stop as the window's close.
  expect("msg(): demo: window closed")
  expect("Called exit from script")
endif()
if(NOT CASE STREQUAL "release" AND NOT CASE STREQUAL "exit")
  expect("Release resources...")
endif()
if(NOT CASE STREQUAL "exit")
  expect("Exit from game.")
endif()
demo_check_run()
# A stop the script took needs no second: the game ended on the first.
if(CASE STREQUAL "play" OR CASE STREQUAL "save")
  string(FIND "${log}" "Stop signal received" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "the game ended on the stop signal, not through its script or its own end\n")
  endif()
endif()
demo_finish()

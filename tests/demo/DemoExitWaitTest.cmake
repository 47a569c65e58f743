# A windowed game asked to quit on its start menu (SIGTERM) while the GL
# driver's shader cache writers are starved: the game and four busy loops
# share one core from the game's start, over a new shader cache, so the
# writers (which the driver runs at the lowest priority) still hold the
# menu's programs when the signal comes, and the window's end waits for
# them. From its release's start ("Release resources...") the game ends
# within the exit's limit for the driver (10 s, the margin below for a
# busy machine's release steps around it), its log naming the wait. (The
# game's frames on its starved core take seconds to read the signal, and
# the leak check at its exit as long again: neither is the driver's wait,
# and the leak check is left out of this run.) UNPRIVILEGED: the game runs as an unprivileged user (nobody, where
# the test runs as root), whom the system refuses to raise the writers'
# priority: the limit alone bounds the wait, and the log says so.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
file(REMOVE_RECURSE "${RUN}")
demo_x_prepare_windowed()

# The exit's limit for the driver (GLContext::kDriverEndLimit) and the
# time a busy machine may add to it: the release's other steps and the
# process's end, at a fifth of a core.
set(limit_seconds 10)
set(margin_seconds 10)

set(cache "${RUN}/shader-cache")
file(MAKE_DIRECTORY "${cache}")
list(APPEND demo_environment MESA_SHADER_CACHE_DIR=${cache}
     "ASAN_OPTIONS=$ENV{ASAN_OPTIONS}:detect_leaks=0")
set(as_user "")
if(UNPRIVILEGED)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    # The player's folders are the player's own.
    execute_process(COMMAND chown -R nobody:nogroup "${RUN}/appdata" "${RUN}/runtime" "${RUN}/cwd" "${cache}"
                    RESULT_VARIABLE chowned)
    if(NOT chowned EQUAL 0)
      message(FATAL_ERROR "the run's folders could not be given to nobody")
    endif()
    set(as_user setpriv --reuid=nobody --regid=nogroup --clear-groups)
  endif()
endif()

string(CONCAT driver [=[
run=$1 game_path=$2 probe=$3 title=$4
shift 4
]=] "${demo_x_windowed}" "${demo_x_start}" [=[
# One core of those the test may use: the game and the busy loops on it.
loops=4
core=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
busy=()
for i in $(seq 1 "$loops"); do
  taskset -c "$core" bash -c 'while :; do :; done' &
  busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null' EXIT
taskset -c "$core" "$@" "$game_path" &
game=$!
]=] "${demo_wait_for_menu}" [=[
]=] "${demo_x_helpers}" [=[
if find_window; then
  kill -TERM "$game"
  await log_has "Release resources..."
  released=$EPOCHREALTIME
  await_end "the game did not end after the stop signal"
  code=$?
  echo "$released $EPOCHREALTIME" > "$run/times"
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  exit $code
fi
end_run "the game did not end"
]=])
demo_x_run_driver(${as_user})

expect("msg(): demo: menu built")
expect("msg(): demo: window closed")
expect("Release resources...")
demo_x_check_run()
# The log names the wait before it begins; for the unprivileged player it
# says that the writers keep their priority.
set(named "Exit: the window's end waits for the GL driver's threads")
if(UNPRIVILEGED)
  list(APPEND named "the GL driver's shader cache writers keep their low priority")
endif()
foreach(line IN LISTS named)
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    string(APPEND failures "the log does not say [${line}]\n")
  endif()
endforeach()

run_lines(times times)
if(NOT times MATCHES "^([0-9]+)[.,]([0-9]+) ([0-9]+)[.,]([0-9]+)$")
  string(APPEND failures "the game did not start its release: [${times}]\n")
else()
  # Milliseconds from the release's start to the game's end.
  string(SUBSTRING "${CMAKE_MATCH_2}000" 0 3 sent_ms)
  string(SUBSTRING "${CMAKE_MATCH_4}000" 0 3 ended_ms)
  math(EXPR took "(${CMAKE_MATCH_3} - ${CMAKE_MATCH_1}) * 1000 + 1${ended_ms} - 1${sent_ms}")
  message(STATUS "the game ended ${took} ms after its release began")
  math(EXPR allowed "(${limit_seconds} + ${margin_seconds}) * 1000")
  if(took GREATER allowed)
    string(APPEND failures "the game ended ${took} ms after its release began, more than ${allowed} ms\n")
  endif()
endif()
demo_finish()

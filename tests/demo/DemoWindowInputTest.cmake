# The player's keyboard and mouse on the built demo in a real SDL window on a
# private X display (Xvfb) without a window manager, full screen on a 16:9
# display (1280 x 720: black bars beside the 5:4 picture), its frames slowed
# to about four a second as on a slow machine:
#   - the keyboard focus was left on no window (as where a window that held
#     it closed): the game's window takes it, and a key sent without giving
#     any window the focus reaches the game;
#   - the game's arrow stands under the mouse over both bars;
#   - sixty letters typed into the Options page's name field, then Return:
#     the name is taken within a few frames of the Return;
#   - a name with letters beyond ASCII ("Zoë ß 日本") is kept whole in
#     setup.ini.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp), preloaded to
#          slow the frames and count them
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_require(PROBE PRESENT_PROBE)

set(title "Lighthouse")
demo_prepare()
set(setup_ini "${RUN}/appdata/Games/lighthouse/setup.ini")
set(name_typed "Zoë ß 日本")
# Sixty letters, none of them a key the game's menu uses.
set(burst "")
foreach(i RANGE 1 6)
  string(APPEND burst "abcdefghij")
endforeach()

string(CONCAT driver [=[
run=$1 game=$2 probe=$3 present_probe=$4 name=$5 burst=$6 title=$7
screen=1280x720 work_height=720
bw=1280 bh=720
]=] "${demo_x_start}" [=[
# The keyboard focus on no window, where the window that held it closed.
"$probe" unfocus || echo "the focus was not taken away" >> "$run/failures"
: > "$run/presents"
PRESENT_PROBE_FD=3 PRESENT_PROBE_DELAY_MS=250 LD_PRELOAD="$present_probe" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" "$game" 3>>"$run/presents" &
game=$!
]=] "${demo_wait_for_menu}" [=[
]=] "${demo_x_helpers}" [=[
if find_window; then
  # The window took the keyboard: a key sent to no window in particular
  # reaches the game's handlers.
  "$probe" focus > "$run/focus.txt" || echo "the focus was not read" >> "$run/failures"
  "$probe" send Prior || echo "Page Up was not pressed" >> "$run/failures"
  wait_for_line "demo: scroll up"
  # The arrow over the bars beside the picture, left and right, where the
  # mouse is.
  for spot in "100 360" "1180 360"; do
    read -r ax ay <<< "$spot"
    "$probe" move "$id" "$ax" "$ay"
    pointer_settled
    echo "bar $ax $ay $tx $ty" >> "$run/bars.txt"
  done
  # Options, its name field, sixty letters and Return.
  menu_click 512 442
  menu_click 512 442
  wait_for_line "demo: name field edits"
  "$probe" type "$id" "$burst" || echo "the letters were not typed" >> "$run/failures"
  before=$(wc -l < "$run/presents")
  "$probe" key "$id" Return || echo "Return was not pressed" >> "$run/failures"
  wait_for_line "demo: player name ["
  echo "frames $before $(wc -l < "$run/presents")" > "$run/burst.txt"
  # The name again: what it holds is taken away, the new name typed.
  menu_click 512 442
  wait_for_line "demo: name field edits"
  for i in $(seq 1 21); do "$probe" key "$id" BackSpace; done
  "$probe" letters "$id" "$name" || echo "the name was not typed" >> "$run/failures"
  "$probe" key "$id" Return || echo "Return was not pressed" >> "$run/failures"
  sleep 1
  # Back keeps the settings; Quit ends the game.
  menu_click 512 592
  menu_click 512 532
fi
end_run "the menu's Quit did not end the game"
]=])
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${demo_environment}
          bash -c "${driver}" driver ${RUN} ${RUN}/demo/bin/game ${PROBE} ${PRESENT_PROBE} "${name_typed}" ${burst}
          ${title}
  WORKING_DIRECTORY "${RUN}/cwd"
  TIMEOUT 280
  RESULT_VARIABLE exit_code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

demo_x_skip_if_no_display()

expect("Enter game loop mode")
expect("msg(): demo: menu built")
expect("msg(): demo: scroll up")
expect("msg(): demo: menu [mm_options] clicked")
expect("msg(): demo: name field edits")
expect("msg(): demo: player name [")
expect("msg(): demo: menu [mm_quit] clicked")
expect("Exit from game.")
demo_check_run()
if(EXISTS "${RUN}/failures")
  file(READ "${RUN}/failures" driver_failures)
  string(APPEND failures "${driver_failures}stderr:\n${err}\n")
endif()

# The window has the keyboard focus.
demo_x_check_focus()

# The arrow's tip under the mouse over each bar (the back buffer is the
# display's size: pixel for pixel).
run_lines(bars bars.txt)
list(LENGTH bars bar_count)
if(NOT bar_count EQUAL 2)
  string(APPEND failures "the arrow was not looked for over both bars: [${bars}]\n")
endif()
foreach(bar IN LISTS bars)
  if(NOT bar MATCHES "^bar ([0-9]+) ([0-9]+) ([0-9]+) ([0-9]+)$")
    string(APPEND failures "no arrow over the bar: [${bar}]\n")
    continue()
  endif()
  math(EXPR off_x "${CMAKE_MATCH_3} - ${CMAKE_MATCH_1}")
  math(EXPR off_y "${CMAKE_MATCH_4} - ${CMAKE_MATCH_2}")
  if(off_x GREATER 1 OR off_x LESS -1 OR off_y GREATER 1 OR off_y LESS -1)
    string(APPEND failures "over the bar the arrow's tip is not at the mouse: [${bar}]\n")
  endif()
endforeach()

# The burst: Return took the name within a few frames, though sixty letters
# (120 key events) came just before it.
run_lines(burst_frames burst.txt)
if(NOT burst_frames MATCHES "^frames ([0-9]+) ([0-9]+)$")
  string(APPEND failures "the frames of the typing were not counted: [${burst_frames}]\n")
else()
  math(EXPR frames "${CMAKE_MATCH_2} - ${CMAKE_MATCH_1}")
  if(frames GREATER 6)
    string(APPEND failures "Return took the typed name ${frames} frames after it was pressed\n")
  endif()
endif()
if(NOT log MATCHES "demo: player name \\[[^]\n]*abcdefghij")
  string(APPEND failures "the typed letters did not reach the name\n")
endif()

# The name with every letter in setup.ini (UTF-8).
set(setup_text "")
if(EXISTS "${setup_ini}")
  file(READ "${setup_ini}" setup_text)
endif()
string(FIND "${setup_text}" "${name_typed}" at)
if(at EQUAL -1)
  string(APPEND failures "setup.ini does not keep the name [${name_typed}]:\n${setup_text}\n")
endif()
demo_finish()

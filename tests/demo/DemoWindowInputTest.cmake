# The player's keyboard and mouse on the built demo in a real SDL window on a
# private X display (Xvfb) without a window manager, full screen on a 16:9
# display (1280 x 720: black bars beside the 5:4 picture), its frames slowed
# to about four a second as on a slow machine:
#   - the keyboard focus was left on no window (as where a window that held
#     it closed): the game's window takes it, and a key sent without giving
#     any window the focus reaches the game;
#   - the game's arrow stands under the mouse over both bars;
#   - sixty letters typed into the Options page's name field, then Return
#     pressed while a read of the game's events is held (the present
#     probe's pump folder), so that the read takes it: the name is taken by
#     the frame of that read or the next, however busy the machine (a game
#     that took the letters' 120 key events a few a frame would still be
#     taking them);
#   - a name with letters beyond ASCII ("Zoë ß 日本") is kept whole in
#     setup.ini.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp), preloaded to
#          slow the frames, count them and hold a read of the events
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
mkdir -p "$run/pumps"
PRESENT_PROBE_FD=3 PRESENT_PROBE_DELAY_MS=250 PRESENT_PROBE_PUMPS="$run/pumps" LD_PRELOAD="$present_probe" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" "$game" 3>>"$run/presents" &
game=$!
]=] "${demo_wait_for_menu}" [=[
]=] "${demo_x_helpers}" [=[
# The game's next read of its events held by the present probe (it waits
# at the read's start), and let go (the read then empties the queue).
taken() { rm "$1" 2>/dev/null; }
hold_read() {
  rm -f "$run/pumps/waiting" "$run/pumps/go" "$run/pumps/pumped"
  : > "$run/pumps/ask"
  await taken "$run/pumps/waiting"
}
release_read() { : > "$run/pumps/go"; await taken "$run/pumps/pumped"; }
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
  # Options, its name field, sixty letters; Return pressed while a read of
  # the events is held, then the reads after it held in turn until the
  # name shows in the log (the frames between them are done by then).
  menu_click 512 442
  menu_click 512 442
  wait_for_line "demo: name field edits"
  "$probe" type "$id" "$burst" || echo "the letters were not typed" >> "$run/failures"
  hold_read || echo "the game's read of its events was not held" >> "$run/failures"
  "$probe" key "$id" Return || echo "Return was not pressed" >> "$run/failures"
  release_read || echo "the held read did not end" >> "$run/failures"
  reads=none
  for n in $(seq 1 10); do
    hold_read || break
    if log_has "demo: player name ["; then
      reads=$n
      release_read
      break
    fi
    release_read || break
  done
  echo "reads $reads" > "$run/burst.txt"
  wait_for_line "demo: player name ["
  # The name again: what it holds is taken away, the new name typed.
  menu_click 512 442
  wait_for_line "demo: name field edits"
  for i in $(seq 1 21); do "$probe" key "$id" BackSpace; done
  "$probe" letters "$id" "$name" || echo "the name was not typed" >> "$run/failures"
  seen_before "demo: player name ["
  "$probe" key "$id" Return || echo "Return was not pressed" >> "$run/failures"
  wait_for_more "demo: player name ["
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
  TIMEOUT ${demo_x_driver_timeout}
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

# The burst: the frame whose read took Return, or the next, took the name,
# though sixty letters (120 key events) came just before it: it showed in
# the log before the game's first or second read after that one began.
run_lines(burst_reads burst.txt)
if(NOT burst_reads MATCHES "^reads [12]$")
  string(APPEND failures "the name was not taken by the frame that read the Return or the next: [${burst_reads}] (reads after it)\n")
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

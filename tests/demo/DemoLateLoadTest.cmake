# A slot whose object record names a scene the save does not hold, as a
# player meets it in a real SDL window on a private X display (Xvfb), the
# mouse and the keys through XTEST (see DemoWindowTest.cmake): New game, F5
# (a quick save); the driver then copies the quick save into the slot
# "late" with one object record naming a scene the save does not hold (the
# record's own data reads as before; the load could not make the object).
# Load over the game, the late slot: the restore's check asks what the load
# asks and refuses it before the running game is let go, with the Load page
# whole, its message shown; its Back leads to the main page, whose Load
# lists the slots again, the quick save loads and plays (R); Quit.
#   PROBE        the xwindowprobe helper (XWindowProbe.cpp)
#   RECORDPROBE  the saverecordprobe helper (SaveRecordProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_require(RECORDPROBE)
demo_x_prepare_windowed()

string(CONCAT driver [=[
run=$1 game_path=$2 probe=$3 title=$4 user=$5 recordprobe=$6
]=] "${demo_x_windowed}" "${demo_x_start}" [=[
watched "$game_path" &
game=$!
]=] "${demo_wait_for_menu}" [=[
]=] "${demo_x_helpers}" [=[
if find_window; then
  # New game, then the quick save.
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  key F5
  wait_for_line "demo: save [quicksave] written"
  "$recordprobe" "$user/save/quicksave.jpg" "$user/save/late.jpg" harbour.pier_lamp > "$run/record.txt" \
    || echo "the late slot was not written" >> "$run/failures"
  touch -d "1 hour ago" "$user/save/late.jpg"
  # Load over the game: the late slot, the second row.
  key Escape
  menu_click 512 376
  wait_for_line "demo: menu lists 2 slot(s), from [quicksave]"
  seen_before "demo: menu lists 2 slot(s), from [quicksave]"
  menu_click 512 294
  wait_for_line "demo: menu says [Could not load "
  # The page is whole: Back leads to the main page, and its Load lists the
  # slots again; the quick save loads and plays.
  seen_before "demo: menu built"
  menu_click 512 592
  wait_for_more "demo: menu built"
  seen_before "demo: menu lists 2 slot(s), from [quicksave]"
  menu_click 512 376
  wait_for_more "demo: menu lists 2 slot(s), from [quicksave]"
  menu_click 512 236
  wait_for_line "demo: menu loads [quicksave] done"
  key r
  wait_for_line "demo: view [first person]"
  key Escape
  menu_quit
fi
end_run "the game did not end"
]=])
demo_x_run_driver(${user} ${RECORDPROBE})

expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: menu lists 2 slot(s), from [quicksave]")
# The saved game's check asks what the load asks: the light's parent scene
# is not in the save, and the slot is refused before the running game is
# let go.
expect("Can't find parent scene for light [harbour.pier_lamp]")
expect("msg(): demo: menu loads [late] failed")
expect("msg(): demo: menu says [Could not load ")
expect("msg(): demo: menu built")
expect("msg(): demo: menu lists 2 slot(s), from [quicksave]")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): demo: view [first person]")
expect("msg(): demo: menu quits")
demo_x_check_run()
string(FIND "${log}" "LOAD GAME [late]" let_go)
if(NOT let_go EQUAL -1)
  string(APPEND failures "the late slot let the running game go before it was refused\n")
endif()
# No button of the page was missing while the menu was open.
if(log MATCHES "demo: no menu button")
  string(APPEND failures "a menu button was missing\n")
endif()
demo_finish()

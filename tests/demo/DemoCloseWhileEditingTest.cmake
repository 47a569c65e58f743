# Alt+F4 while a name field takes the keyboard, as a player presses it in a
# real SDL window on a private X display (Xvfb) without a window manager,
# the mouse and the keys through XTEST (see DemoWindowTest.cmake). Two runs
# share the player's folder:
#   the first: the start menu's Options, its name field edits, a letter
#   typed, Alt+F4: the game ends at once;
#   the second: New game, Esc, Save, New save: its name field edits, a
#   letter typed, Alt+F4: Quit's question shows over the game and nothing
#   is saved; Alt+F4 again while the question shows ends the game.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp): the waits
#          for the game to read the input count its frames
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

demo_x_games_driver([=[
status=0
if start_game; then
  # Options, then its name field.
  menu_click 512 442
  wait_for_line "demo: menu page [menu_options] built"
  menu_click 512 442
  wait_for_line "demo: name field edits"
  key z
  key Alt_L+F4
  await_end "the game did not end (start menu)" || status=$?
  mv "$user/log/game.log" "$run/start.log"
fi
if start_game; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  seen_before "demo: menu built"
  key Escape
  wait_for_more "demo: menu built"
  # Save, then New save.
  menu_click 512 296
  wait_for_line "demo: menu page [menu_save] built"
  menu_click 512 236
  wait_for_line "demo: save name field edits"
  key z
  key Alt_L+F4
  wait_for_line "demo: menu page [menu_quit] built"
  key Alt_L+F4
  await_end "the game did not end (game)" || status=$?
fi
kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
exit $status
]=])
demo_x_run_driver(${user})

# The second run's log, in order.
expect("msg(): demo: scene [harbour] is current")
expect("msg(): demo: menu [mm_save] clicked")
expect("msg(): demo: save name field edits")
expect("msg(): demo: Alt+F4")
expect("msg(): demo: the close asks first")
expect("msg(): demo: menu page [menu_quit] built")
expect("msg(): demo: Alt+F4")
expect("msg(): demo: the close answers the question")
expect("msg(): demo: menu quits")
expect("Called exit from script")
expect("Exit from game.")
demo_x_check_run()
# The letter typed went to the field, and the field was left unsaved.
string(FIND "${log}" "demo: save [" saved)
if(NOT saved EQUAL -1)
  string(APPEND failures "a save was written while the question asked\n")
endif()

# The first run ended at once on the start menu, without asking.
demo_x_expect_run(start "msg(): demo: menu [mm_options] clicked" "msg(): demo: name field edits"
                  "msg(): demo: Alt+F4" "msg(): demo: quit" "Called exit from script" "Exit from game.")
if(run_log MATCHES "the close asks first|menu page \\[menu_quit\\]")
  string(APPEND failures "start menu: it asked before it ended\n")
endif()
demo_finish()

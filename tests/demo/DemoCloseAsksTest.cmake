# Close requests and stale presses, as a player makes them in a real SDL
# window on a private X display (Xvfb) without a window manager, the mouse
# and the keys through XTEST (see DemoWindowTest.cmake). Three runs share
# the player's folder:
#   the first: Alt+F4 on the start menu ends the game at once;
#   the second: the window's close request (WM_DELETE_WINDOW, what the
#   close box sends) on the start menu ends it at once;
#   the third: New game, F5; over the game's menu the left button pressed
#   on Quit and let go beside it on the panel, then pressed on the panel and
#   let go over Quit: nothing is clicked; the same on the Load page with the
#   quick save's row: nothing loads; Back, Esc; Alt+F4 over the game asks
#   what Quit asks and the game goes on (Back, Esc, R plays on); the close
#   request asks again, and Alt+F4 while the question shows ends the game.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp): the waits
#          for the game to read the input count its frames
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

demo_x_games_driver([=[
# Waits for the game to end; the first failing exit code is the driver's.
# The run's log is moved to NAME.log (the next run's wait for its menu
# reads its own).
end_game() {
  local code
  await_end "the game did not end ($1)"
  code=$?
  mv "$user/log/game.log" "$run/$1.log"
  [ "$status" = 0 ] && status=$code
  return 0
}
# A stale press: the left button pressed at FROM and let go at TO (points
# of the 1024 x 768 screen), the pointer led there with the button down.
drag() {
  menu_point "$1" "$2"
  "$probe" down "$id" Button1 || echo "the left button was not pressed at $1,$2" >> "$run/failures"
  after_frames 3
  menu_point "$3" "$4"
  "$probe" up "$id" Button1 || echo "the left button was not let go at $3,$4" >> "$run/failures"
  after_frames 3
}
status=0
if start_game; then
  key Alt_L+F4
  end_game alt_f4_start
fi
if start_game; then
  "$probe" close "$id" || echo "the close request was not sent" >> "$run/failures"
  end_game close_start
fi
if start_game; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  key F5
  wait_for_line "demo: save [quicksave] written"
  seen_before "demo: menu built"
  key Escape
  wait_for_more "demo: menu built"
  # Quit (496 to 560 over a game) and the panel below it.
  drag 512 528 512 604
  wait_for_line "demo: menu [mm_quit] let go beside it"
  drag 512 604 512 528
  wait_for_line "demo: menu [mm_quit] released, its press made elsewhere"
  # The Load page: the quick save's row (210 to 262) and the empty panel.
  menu_click 512 376
  wait_for_line "demo: menu lists 1 slot(s), from [quicksave]"
  drag 512 236 512 450
  wait_for_line "demo: menu [mm_slot1] let go beside it"
  drag 512 450 512 236
  wait_for_line "demo: menu [mm_slot1] released, its press made elsewhere"
  menu_click 512 592
  seen_before "demo: menu closed"
  key Escape
  wait_for_more "demo: menu closed"
  # Alt+F4 over the game asks; the game goes on.
  key Alt_L+F4
  wait_for_line "demo: menu page [menu_quit] built"
  menu_click 512 592
  seen_before "demo: menu closed"
  key Escape
  wait_for_more "demo: menu closed"
  key r
  wait_for_line "demo: view [first person]"
  # The close request asks again; Alt+F4 while the question shows ends it.
  seen_before "demo: menu page [menu_quit] built"
  "$probe" close "$id" || echo "the close request over the game was not sent" >> "$run/failures"
  wait_for_more "demo: menu page [menu_quit] built"
  key Alt_L+F4
  await_end "the game did not end (game)" || status=$?
fi
kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
exit $status
]=])
demo_x_run_driver(${user})

# The third run's log, in order.
expect("msg(): demo: scene [harbour] is current")
expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: main menu")
expect("msg(): demo: menu [mm_quit] let go beside it")
expect("msg(): demo: menu [mm_quit] released, its press made elsewhere")
expect("msg(): demo: menu [mm_load] clicked")
expect("msg(): demo: menu [mm_slot1] let go beside it")
expect("msg(): demo: menu [mm_slot1] released, its press made elsewhere")
expect("msg(): demo: menu [mm_back] clicked")
expect("msg(): demo: menu closed")
expect("msg(): demo: Alt+F4")
expect("msg(): demo: the close asks first")
expect("msg(): demo: menu page [menu_quit] built")
expect("msg(): demo: menu [mm_back] clicked")
expect("msg(): demo: menu closed")
expect("msg(): demo: view [first person]")
expect("msg(): demo: window closed")
expect("msg(): demo: the close asks first")
expect("msg(): demo: menu page [menu_quit] built")
expect("msg(): demo: Alt+F4")
expect("msg(): demo: the close answers the question")
expect("msg(): demo: menu quits")
expect("Called exit from script")
expect("Exit from game.")
demo_x_check_run()
# The stale presses clicked nothing: no Quit question before the close's,
# no load, no click of the row or of Quit.
foreach(line "demo: menu [mm_quit] clicked" "demo: menu [mm_slot1] clicked" "demo: menu loads [")
  string(FIND "${log}" "${line}" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "a stale press clicked: [${line}]\n")
  endif()
endforeach()
string(FIND "${log}" "demo: menu page [menu_quit] built" first_question)
string(FIND "${log}" "demo: the close asks first" first_ask)
if(first_question LESS first_ask)
  string(APPEND failures "the Quit question showed before a close request asked it\n")
endif()

# The first two runs ended at once on the start menu: no question.
foreach(case "alt_f4_start;demo: Alt+F4" "close_start;demo: window closed")
  list(GET case 0 name)
  list(GET case 1 request)
  demo_x_expect_run(${name} "msg(): demo: menu built" "msg(): ${request}" "msg(): demo: quit"
                    "Called exit from script" "Exit from game.")
  if(run_log MATCHES "the close asks first|menu page \\[menu_quit\\]")
    string(APPEND failures "${name}: the start menu asked before it ended\n")
  endif()
endforeach()
demo_finish()

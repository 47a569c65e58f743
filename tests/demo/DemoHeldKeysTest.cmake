# Keys held while play pauses, a save made while he runs loaded, and F5
# over the menu, in a real SDL window on a private X display (Xvfb), the
# mouse and the keys through XTEST (see DemoHeroEyesTest.cmake): F5 on the
# start menu; New game, R (his eyes), W held down; Esc, Esc (the menu
# opened and closed over the game); R, R (the harbour's view and back);
# W pressed again with Shift held, F5, both let go, F9 (the quick save
# made while he ran loaded), R; R, the pointer over where the menu's Quit
# comes, R, the left button held down, Esc, the button let go; F5 over
# the menu; Esc, R, Esc, the left button held down on the menu's empty
# area, Esc, the button let go, Esc; then the menu's Quit.
#   - F5 on the start menu says on the page why nothing is saved;
#   - W held through the menu and through the view switch acts again once
#     play goes on: his footsteps (one a stride the keys ask for, told in
#     the log) go on after the menu closed and after his eyes came back;
#   - the save made while he ran loads with him standing where he was
#     saved: where the load tells him "at the start" and where his eyes
#     tell him next, no key down, agree to the centimetre;
#   - the left button held in his eyes and let go over the menu's Quit
#     clicks nothing (its press was made in play): the game goes on;
#   - F5 over the open menu saves the game, and the page says so;
#   - the left button pressed on the menu's empty area and let go in play
#     once Esc closed the menu clicks nothing there;
#   - the menu's Quit over the game asks first.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp): the waits
#          for the game to read the input count its frames
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

demo_x_game_driver([=[
# In his eyes: waits until he has taken COUNT footsteps more, or been told
# where he stands twice more (ten seconds of the scene's time); answers
# the footsteps he took in walked_steps.
walk_steps() {
  local from_steps from_told
  from_steps=$(steps) from_told=$(told)
  walked() { [ "$(steps)" -ge $((from_steps + $1)) ] || [ "$(told)" -ge $((from_told + 2)) ]; }
  await walked "$1" || echo "the game stopped answering while he walked" >> "$run/failures"
  walked_steps=$(($(steps) - from_steps))
}
# Once play went on (the last line waited for): NAME and the footsteps he
# took (three at most) are written to walks.txt.
walks_on() {
  walk_steps 3
  echo "$1 $walked_steps" >> "$run/walks.txt"
}
if find_window; then
  # Before any game: F5 says why nothing is saved (the log's order, checked
  # below, tells it came before the game started).
  key F5
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  key r
  wait_for_line "demo: view [first person]"
  # He faces along +z: half a turn faces the quay's length.
  turn_view 1256
  hold w
  walk_steps 2
  [ "$walked_steps" -ge 2 ] || echo "W held did not walk him" >> "$run/failures"
  # W held through the menu opened and closed.
  seen_before "demo: menu built"
  key Escape
  wait_for_more "demo: menu built"
  seen_before "demo: menu closed"
  key Escape
  wait_for_more "demo: menu closed"
  walks_on menu
  # W held through the harbour's view and back to his eyes.
  seen_before "demo: view [harbour]"
  key r
  wait_for_more "demo: view [harbour]"
  seen_before "demo: view [first person]"
  key r
  wait_for_more "demo: view [first person]"
  walks_on view
  # The quick save made while he runs (W pressed afresh with Shift held),
  # loaded with no key down.
  let_go w
  hold Shift_L w
  walk_steps 2
  [ "$walked_steps" -ge 2 ] || echo "Shift and W held did not run him" >> "$run/failures"
  seen_before "demo: save [quicksave] written"
  key F5
  wait_for_more "demo: save [quicksave] written"
  let_go w Shift_L
  seen_before "at the start"
  key F9
  wait_for_more "at the start"
  last_line "at the start" > "$run/loaded_start.txt"
  seen_before "demo: view [first person]"
  key r
  wait_for_more "demo: view [first person]"
  seen_before "$report"
  wait_for_more "$report"
  last_line "$report" > "$run/loaded_eyes.txt"
  # The left button held in his eyes walks him; Esc opens the menu with
  # the pointer where it stood before R, over Quit; the button let go
  # there clicks nothing: its press was made in play.
  seen_before "demo: view [harbour]"
  key r
  wait_for_more "demo: view [harbour]"
  menu_point 512 528
  seen_before "demo: view [first person]"
  key r
  wait_for_more "demo: view [first person]"
  "$probe" down "$id" Button1 || echo "the left button was not held" >> "$run/failures"
  walk_steps 2
  [ "$walked_steps" -ge 2 ] || echo "the left button held did not walk him" >> "$run/failures"
  seen_before "demo: menu built"
  key Escape
  wait_for_more "demo: menu built"
  "$probe" up "$id" Button1
  wait_for_line "demo: menu [mm_quit] released, its press made elsewhere"
  # F5 over the open menu, then its Quit, which asks first (the log's
  # order, checked below, tells the save came before it).
  key F5
  # The other way round, in the harbour's view (where a click walks him):
  # the left button pressed on the menu's empty area, Esc closing the
  # menu, the button let go in play: no click there.
  seen_before "demo: menu closed"
  key Escape
  wait_for_more "demo: menu closed"
  seen_before "demo: view [harbour]"
  key r
  wait_for_more "demo: view [harbour]"
  seen_before "demo: menu built"
  key Escape
  wait_for_more "demo: menu built"
  menu_point 150 700
  seen_before "demo: menu closed"
  "$probe" down "$id" Button1
  key Escape
  wait_for_more "demo: menu closed"
  "$probe" up "$id" Button1
  seen_before "demo: menu built"
  key Escape
  wait_for_more "demo: menu built"
  menu_quit
fi
end_run "the menu's Quit did not end the game"
]=] WATCHED)
demo_x_run_driver()

expect("msg(): demo: menu says [No game to save yet: start one first]")
expect("msg(): demo: view [first person]")
expect("msg(): demo: menu closed")
expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): demo: main menu")
expect("msg(): demo: menu [mm_quit] released, its press made elsewhere")
expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: menu says [Quick saved (F9 loads it)]")
expect("msg(): demo: menu closed")
expect("msg(): demo: menu [mm_quit] clicked")
expect("msg(): demo: menu page [menu_quit] built")
expect("msg(): demo: menu [mm_quit_yes] clicked")
expect("msg(): demo: menu quits")
demo_x_check_run()
# The press made on the menu was no click in play once Esc closed it.
demo_log_between("msg(): demo: menu says [Quick saved (F9 loads it)]" "msg(): demo: menu [mm_quit] clicked" after_save
                 "the quick save over the menu or the menu's Quit is missing")
string(FIND "${after_save}" "msg(): demo: action" at)
if(NOT at EQUAL -1)
  string(APPEND failures "a press made on the menu clicked in play once Esc closed the menu\n")
endif()

# W held through the menu and through the view switch: he walked on.
run_lines(walks walks.txt)
set(walk_names "")
foreach(line IN LISTS walks)
  if(NOT line MATCHES "^([a-z]+) ([0-9]+)$")
    string(APPEND failures "a walk not read: [${line}]\n")
    continue()
  endif()
  list(APPEND walk_names ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_2 LESS 3)
    string(APPEND failures "with W held through the ${CMAKE_MATCH_1} he took ${CMAKE_MATCH_2} footsteps after it\n")
  endif()
endforeach()
if(NOT walk_names STREQUAL "menu;view")
  string(APPEND failures "the walks after the pauses: [${walk_names}]\n")
endif()

# The save made while he ran: loaded, he stands where he was saved.
set(place "demo: character at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)")
run_lines(start loaded_start.txt)
run_lines(eyes loaded_eyes.txt)
if(NOT start MATCHES "${place} at the start")
  string(APPEND failures "no report of where the load put him: [${start}]\n")
elseif(NOT eyes MATCHES "${place} in his eyes")
  string(APPEND failures "no report in his eyes after the load: [${eyes}]\n")
else()
  string(REGEX MATCH "${place}" _ "${start}")
  set(start_at ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
  string(REGEX MATCH "${place}" _ "${eyes}")
  set(eyes_at ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
  foreach(axis RANGE 2)
    list(GET start_at ${axis} from)
    list(GET eyes_at ${axis} to)
    centimetres(${from} from_cm)
    centimetres(${to} to_cm)
    math(EXPR moved "${to_cm} - ${from_cm}")
    if(moved GREATER 1 OR moved LESS -1)
      string(APPEND failures "the save made while he ran loaded with him drifting, no key down: "
                             "[${start}] then [${eyes}]\n")
      break()
    endif()
  endforeach()
endif()
demo_finish()

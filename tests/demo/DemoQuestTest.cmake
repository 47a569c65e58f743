# The harbour's quest played as a player does, in a real SDL window on a
# private X display (Xvfb), the mouse and the keys through XTEST (see
# DemoWindowTest.cmake). One run:
#   New game; clicks walk the hero to the house's door and the pier's end;
#   the keeper's click plays his greeting, under which Esc opens the menu:
#   the dialog ends behind it and the harbour's view waits for the menu to
#   close; the walks again; the keeper's greeting again, quick saved (F5)
#   while it plays; the lantern lit; the walks again; F9 with the pointer
#   over the keeper loads the save made in the dialog, whose end plays once
#   and whose hover cue comes back; the walks again; Quit.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

string(CONCAT driver [=[
run=$1 game=$2 probe=$3 title=$4
]=] "${demo_x_windowed}" "${demo_x_start}" [=[
watched "$game" &
game=$!
]=] "${demo_wait_for_menu}" [=[
]=] "${demo_x_helpers}" [=[
count() { grep -csF "$1" "$XDG_DATA_HOME"/Games/*/log/game.log; }
# Waits (see await) until the line shows at least $2 times.
count_reaches() { [ "$(count "$1")" -ge "$2" ]; }
wait_for_count() {
  await count_reaches "$1" "$2" || echo "the log never showed [$1] $2 times" >> "$run/failures"
}
# The walks: the house's door and the pier's end (their screen actions'
# help points), each click awaited in the log; $1 is the stage.
walks=0
walk_both() {
  walks=$((walks + 1))
  echo "walks $1" >> "$run/stages"
  menu_click 656 288
  wait_for_count "demo: [hero] walks to [house_door]" "$walks"
  menu_click 72 330
  wait_for_count "demo: [hero] walks to [pier_end]" "$walks"
}
if find_window; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  walk_both "before the dialog"
  # The keeper's greeting, the menu opened over it until it has ended.
  menu_click 170 270
  wait_for_line "demo: dialog [keeper.greet] started"
  key Escape
  wait_for_count "demo: menu built" 2
  wait_for_count "demo: dialog [keeper.greet] over" 1
  sleep 1
  key Escape
  wait_for_line "demo: menu closed"
  walk_both "after the dialog"
  # The greeting again, quick saved while it plays, then let end.
  menu_click 170 270
  wait_for_count "demo: dialog [keeper.greet] started" 2
  key F5
  wait_for_line "demo: save [quicksave] written"
  wait_for_count "demo: dialog [keeper.greet] over" 2
  # The lantern.
  menu_click 669 220
  wait_for_line "demo: quest [lamp] done"
  walk_both "after the lantern"
  # F9 with the pointer over the keeper: the save made in the dialog.
  menu_point 170 270
  wait_for_count "demo: hover over [keeper]" 1
  hovers=$(count "demo: hover over [keeper]")
  echo "load" >> "$run/stages"
  key F9
  wait_for_line "demo: menu loads [quicksave] done"
  wait_for_count "demo: hover over [keeper]" $((hovers + 1))
  wait_for_count "demo: dialog [keeper.greet] over" 3
  walk_both "after the load"
  # The dialog's end has had time to come a second time.
  sleep 3
  key Escape
  wait_for_count "demo: menu built" 3
  menu_quit
fi
end_run "the game did not end"
]=])
demo_x_run_driver()

expect("msg(): demo: scene [harbour] is current")
expect("msg(): demo: [hero] walks to [house_door]")
expect("msg(): demo: [hero] walks to [pier_end]")
expect("msg(): demo: dialog [keeper.greet] started")
expect("msg(): demo: quest [lamp] asks for the lantern")
expect("msg(): demo: [hero] walks to [house_door]")
expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: quest [lamp] done")
expect("msg(): demo: [hero] walks to [house_door]")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): demo: [hero] walks to [house_door]")
expect("msg(): demo: menu quits")
demo_x_check_run()

# Every click on the two places walked the hero: four times each, before
# and after the keeper's request, after the lantern and after the load.
foreach(place house_door pier_end)
  string(REGEX MATCHALL "demo: \\[hero\\] walks to \\[${place}\\]" walked "${log}")
  list(LENGTH walked walked_count)
  if(NOT walked_count EQUAL 4)
    string(APPEND failures "the clicks on [${place}] walked the hero ${walked_count} times, not 4\n")
  endif()
endforeach()
string(FIND "${log}" "demo: nothing to walk to" at)
if(NOT at EQUAL -1)
  string(APPEND failures "a click on a place found nothing to walk to\n")
endif()

# The dialog that ended under the menu: the harbour's view came back only
# once the menu had closed, before the next walk.
string(FIND "${log}" "msg(): demo: dialog [keeper.greet] started" talk_at)
set(built_at -1)
if(NOT talk_at EQUAL -1)
  string(SUBSTRING "${log}" ${talk_at} -1 talk)
  string(FIND "${talk}" "msg(): demo: menu built" built_at)
  string(FIND "${talk}" "msg(): demo: menu closed" closed_at)
endif()
if(built_at EQUAL -1 OR closed_at LESS built_at)
  string(APPEND failures "the menu did not open and close over the keeper's greeting\n")
else()
  math(EXPR length "${closed_at} - ${built_at}")
  string(SUBSTRING "${talk}" ${built_at} ${length} under_menu)
  string(SUBSTRING "${talk}" ${closed_at} -1 after_menu)
  string(FIND "${after_menu}" "demo: view [harbour]" view_at)
  string(FIND "${after_menu}" "demo: [hero] walks to" walk_at)
  if(NOT under_menu MATCHES "demo: dialog \\[keeper.greet\\] over")
    string(APPEND failures "the keeper's greeting did not end while the menu was open\n")
  elseif(under_menu MATCHES "demo: view \\[harbour\\]" OR NOT under_menu MATCHES "demo: \\[view\\] waits")
    string(APPEND failures "the dialog's end switched the view behind the menu\n")
  elseif(view_at EQUAL -1 OR view_at GREATER walk_at)
    string(APPEND failures "the harbour's view did not come back when the menu closed\n")
  endif()
endif()

# While the keeper talks (his second greeting, the pointer left over him)
# the cue to talk to him goes.
string(FIND "${log}" "demo: save [quicksave] written" saved_at)
if(NOT saved_at EQUAL -1)
  string(SUBSTRING "${log}" 0 ${saved_at} before_save)
  string(FIND "${before_save}" "demo: dialog [keeper.greet] started" talk_at REVERSE)
  set(from_talk "")
  if(NOT talk_at EQUAL -1)
    string(SUBSTRING "${log}" ${talk_at} -1 from_talk)
  endif()
  string(FIND "${from_talk}" "demo: dialog [keeper.greet] over" over_at)
  string(SUBSTRING "${from_talk}" 0 ${over_at} talking)
  if(NOT talking MATCHES "demo: hover over nothing")
    string(APPEND failures "the cue to talk to the keeper stayed up while he talked\n")
  endif()
endif()

# The save made in the dialog loads without errors, plays the rest of the
# dialog to its end once, and the cue over the keeper shows again.
string(FIND "${log}" "msg(): demo: menu loads [quicksave] done" loaded_at)
if(NOT loaded_at EQUAL -1)
  string(SUBSTRING "${log}" ${loaded_at} -1 after_load)
  string(REGEX MATCHALL "demo: dialog \\[keeper.greet\\] over" ends "${after_load}")
  list(LENGTH ends end_count)
  if(NOT end_count EQUAL 1)
    string(APPEND failures "after the load the keeper's greeting ended ${end_count} times, not once\n")
  endif()
  if(NOT after_load MATCHES "demo: hover over \\[keeper\\]")
    string(APPEND failures "the hover cue over the keeper did not come back after the quick load\n")
  endif()
endif()
if(log MATCHES "Can't find game object with name \\[survey")
  string(APPEND failures "the hero's position was looked for among the game objects\n")
endif()
demo_finish()

# Saving and loading as a player does, in a real SDL window on a private X
# display (Xvfb), the mouse and the keys through XTEST (see
# DemoWindowTest.cmake). Two runs share the player's folder:
#   the first: Load on the start menu says there is nothing to load; New
#   game; the rain key, then F5 (a quick save); Options with a name typed
#   over the one it showed, two letters past its limit; Esc, Save, New save
#   with a name typed over the dated one, past its limit; New save with a
#   name typed, then Esc, which gives the row back; New save with spaces
#   alone, which saves under the dated name. The driver then copies the
#   quick save into eight more slots of older dates, one of them damaged
#   and one cut short. Load over the game lists the ten it can read newest
#   first over two pages, with the seconds of the menu's saves, and says
#   that one could not be read; the damaged slot is refused with the page
#   still live and the game going on; the quick save loads and plays as a
#   new game does (R, the keeper's click); New game over it, once
#   confirmed, starts a fresh harbour; Quit.
#   the second: the name is back; Load on the start menu loads the newest
#   save, which plays (R); F9 loads the quick save over it; Quit.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

string(CONCAT driver [=[
run=$1 game_path=$2 probe=$3 title=$4 user=$5
]=] "${demo_x_windowed}" "${demo_x_start}" [=[
# One run of the game: its menu awaited and its window found.
start_game() {
  watched "$game_path" &
  game=$!
]=] "${demo_wait_for_menu}" [=[
  find_window
}
# Waits (a minute at most) for the game to end; answers its exit code.
end_game() { await_end "the game did not end"; }
]=] "${demo_x_helpers}" [=[
status=0
if start_game; then
  # Load before any save: the page says there is nothing to load.
  menu_click 512 352
  wait_for_line "demo: menu says [No saved games yet]"
  menu_click 512 592
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  # The rain on, then the quick save.
  key 1
  key F5
  wait_for_line "demo: save [quicksave] written"
  # Options: a name typed over the one shown (22 letters for a field of
  # 20), kept by Back.
  key Escape
  menu_click 512 452
  menu_click 512 442
  wait_for_line "demo: name field edits"
  "$probe" type "$id" annabellelongshoreline || echo "the name was not typed" >> "$run/failures"
  key Return
  wait_for_line "demo: player name ["
  menu_click 512 592
  # Save: New save, a name typed over the dated one (34 letters for 32).
  menu_click 512 296
  wait_for_line "demo: menu page [menu_save] built"
  menu_click 512 236
  wait_for_line "demo: save name field edits"
  "$probe" type "$id" annsavedherbeforethekeeperaskedher || echo "the save's name was not typed" >> "$run/failures"
  key Return
  wait_for_line "demo: menu says [Saved: "
  # New save again: a letter typed, then Esc gives the row back; then
  # spaces alone and Return save under the dated name.
  seen_before "demo: save name field edits"
  menu_click 512 236
  wait_for_more "demo: save name field edits"
  "$probe" type "$id" x || echo "the letter was not typed" >> "$run/failures"
  seen_before "demo: menu row [New save]"
  key Escape
  wait_for_more "demo: menu row [New save]"
  seen_before "demo: save name field edits"
  menu_click 512 236
  wait_for_more "demo: save name field edits"
  key space
  key space
  seen_before "demo: menu says [Saved: "
  key Return
  wait_for_more "demo: menu says [Saved: "
  # Eight older slots: copies of the quick save a day apart, the newest of
  # them damaged in its packed game data (its picture and footer whole),
  # and one cut to half its size (its footer gone).
  for n in 1 2 3 4 5 6; do
    cp "$user/save/quicksave.jpg" "$user/save/old$n.jpg"
    touch -d "$((10 - n)) days ago" "$user/save/old$n.jpg"
  done
  cp "$user/save/quicksave.jpg" "$user/save/damaged.jpg"
  size=$(stat -c %s "$user/save/damaged.jpg")
  head -c 4096 /dev/zero | dd of="$user/save/damaged.jpg" bs=1 seek=$((size - 6000)) conv=notrunc status=none
  touch -d "1 hour ago" "$user/save/damaged.jpg"
  head -c $((size / 2)) "$user/save/quicksave.jpg" > "$user/save/cut.jpg"
  # Load over the game: the newest first, then the older page and back.
  menu_click 512 592
  menu_click 512 376
  wait_for_line "demo: menu lists 10 slot(s), from [save_"
  wait_for_line "demo: menu says [1 - 5 of 10. 1 saved game could not be read]"
  menu_click 608 524
  wait_for_line "demo: menu lists 10 slot(s), from [old5]"
  seen_before "demo: menu lists 10 slot(s), from [save_"
  menu_click 416 524
  wait_for_more "demo: menu lists 10 slot(s), from [save_"
  # The damaged slot (the fourth row) is refused; the page goes on working.
  menu_click 512 410
  wait_for_line "demo: menu says [Could not load "
  menu_click 512 352
  wait_for_line "demo: menu loads [quicksave] done"
  # The loaded game plays as a new one: the hero's eyes and back, and the
  # keeper's click plays his greeting.
  seen_before "demo: view [harbour]"
  key r
  wait_for_line "demo: view [first person]"
  key r
  wait_for_more "demo: view [harbour]"
  menu_click 170 270
  wait_for_line "demo: dialog [keeper.greet] over"
  # New game over it: asked first, then a fresh harbour whose keeper asks
  # for the lantern again.
  key Escape
  menu_click 512 224
  wait_for_line "demo: menu page [menu_confirm] built"
  menu_click 512 428
  wait_for_line "demo: the running game ends"
  seen_before "demo: dialog [keeper.greet] over"
  menu_click 170 270
  wait_for_more "demo: dialog [keeper.greet] over"
  key Escape
  menu_quit
  end_game || status=$?
  cp "$user/log/game.log" "$run/first.log"
fi
if [ "$status" = 0 ] && start_game; then
  # The newest save from the start menu's Load, played (R), then F9.
  menu_click 512 352
  wait_for_line "demo: menu lists 10 slot(s), from [save_"
  menu_click 512 236
  wait_for_line "demo: menu loads [save_"
  key r
  wait_for_line "demo: view [first person]"
  key r
  key F9
  wait_for_line "demo: menu loads [quicksave] done"
  key Escape
  menu_quit
  end_game || status=$?
fi
kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
exit $status
]=])
demo_x_run_driver(${user})

# The second run's log in order; the first run's is read apart.
expect("msg(): demo: player name [annabellelongshoreli] from the setup")
expect("msg(): demo: menu [mm_load] clicked")
expect("msg(): demo: menu loads [save_")
expect("msg(): demo: view [first person]")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): demo: view [harbour]")
expect("msg(): demo: menu quits")
demo_x_check_run()

set(first "")
if(EXISTS "${RUN}/first.log")
  file(READ "${RUN}/first.log" first)
endif()
# The first run's lines in their order.
set(rest "${first}")
foreach(line
    "demo: menu says [No saved games yet]"
    "demo: rain on"
    "demo: save [quicksave] written"
    "demo: player name [annabellelongshoreli]"
    "demo: menu page [menu_save] built"
    "demo: menu says [Saved: annsavedherbeforethekeeperaskedh]"
    "demo: save cancelled"
    "demo: menu row [New save]"
    "demo: menu says [Saved: Harbour "
    "demo: menu says [1 - 5 of 10. 1 saved game could not be read]"
    "demo: menu lists 10 slot(s), from [save_"
    "demo: menu lists 10 slot(s), from [old5]"
    "demo: menu lists 10 slot(s), from [save_"
    "demo: menu loads [damaged] failed"
    "demo: menu says [Could not load "
    "demo: menu loads [quicksave] done"
    "demo: view [harbour]"
    "demo: view [first person]"
    "demo: dialog [keeper.greet] over"
    "demo: menu page [menu_confirm] built"
    "demo: the running game ends"
    "demo: lantern [lantern] dark"
    "demo: quest [harbour] begun"
    "demo: quest [lamp] begun"
    "demo: menu quits")
  string(FIND "${rest}" "msg(): ${line}" at)
  if(at EQUAL -1)
    string(APPEND failures "first run: missing, or out of order: ${line}\n")
  else()
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(LENGTH "${line}" length)
    string(SUBSTRING "${rest}" ${length} -1 rest)
  endif()
endforeach()
# The damaged slot was refused before the running game went: no scene was
# released for it. Spaces alone saved under the dated name, to the second,
# and the Load page gives the menu's saves their seconds.
if(NOT first MATCHES "demo: menu says \\[Saved: Harbour [0-9]+ [A-Za-z]+ [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\]")
  string(APPEND failures "spaces alone did not save under the dated name with its seconds\n")
endif()
if(NOT first MATCHES "demo: menu row \\[annsavedherbeforethekeeperaskedh\\] [A-Za-z]+ [0-9]+ [A-Za-z]+ [0-9]+, [0-9][0-9]:[0-9][0-9]:[0-9][0-9]")
  string(APPEND failures "the Load page does not give the save its time to the second\n")
endif()
string(REGEX MATCH "menu loads \\[damaged\\] failed[^\n]*\n(.*)menu loads \\[quicksave\\]" between "${first}")
set(between "${CMAKE_MATCH_1}")
if(between MATCHES "Finalize current game|demo: menu closed")
  string(APPEND failures "the refused slot let the running game or the menu go\n")
endif()
# The game that goes on keeps its sounds (the sailors' idle steps play on).
if(between MATCHES "allocate first")
  string(APPEND failures "the refused slot freed the running game's sound buffers\n")
endif()
# The rain the quick save kept came back with it; New game put it away.
foreach(line "is current after the load, rain on" "the running game ends")
  string(FIND "${first}" "${line}" at)
  if(at EQUAL -1)
    string(APPEND failures "first run: no line [${line}]\n")
  endif()
endforeach()
if(NOT first MATCHES "the running game ends.*demo: rain off")
  string(APPEND failures "New game did not start without the rain\n")
endif()
# The name taken back from the setup keeps its variable's type: no script
# error at a start, a load or a new game.
if("${first}${log}" MATCHES "New cell value has another type")
  string(APPEND failures "the player's name was given a value of another type\n")
endif()
# The player's setup keeps the name and not game.ini's comment.
file(READ "${user}/setup.ini" setup_text)
if(NOT setup_text MATCHES "player_name *= *annabellelongshoreli")
  string(APPEND failures "setup.ini does not keep the player's name:\n${setup_text}\n")
endif()
if(setup_text MATCHES "Values set here are fixed")
  string(APPEND failures "setup.ini carries game.ini's comment:\n${setup_text}\n")
endif()
if(failures)
  string(APPEND failures "--- first run's log:\n${first}\n")
endif()
demo_finish()

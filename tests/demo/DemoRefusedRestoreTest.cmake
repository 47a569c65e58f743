# Restores refused wherever a player asks for them, in a real SDL window on
# a private X display (Xvfb), the mouse and the keys through XTEST (see
# DemoWindowTest.cmake). After each the player is where he was, with a menu
# that answers every button. Two runs share the player's folder:
#   the first: New game, F5 (a quick save); the driver copies it into the
#   slot "broken", damaged in its packed game data (its picture and footer
#   whole), and into the slot "nohero", whose hero's record is renamed (a
#   small probe rewrites it). Load over the game, the broken slot: refused, the page says so;
#   Back leads to the main page, whose New game, once confirmed, starts a
#   fresh harbour. The driver damages the quick save alike: F9 is refused
#   with a line over the game; Esc opens the menu, whose New game starts a
#   fresh harbour again; Quit.
#   the second: on the start menu, Load, the broken slot, refused; Back
#   leads to the start menu, where F9 (the damaged quick save) is refused
#   too; its New game starts the harbour. Load over it, the slot without
#   the hero: the game's script refuses it from what it holds before
#   anything is loaded, the running game stays under the Load page, and
#   the page says why; the arrow stands where the mouse is, and a click without
#   moving asks for the slot again. Back, the menu closed, the pointer over
#   the house's door, F9 of the slot without the hero (copied over the
#   quick save): refused alike, the harbour goes on, the arrow where the
#   mouse is, and a click without moving sends the hero to the door; Quit.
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
# One run of the game: its menu awaited and its window found.
start_game() {
  watched "$game_path" &
  game=$!
]=] "${demo_wait_for_menu}" [=[
  find_window
}
end_game() { await_end "the game did not end"; }
# damage FILE: 512 zeros in the packed game data, which begins 12 bytes
# after the picture (its length is the footer's last word but one): the
# footer and the picture stay whole, and the Load page lists the slot.
damage() {
  local size image
  size=$(stat -c %s "$1")
  image=$(od -An -t u4 -j $((size - 8)) -N 4 "$1" | tr -d ' ')
  head -c 512 /dev/zero | dd of="$1" bs=1 seek=$((image + 12 + 64)) conv=notrunc status=none
}
# The game's arrow stands where the system's pointer is (its tip within
# two pixels), however the last load left it.
arrow_at_mouse() {
  local dx dy
  pointer_settled || return 1
  [ "$tx" != none ] || return 1
  pointer_at
  dx=$((px - tx)); dy=$((py - ty))
  [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ]
}
# A click where the mouse stands, without moving it.
click_here() { "$probe" press "$id" 1 || echo "the click without moving was not made" >> "$run/failures"; after_frames 3; }
# A New game over the running one, confirmed: the fresh harbour's view.
new_game_over_the_game() {
  seen_before "demo: view [harbour]"
  menu_click 512 224
  wait_for_line "demo: menu page [menu_confirm] built"
  menu_click 512 428
  wait_for_more "demo: view [harbour]"
}
]=] "${demo_x_helpers}" [=[
status=0
if start_game; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  key F5
  wait_for_line "demo: save [quicksave] written"
  cp "$user/save/quicksave.jpg" "$user/save/broken.jpg"
  damage "$user/save/broken.jpg"
  touch -d "1 hour ago" "$user/save/broken.jpg"
  "$recordprobe" "$user/save/quicksave.jpg" "$user/save/nohero.jpg" hero hera > "$run/record.txt" \
    || echo "the slot without the hero was not written" >> "$run/failures"
  touch -d "2 hours ago" "$user/save/nohero.jpg"
  # Load over the game: the broken slot, the second row, refused.
  key Escape
  menu_click 512 376
  wait_for_line "demo: menu lists 3 slot(s), from [quicksave]"
  menu_click 512 294
  wait_for_line "demo: menu loads [broken] failed"
  wait_for_line "demo: menu says [Could not load "
  seen_before "demo: menu built"
  menu_click 512 592
  wait_for_more "demo: menu built"
  new_game_over_the_game
  # F9 with the quick save damaged: refused over the game, the menu then
  # as it was.
  damage "$user/save/quicksave.jpg"
  key F9
  wait_for_line "demo: menu loads [quicksave] failed"
  seen_before "demo: menu built"
  key Escape
  wait_for_more "demo: menu built"
  new_game_over_the_game
  key Escape
  menu_quit
  end_game || status=$?
  cp "$user/log/game.log" "$run/first.log"
fi
if [ "$status" = 0 ] && start_game; then
  # On the start menu: Load and the broken slot, then Back and F9, each
  # refused (the window takes the keys from its first click on).
  menu_click 512 352
  wait_for_line "demo: menu lists 3 slot(s), from [quicksave]"
  menu_click 512 294
  wait_for_line "demo: menu loads [broken] failed"
  seen_before "demo: menu built"
  menu_click 512 592
  wait_for_more "demo: menu built"
  key F9
  wait_for_line "demo: menu loads [quicksave] failed"
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  # Load over the game, the slot without the hero (the third row):
  # refused, the running game back under the page, which says why.
  key Escape
  seen_before "demo: menu lists 3 slot(s), from [quicksave]"
  menu_click 512 376
  wait_for_more "demo: menu lists 3 slot(s), from [quicksave]"
  menu_click 512 352
  wait_for_line "demo: load [nohero] refused: it has no hero"
  wait_for_line "the hero is not in it]"
  arrow_at_mouse || echo "after the Load page's refused slot the arrow stood away from the mouse" >> "$run/failures"
  # The same row, clicked without moving: asked for again.
  seen_before "demo: menu loads [nohero] failed"
  click_here
  wait_for_more "demo: menu loads [nohero] failed"
  # Back, the menu closed; F9 of the slot without the hero over the game,
  # the pointer over the house's door.
  menu_click 512 592
  seen_before "demo: menu closed"
  key Escape
  wait_for_more "demo: menu closed"
  cp "$user/save/nohero.jpg" "$user/save/quicksave.jpg"
  menu_point 656 288
  seen_before "demo: menu loads [quicksave] failed"
  key F9
  wait_for_more "demo: menu loads [quicksave] failed"
  wait_for_line "demo: load [quicksave] refused: it has no hero"
  arrow_at_mouse || echo "after F9's refused slot the arrow stood away from the mouse" >> "$run/failures"
  click_here
  wait_for_line "demo: [hero] walks to [house_door]"
  key Escape
  menu_quit
  end_game || status=$?
fi
kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
exit $status
]=])
demo_x_run_driver(${user} ${RECORDPROBE})

# The second run's log in order; the first run's is read apart.
expect("msg(): demo: menu built")
expect("msg(): demo: menu lists 3 slot(s), from [quicksave]")
expect("msg(): demo: menu loads [broken] failed")
expect("msg(): demo: menu says [Could not load ")
expect("msg(): demo: menu built")
expect("msg(): demo: menu loads [quicksave] failed")
expect("msg(): demo: menu says [Could not load ")
expect("msg(): demo: new game")
expect("msg(): demo: view [harbour]")
expect("msg(): demo: load [nohero] refused: it has no hero")
expect("Can't load game [nohero]: the game's script refuses it: it has no hero")
expect("msg(): demo: menu loads [nohero] failed")
expect("msg(): demo: menu says [Could not load ")
expect("the hero is not in it]")
expect("msg(): demo: menu loads [nohero] failed")
expect("msg(): demo: load [quicksave] refused: it has no hero")
expect("Can't load game [quicksave]: the game's script refuses it: it has no hero")
expect("msg(): demo: menu loads [quicksave] failed")
expect("msg(): demo: says [Could not load ")
expect("the hero is not in it]")
expect("msg(): demo: [hero] walks to [house_door]")
expect("msg(): demo: menu quits")
demo_x_check_run()

set(first "")
if(EXISTS "${RUN}/first.log")
  file(READ "${RUN}/first.log" first)
endif()
set(rest "${first}")
foreach(line
    "demo: save [quicksave] written"
    "demo: menu lists 3 slot(s), from [quicksave]"
    "demo: menu loads [broken] failed"
    "demo: menu says [Could not load "
    "demo: menu built"
    "demo: menu page [menu_confirm] built"
    "demo: the running game ends"
    "demo: view [harbour]"
    "demo: menu loads [quicksave] failed"
    "demo: says [Could not load "
    "demo: menu built"
    "demo: menu page [menu_confirm] built"
    "demo: the running game ends"
    "demo: view [harbour]"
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
# Every refusal came before anything was let go (the damaged slots by
# their check, the slot without the hero by the game's judge): no load of
# a refused slot began, none was said to be loaded, the running game was
# never loaded back, and every page built.
foreach(text "${first}" "${log}")
  if(text MATCHES "LOAD GAME \\[(broken|quicksave|nohero)\\]")
    string(APPEND failures "a refused slot let the running game go\n")
  endif()
  if(text MATCHES "the running game is kept|came back without its still frames")
    string(APPEND failures "the running game was loaded back after a refusal\n")
  endif()
  if(text MATCHES "SUCCESS LOADED GAME \\[(broken|quicksave|nohero)\\]")
    string(APPEND failures "a refused slot was said to be loaded\n")
  endif()
  if(text MATCHES "demo: menu page \\[[a-z_]+\\] failed|Fail to create stillframe|demo: menu not built")
    string(APPEND failures "a menu page was built over the one that stood\n")
  endif()
endforeach()
demo_finish()

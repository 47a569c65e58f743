# The first game's start menu as a player meets it in a real SDL window on a
# private X display (Xvfb), the mouse through XTEST (see
# DemoWindowDriver.cmake): before any scene the frame is drawn (the clear
# colour 0x406080 around the Play button), the game's pointer is led over
# the button and a click on it loads the garden; the window's close box
# ends the game.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
set(demo_user_folder garden)
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_require(PROBE)
set(title "Garden")
demo_prepare()
file(WRITE "${RUN}/appdata/Games/garden/setup.ini" "[video]\nwindowMode = yes\nres_width = 1024\nres_height = 768\n")
string(REPLACE "demo: menu built" "garden: menu built" garden_wait_for_menu "${demo_wait_for_menu}")

string(CONCAT driver [=[
run=$1 game_path=$2 probe=$3 title=$4
]=] "${demo_x_windowed}" "${demo_x_start}" [=[
"$game_path" &
game=$!
]=] "${garden_wait_for_menu}" [=[
]=] "${demo_x_helpers}" [=[
if find_window; then
  sleep 2
  # The menu's frame: the clear colour in a corner of the picture, the
  # button in its middle.
  read -r cx cy <<< "$(menu_at 60 60)"
  "$probe" shot "$run/menu.ppm" "$((cx - 10))" "$((cy - 10))" 20 20 | grep '^mean ' > "$run/clear.txt"
  read -r bx by <<< "$(menu_at 470 400)"
  "$probe" shot "$run/menu.ppm" "$((bx - 10))" "$((by - 8))" 20 16 | grep '^mean ' > "$run/button.txt"
  menu_click 512 384
  wait_for_line "garden: scene [garden] is current"
  "$probe" close "$id"
fi
end_run "the game did not end"
]=])
demo_x_run_driver()

expect("msg(): garden: menu built")
expect("msg(): garden: the pointer is over [garden_play]")
expect("msg(): garden: menu [garden_play] clicked")
expect("msg(): garden: scene [garden] is current")
expect("Called exit from script")
demo_x_check_run()
# The clear colour 0x406080 (64, 96, 128) where no item is; the button's
# blue or, under the pointer, its gold in the middle: a frame was drawn.
# Each shot's distance from the clear colour: the sum of its channels'.
function(distance_from_clear shot out)
  file(READ "${RUN}/${shot}.txt" text)
  if(NOT text MATCHES "mean ([0-9]+) ([0-9]+) ([0-9]+)")
    set(${out} -1 PARENT_SCOPE)
    return()
  endif()
  set(sum 0)
  foreach(pair "${CMAKE_MATCH_1};64" "${CMAKE_MATCH_2};96" "${CMAKE_MATCH_3};128")
    list(GET pair 0 a)
    list(GET pair 1 b)
    math(EXPR d "${a} - ${b}")
    if(d LESS 0)
      math(EXPR d "0 - ${d}")
    endif()
    math(EXPR sum "${sum} + ${d}")
  endforeach()
  set(${out} ${sum} PARENT_SCOPE)
endfunction()
distance_from_clear(clear corner)
distance_from_clear(button middle)
if(corner LESS 0 OR corner GREATER 24)
  file(READ "${RUN}/clear.txt" clear)
  string(APPEND failures "the menu's corner is not the clear colour 0x406080: [${clear}]\n")
endif()
if(middle LESS 30)
  file(READ "${RUN}/button.txt" button)
  string(APPEND failures "the menu's button is not drawn over the clear colour: [${button}]\n")
endif()
demo_finish()

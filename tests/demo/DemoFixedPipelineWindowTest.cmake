# The game drawn without shaders (setup.ini: details "minimum"), played in
# a real SDL window on a private X display (Xvfb), the mouse and the keys
# through XTEST (see DemoWindowTest.cmake): New game; fifteen seconds of
# the scene's time in his eyes (three of the hero's reports) and the
# harbour's view again, the sea drawn by the fixed-function water path all
# along; then the pointer leads a click on the keeper, whose greeting shows
# its first subtitle, and Esc opens the game's menu. Every draw after the
# sea's reads the device as it expects it:
#   - the pink pointer shows whole where the mouse leads it (the click on
#     the keeper reached him);
#   - the greeting's subtitle shows its white letters in its row;
#   - each of the menu's five buttons shows its label's white letters.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()
file(APPEND "${user}/setup.ini" "details = minimum\n")

demo_x_game_driver([=[
# A shot of an area of the 1024 x 768 still-frame screen (left, top,
# right, bottom): its "white" and "pointer" lines, one line NAME WHITE
# POINTER... in letters.txt.
letters_in() {
  local ax ay ax2 ay2
  read -r ax ay <<< "$(menu_at "$2" "$3")"
  read -r ax2 ay2 <<< "$(menu_at "$4" "$5")"
  "$probe" shot "$run/$1.ppm" $((x + ax)) $((y + ay)) $((ax2 - ax)) $((ay2 - ay)) > "$run/$1.txt" ||
    { echo "no shot of $1" >> "$run/failures"; return 1; }
  echo "$1 $(grep '^white' "$run/$1.txt" | cut -d' ' -f2) $(grep '^pointer' "$run/$1.txt")" >> "$run/letters.txt"
}
if find_window; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  key r
  wait_for_line "demo: view [first person]"
  seen_before "$report"
  reports_more 3
  seen_before "demo: view [harbour]"
  key r
  wait_for_more "demo: view [harbour]"
  after_frames 5
  # The subtitle's row before the greeting: what the harbour shows there.
  letters_in row_before 112 680 912 716
  menu_click 170 270
  wait_for_line "demo: subtitle [hello] shown"
  after_frames 3
  letters_in subtitle 112 680 912 716
  # The pointer where the click left it, over the keeper.
  letters_in pointer 120 220 220 320
  key Escape
  wait_for_line "demo: menu built"
  after_frames 3
  # The game's menu: five buttons at x 380, rows 76 apart from 192, each
  # label's letters 20 below the button's top.
  for row in 192 268 344 420 496; do
    letters_in "button_$row" 404 $((row + 14)) 620 $((row + 46))
  done
  menu_quit
fi
end_run "the menu's Quit did not end the game"
]=] WATCHED)
demo_x_run_driver()

expect("Try connect to fixed pipeline")
expect("msg(): demo: view [harbour]")
expect("msg(): demo: view [first person]")
expect("msg(): demo: subtitle [hello] shown")
expect("msg(): demo: menu quits")
demo_x_check_run()

run_lines(letters letters.txt)
set(seen_shots "")
set(row_white 0)
foreach(line IN LISTS letters)
  if(NOT line MATCHES "^([a-z_0-9]+) ([0-9]+) pointer (.*)$")
    string(APPEND failures "a shot was not read: [${line}]\n")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(white ${CMAKE_MATCH_2})
  set(pointer "${CMAKE_MATCH_3}")
  list(APPEND seen_shots ${name})
  if(name STREQUAL "row_before")
    set(row_white ${white})
  elseif(name STREQUAL "subtitle")
    # A line of 24-pixel letters: hundreds of white pixels more than the
    # harbour shows in that row.
    math(EXPR added "${white} - ${row_white}")
    if(added LESS 300)
      string(APPEND failures "the subtitle shows no letters: ${white} white pixels in its row, ${row_white} "
                             "before it [${RUN}/subtitle.ppm]\n")
    endif()
  elseif(name STREQUAL "pointer")
    # The arrow whole: its pink in many pixels, not a few stray ones.
    if(NOT pointer MATCHES "^([0-9]+) ([0-9]+) ([0-9]+)$" OR CMAKE_MATCH_3 LESS 60)
      string(APPEND failures "the pointer is not drawn whole over the keeper: [${pointer}] [${RUN}/pointer.ppm]\n")
    endif()
  elseif(white LESS 100)
    string(APPEND failures "the menu's ${name} shows no label: ${white} white pixels [${RUN}/${name}.ppm]\n")
  endif()
endforeach()
if(NOT seen_shots STREQUAL "row_before;subtitle;pointer;button_192;button_268;button_344;button_420;button_496")
  string(APPEND failures "the shots taken: [${seen_shots}]\n")
endif()
demo_finish()

# What the player sees in the hero's eyes while he walks and runs, and his
# run held through a quick save, in a real SDL window on a private X
# display (Xvfb), the mouse and the keys through XTEST (see
# DemoWindowTest.cmake): New game, R (his eyes), the view turned half
# round with the mouse (down the quay's length), W held for eight of his
# footsteps (the game tells each in its log, one a stride the keys ask
# for); then Shift and W held down on along the quay (his run needs room:
# eight metres east of him the edge would stop him within five strides),
# F5 while both are down, and both held on for five footsteps after the
# save was written
# (or until the game has told twice where he stands, five seconds of the
# scene's time at least). Pictures of his view are taken one after
# another all along, three at least in each leg.
#   - no picture shows the inside of a model: none is mostly one flat dark
#     colour (his own body seen from within filled the view with its dark
#     blue, the stone still frame alone on top);
#   - W held before the save walked him: the place the game tells after
#     that walk lies a stride from the one it told before (he stands still
#     at both);
#   - the keys held through the save kept acting: his footsteps (one a
#     stride the keys ask for, told in the log) go on after it.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp): the waits
#          for the game to read the input count its frames
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

demo_x_game_driver([=[
# The picture of the camera's viewport (the still-frame screen's 1024 x 768
# over it): the probe's figures, one line a picture in pictures.txt, named
# by NAME; a picture mostly of one colour is kept as NAME.ppm.
picture() {
  picture_in_window
  "$probe" flat $((x + sx + vx * sw / bw)) $((y + sy + vy * sh / bh)) $((vw * sw / bw)) $((vh * sh / bh)) \
    "$run/$1.ppm" > "$run/flat.txt" || { echo "no picture $1" >> "$run/failures"; return 1; }
  echo "$1 $(cat "$run/flat.txt")" >> "$run/pictures.txt"
}
# Pictures one after another, three at least, until he has taken STEPS
# more footsteps than seen_steps holds (his footsteps in his eyes come one
# a stride the keys ask for), or been told where he stands twice more than
# seen_before took.
pictures_until_steps() {
  local name=$1 count=$2 n=0
  while [ "$n" -lt 3 ] ||
        { [ "$(steps)" -lt $((seen_steps + count)) ] && [ "$(told)" -lt $((seen + 2)) ]; }; do
    kill -0 "$game" 2>/dev/null || break
    n=$((n + 1))
    picture "$name-$n"
  done
}
if find_window; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  key r
  wait_for_line "demo: view [first person]"
  # He faces along +z; half a turn of the mouse faces the quay's length
  # (-z).
  quarter=628
  turn_view $((2 * quarter))
  picture turned
  # Where he stands before the walk and after it: the next report of his
  # place each time (he stands still at both).
  seen_before "$report"
  wait_for_more "$report"
  last_line "$report" > "$run/before_walk"
  seen_before "$report"
  seen_steps=$(steps)
  hold w
  pictures_until_steps walk 8
  let_go w
  seen_before "$report"
  wait_for_more "$report"
  last_line "$report" > "$run/after_walk"
  hold Shift_L w
  key F5
  wait_for_line "demo: save [quicksave] written"
  seen_before "$report"
  seen_steps=$(steps)
  pictures_until_steps run 5
  let_go w Shift_L
  key Escape
  menu_quit
fi
end_run "the menu's Quit did not end the game"
]=] WATCHED)
demo_x_run_driver()

expect("msg(): demo: view [first person]")
expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: menu quits")
demo_x_check_run()

# Every picture: no dark colour (no channel above 100: not the sky) fills
# half of it or more.
run_lines(pictures pictures.txt)
list(LENGTH pictures picture_count)
if(picture_count LESS 7)
  string(APPEND failures "only ${picture_count} pictures were taken in his eyes\n")
endif()
foreach(line IN LISTS pictures)
  if(NOT line MATCHES "^([a-z]+-?[0-9]*) flat ([0-9]+) ([0-9]+) (([0-9]+) ([0-9]+) ([0-9]+))$")
    string(APPEND failures "a picture was not read: [${line}]\n")
    continue()
  endif()
  math(EXPR flat_percent "${CMAKE_MATCH_2} * 100 / ${CMAKE_MATCH_3}")
  if(flat_percent GREATER_EQUAL 50 AND CMAKE_MATCH_5 LESS_EQUAL 100 AND CMAKE_MATCH_6 LESS_EQUAL 100
     AND CMAKE_MATCH_7 LESS_EQUAL 100)
    string(APPEND failures "the picture ${CMAKE_MATCH_1} is ${flat_percent}% one flat dark colour (${CMAKE_MATCH_4}): "
                           "the inside of a model ([${RUN}/${CMAKE_MATCH_1}.ppm])\n")
  endif()
endforeach()

# W held before the save walked him: his place told after the walk lies a
# stride at least from the one told before it (the pictures of a hero who
# never moved would show nothing of his walk).
set(places "")
foreach(leg before_walk after_walk)
  set(place "")
  if(EXISTS "${RUN}/${leg}")
    file(READ "${RUN}/${leg}" place)
  endif()
  # The report's figures have two decimals: hundredths as whole numbers.
  if(place MATCHES "character at (-?)([0-9]+)\\.([0-9][0-9]) -?[0-9]+\\.[0-9][0-9] (-?)([0-9]+)\\.([0-9][0-9])")
    math(EXPR x "${CMAKE_MATCH_1}(${CMAKE_MATCH_2} * 100 + 1${CMAKE_MATCH_3} - 100)")
    math(EXPR z "${CMAKE_MATCH_4}(${CMAKE_MATCH_5} * 100 + 1${CMAKE_MATCH_6} - 100)")
    list(APPEND places ${x} ${z})
  else()
    string(APPEND failures "his place ${leg} was not told: [${place}]\n")
  endif()
endforeach()
list(LENGTH places place_count)
if(place_count EQUAL 4)
  list(GET places 0 x0)
  list(GET places 1 z0)
  list(GET places 2 x1)
  list(GET places 3 z1)
  math(EXPR walked2 "(${x1} - ${x0}) * (${x1} - ${x0}) + (${z1} - ${z0}) * (${z1} - ${z0})")
  if(walked2 LESS 10000)
    string(APPEND failures "with W held in his eyes he did not walk a stride: from (${x0}, ${z0}) to (${x1}, ${z1}) "
                           "hundredths\n")
  endif()
endif()

# The keys held through the save kept acting: his footsteps in his eyes
# went on after it was written (he stands still from the keys' release to
# the end).
string(FIND "${log}" "msg(): demo: save [quicksave] written" saved)
set(step_count 0)
if(saved GREATER -1)
  string(SUBSTRING "${log}" ${saved} -1 after_save)
  string(REGEX MATCHALL "Object \\[hero\\] animation \\[none\\] event footstep" steps "${after_save}")
  list(LENGTH steps step_count)
endif()
if(step_count LESS 5)
  string(APPEND failures "with Shift and W held through the quick save he took ${step_count} steps after it\n")
endif()
demo_finish()

# The sea round the harbour, seen by the player in a real SDL window on a
# private X display (Xvfb), the mouse and the keys through XTEST (see
# DemoWindowTest.cmake): New game, a picture of the harbour's view; then R
# (his eyes), a quarter turn of the mouse to the quay's west edge, W held
# until the game has told once more where he stands (five seconds of the
# scene's time: the edge, two metres off, holds him), and a picture of his
# view out over the water.
#   - the harbour's view shows the water round the quay and the pier:
#     beside the quay, beyond its far end and beyond the pier, the picture is
#     not the sky's flat colour (the blue void round a grey slab);
#   - in his eyes at the edge the lower part of the picture is water, not
#     the sky's flat colour, and the upper part the sky: a horizon between
#     them;
#   - he stands on the quay's stones at its edge: the water did not hold
#     him up, nor did he fall into it;
#   - five seconds of the scene's time later, where he stands still, the
#     water has moved (its waves drift) and the sky has not.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp): the waits
#          for the game to read the input count its frames
#   CASE   the player's video settings (setup.ini): "start" (those the
#          game starts with on this machine: no reflection) or "reflection"
#          (details and water high, the water's reflection on, no
#          post-processing: the mirror pass draws each frame that shows the
#          sea, and the frames after it are drawn whole)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_require(CASE)
demo_x_prepare_windowed()
if(CASE STREQUAL "reflection")
  file(APPEND "${user}/setup.ini" "details = high\nwater = high\nwaterReflection = yes\npp_bloom = no\n")
elseif(NOT CASE STREQUAL "start")
  message(FATAL_ERROR "unknown case [${CASE}]")
endif()

demo_x_game_driver([=[
# An area of the camera's viewport by fractions of it (left, top, width,
# height in hundredths): its most common colour, one line NAME flat N
# PIXELS R G B in areas.txt; the whole screen is kept as NAME.ppm.
area() {
  picture_in_window
  local ax=$((x + sx + (vx + vw * $2 / 100) * sw / bw)) ay=$((y + sy + (vy + vh * $3 / 100) * sh / bh))
  local aw=$((vw * $4 / 100 * sw / bw)) ah=$((vh * $5 / 100 * sh / bh))
  "$probe" flat "$ax" "$ay" "$aw" "$ah" "$run/$1-flat.ppm" > "$run/flat.txt" ||
    { echo "no picture of $1" >> "$run/failures"; return 1; }
  echo "$1 $(cat "$run/flat.txt")" >> "$run/areas.txt"
}
shot() { "$probe" shot "$run/$1.ppm" "$x" "$y" "$w" "$h" > /dev/null || echo "no shot $1" >> "$run/failures"; }
# The same area of two shots compared: one line NAME differ N PIXELS MEAN
# in changes.txt (the pixels that differ by more than 2 in a channel).
changed() {
  picture_in_window
  local ax=$((x + sx + (vx + vw * $4 / 100) * sw / bw)) ay=$((y + sy + (vy + vh * $5 / 100) * sh / bh))
  local aw=$((vw * $6 / 100 * sw / bw)) ah=$((vh * $7 / 100 * sh / bh))
  echo "$1 $("$probe" differ "$run/$2.ppm" "$run/$3.ppm" "$ax" "$ay" "$aw" "$ah")" >> "$run/changes.txt" ||
    echo "the shots $2 and $3 were not compared" >> "$run/failures"
}
if find_window; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  after_frames 10
  shot harbour
  # The harbour's view: the quay before the camera, the pier running off
  # to the left; the water right of the quay (west of it), beyond its far
  # end and beyond the pier.
  # (+x is on the picture's left.)
  area harbour_west 88 35 12 20
  area harbour_north 30 22 20 8
  area harbour_pier_beyond 0 22 12 10
  key r
  wait_for_line "demo: view [first person]"
  # He faces along +z; a quarter turn to the right faces the quay's west
  # edge (-x), two metres off.
  "$probe" nudge "$id" 628 0 || echo "the mouse did not turn the view" >> "$run/failures"
  after_frames 3
  seen_before "$report"
  "$probe" down "$id" w || echo "W was not held" >> "$run/failures"
  await log_has_more "$report" || echo "the hero was not told where he stands" >> "$run/failures"
  "$probe" up "$id" w
  seen_before "$report"
  await log_has_more "$report" || echo "the hero was not told where he stopped" >> "$run/failures"
  grep -F "$report" "$XDG_DATA_HOME"/Games/*/log/game.log | tail -n 1 > "$run/stand.txt"
  after_frames 3
  shot eyes
  area eyes_sky 0 0 100 25
  area eyes_water 0 70 100 30
  # Five seconds of the scene's time later (his next report), standing
  # still: the waves have moved on, the sky is as it was.
  seen_before "$report"
  await log_has_more "$report" || echo "the hero was not told again where he stands" >> "$run/failures"
  after_frames 3
  shot eyes_later
  changed sky_later eyes eyes_later 0 0 100 25
  changed water_later eyes eyes_later 0 70 100 30
  key Escape
  menu_quit
fi
end_run "the menu's Quit did not end the game"
]=] WATCHED)
demo_x_run_driver()

expect("msg(): demo: view [harbour]")
expect("msg(): demo: view [first person]")
expect("msg(): demo: menu quits")
demo_x_check_run()
# The pictures are checked as the shaders draw the sky and the sea: a game
# that had to fall back to the fixed pipeline draws another sky.
demo_check_absent("Shaders are not available")

# The sky's flat colour (the horizon's 0.3 0.5 0.7), within 16 in every
# channel (the sky above the horizon turns a little lighter).
function(sky_coloured r g b out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(pair "${r};77" "${g};128" "${b};179")
    list(GET pair 0 value)
    list(GET pair 1 sky)
    math(EXPR d "${value} - ${sky}")
    if(d GREATER 16 OR d LESS -16)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

run_lines(areas areas.txt)
set(seen_areas "")
foreach(line IN LISTS areas)
  if(NOT line MATCHES "^([a-z_]+) flat ([0-9]+) ([0-9]+) ([0-9]+) ([0-9]+) ([0-9]+)$")
    string(APPEND failures "an area was not read: [${line}]\n")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  list(APPEND seen_areas ${name})
  math(EXPR flat_percent "${CMAKE_MATCH_2} * 100 / ${CMAKE_MATCH_3}")
  sky_coloured(${CMAKE_MATCH_4} ${CMAKE_MATCH_5} ${CMAKE_MATCH_6} sky)
  set(colour "${CMAKE_MATCH_4} ${CMAKE_MATCH_5} ${CMAKE_MATCH_6}")
  if(name STREQUAL "eyes_sky")
    # Above the horizon: the sky.
    if(NOT sky OR flat_percent LESS 50)
      string(APPEND failures "the top of his view is not the sky: ${flat_percent}% ${colour} [${RUN}/eyes.ppm]\n")
    endif()
  elseif(sky AND flat_percent GREATER_EQUAL 20)
    # Water: not the sky's flat colour.
    string(APPEND failures "the area ${name} is ${flat_percent}% the sky's flat colour (${colour}), no water "
                           "[${RUN}/${name}-flat.ppm]\n")
  endif()
endforeach()
if(NOT seen_areas STREQUAL "harbour_west;harbour_north;harbour_pier_beyond;eyes_sky;eyes_water")
  string(APPEND failures "the areas looked at: [${seen_areas}]\n")
endif()

# The water moves by itself with the scene's time; the sky above it holds.
run_lines(changes changes.txt)
set(seen_changes "")
foreach(line IN LISTS changes)
  if(NOT line MATCHES "^([a-z_]+) differ ([0-9]+) ([0-9]+) ([0-9]+)$")
    string(APPEND failures "two shots were not compared: [${line}]\n")
    continue()
  endif()
  list(APPEND seen_changes ${CMAKE_MATCH_1})
  math(EXPR changed_percent "${CMAKE_MATCH_2} * 100 / ${CMAKE_MATCH_3}")
  if(CMAKE_MATCH_1 STREQUAL "sky_later" AND changed_percent GREATER 1)
    string(APPEND failures "the sky changed in ${changed_percent}% of its pixels in five seconds, his view held "
                           "[${RUN}/eyes.ppm] [${RUN}/eyes_later.ppm]\n")
  elseif(CMAKE_MATCH_1 STREQUAL "water_later" AND changed_percent LESS 10)
    string(APPEND failures "the water did not move in five seconds: ${changed_percent}% of its pixels changed "
                           "(mean difference ${CMAKE_MATCH_4} thousandths) [${RUN}/eyes.ppm] [${RUN}/eyes_later.ppm]\n")
  endif()
endforeach()
if(NOT seen_changes STREQUAL "sky_later;water_later")
  string(APPEND failures "the shots compared: [${seen_changes}]\n")
endif()

# He stands on the quay's stones at its west edge (x -8), not on the water.
run_lines(stand stand.txt)
if(NOT stand MATCHES "demo: character at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) in his eyes")
  string(APPEND failures "where he stopped is not known: [${stand}]\n")
elseif(NOT (CMAKE_MATCH_1 LESS -7.5 AND CMAKE_MATCH_1 GREATER -8.3 AND CMAKE_MATCH_2 GREATER -0.1
            AND CMAKE_MATCH_2 LESS 0.1))
  string(APPEND failures "he did not stop on the quay's west edge: [${stand}]\n")
endif()
demo_finish()

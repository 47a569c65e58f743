# The first game as a player plays it in a real SDL window on a private X
# display (Xvfb), the mouse and keys through XTEST (see
# DemoWindowDriver.cmake): before any scene the frame is drawn (the clear
# colour 0x406080 around the Play button), the game's pointer is led over
# the button and a click on it loads the garden; the pointer led over the
# gate and a click there sends the gardener walking to it; F5 saves, F9
# restores; the window's close box ends the game. The garden's picture,
# before the walk and after it, shows the textured lawn lit by the lamp and
# the gardener (his red coat) first in his place, then at the gate.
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

string(CONCAT driver [=[
run=$1 game_path=$2 probe=$3 title=$4
]=] "${demo_x_windowed}" "${demo_x_start}" [=[
"$game_path" &
game=$!
]=] "${demo_wait_for_menu}" [=[
]=] "${demo_x_helpers}" [=[
# The garden's picture as the player sees it (points of the 1024 x 768
# screen): the strong red pixels where the gardener stands first (x 600 to
# 672, y 366 to 470) and at the gate (x 330 to 402, y 270 to 328, above the
# pointer left there), the mean colours under the lamp and at the lawn's far
# corner, and the lawn texture's edges along a row through the lamp's pool
# where neither the gardener nor the pointer comes (x 300 to 590 at y 400):
# the pixels whose red is more than 20 apart from the pixel 8 on. The light
# changes that little over 8 pixels; the checker's edges, softened as the
# texture is magnified, by 30 and more.
garden_look() {
  local place
  for place in start:600:366:72:104 gate:330:270:72:58 pool:492:350:40:20 far:276:302:20:14; do
    IFS=: read -r name left top width height <<< "$place"
    read -r ax ay <<< "$(menu_at "$left" "$top")"
    read -r bx by <<< "$(menu_at $((left + width)) $((top + height)))"
    "$probe" shot "$run/garden.ppm" $((x + ax)) $((y + ay)) $((bx - ax)) $((by - ay)) |
      grep -E '^(mean|red) ' | sed "s/^/$1 $name /" >> "$run/garden.txt"
  done
  read -r ax ay <<< "$(menu_at 300 400)"
  read -r bx by <<< "$(menu_at 590 400)"
  read -r _ sw sh < <(grep '^screen ' "$run/window.txt")
  local header=$((3 + ${#sw} + 1 + ${#sh} + 1 + 4))
  dd if="$run/garden.ppm" bs=1 skip=$((header + ((y + ay) * sw + x + ax) * 3)) count=$(((bx - ax) * 3)) 2>/dev/null |
    od -An -tu1 -v | tr -s ' ' '\n' | awk -v look="$1" 'NF { if (n % 3 == 0) red[n / 3] = $1; n++ }
      END { for (i = 0; i + 8 < n / 3; i++) { d = red[i + 8] - red[i]; if (d > 20 || d < -20) edges++ }
            print look " lawn edges " edges + 0 }' >> "$run/garden.txt"
}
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
  # The player points at the gate, looks at the garden, and clicks.
  menu_point 365 330
  garden_look before
  "$probe" press "$id" 1 || echo "the gate was not clicked" >> "$run/failures"
  wait_for_line "garden: the gardener walks to [gate]"
  wait_for_line "garden: the gardener stands"
  garden_look after
  key F5
  wait_for_line "garden: save written"
  key F9
  wait_for_line "garden: restored, scene [garden]"
  "$probe" close "$id"
fi
end_run "the game did not end"
]=])
demo_x_run_driver()

expect("msg(): garden: menu built")
expect("msg(): garden: the pointer is over [garden_play]")
expect("msg(): garden: menu [garden_play] clicked")
expect("msg(): garden: scene [garden] is current")
expect("msg(): garden: the gardener walks to [gate]")
expect("msg(): garden: the gardener stands 0.")
expect("msg(): garden: save written")
expect("msg(): garden: restored, scene [garden]")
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
# The garden: what garden_look saw before the walk and after it.
run_lines(look garden.txt)
function(garden_seen when name what out)
  set(found "")
  foreach(line IN LISTS look)
    if(line MATCHES "^${when} ${name} ${what} (.*)$")
      set(found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
# The gardener: his red coat in his place before the walk and not after it,
# at the gate after the walk and not before it.
foreach(check "before;start;GREATER;40;the gardener is not in his place before the walk"
              "after;start;LESS;5;the gardener is still in his place after the walk"
              "before;gate;LESS;5;something red stands at the gate before the walk"
              "after;gate;GREATER;40;the gardener is not at the gate after the walk")
  list(GET check 0 when)
  list(GET check 1 name)
  list(GET check 2 test)
  list(GET check 3 bound)
  list(GET check 4 meaning)
  garden_seen(${when} ${name} red count)
  if(NOT count MATCHES "^[0-9]+$" OR NOT count ${test} ${bound})
    string(APPEND failures "${meaning}: [${count}] strong red pixels\n")
  endif()
endforeach()
foreach(when before after)
  # The lamp's pool: the lawn under the lamp is much brighter than at its
  # far corner, 10 units from the lamp.
  set(pool_sum 0)
  set(far_sum 1000)
  foreach(name pool far)
    garden_seen(${when} ${name} mean ${name})
    if(${name} MATCHES "^([0-9]+) ([0-9]+) ([0-9]+)$")
      math(EXPR ${name}_sum "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
    endif()
  endforeach()
  math(EXPR far_bound "${far_sum} * 3 / 2")
  if(NOT pool_sum GREATER far_bound)
    string(APPEND failures "${when} the walk, no pool of light under the lamp: [${pool}] there, [${far}] at the far corner\n")
  endif()
  # The texture: its checker's edges cross the row.
  garden_seen(${when} lawn edges edges)
  if(NOT edges MATCHES "^[0-9]+$" OR edges LESS 10)
    string(APPEND failures "${when} the walk, the lawn shows no texture: [${edges}] edge pixels along a row\n")
  endif()
endforeach()
demo_finish()

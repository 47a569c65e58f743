# The built demo as a player meets it on a desktop: a private X display
# (Xvfb), a real SDL window, a screenshot taken from outside the game and
# the window manager's close request (WM_DELETE_WINDOW): over the running
# game it asks what the menu's Quit asks, and a second one ends the game.
#   MODE   windowed (the player's setup.ini asks for it, 1024x768),
#          fullscreen (the default) or fullscreen_sized (the player's
#          setup.ini asks for a full screen of 1024x768, a size the display
#          has no mode for: the picture fills the display all the same)
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp), preloaded
#          into the game to count its frames once the window shows the
#          scene; optional (without it the frame rate is not checked)
# Keys and mouse buttons pressed through the X server's XTEST extension
# must reach the demo's input handlers.
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)

# The screenshot must show the scene's frame inside the window instead of
# black (-Drenderer_draws=OFF checks only the window and its close).
if(NOT DEFINED renderer_draws)
  set(renderer_draws ON)
endif()

foreach(var MODE PROBE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: ${var} is not set")
  endif()
endforeach()

# The display's size differs from the windowed setting, so that a window
# sized from the setting instead of the display shows; a panel takes the
# bottom 60 rows from the desktop's work area. Full screen covers the
# display (the display mode is the desktop's by default); windowed, the
# window covers the work area. Both stand at 0,0. Each mode has a display
# of its own shape: 4:3 windowed (a work area a little wider), 5:4 full
# screen and 16:9 for the full screen of a size the display lacks. The
# picture (the back buffer, of the display's size or the asked one) keeps
# its aspect in the window, and the camera's 5:4 inside the back buffer:
# black bars fill the rest.
set(screen_width 1280)
set(screen_height 960)
set(back_size 1024x768)
if(MODE STREQUAL "fullscreen")
  set(screen_height 1024)
  set(back_size ${screen_width}x${screen_height})
elseif(MODE STREQUAL "fullscreen_sized")
  set(screen_height 720)
endif()
math(EXPR work_height "${screen_height} - 60")
set(window_width ${screen_width})
set(window_height ${screen_height})
if(MODE STREQUAL "windowed")
  set(window_height ${work_height})
endif()
# The window's title, from the demo's localised variables (system.SF_ui_title).
set(title "Lighthouse")

demo_prepare()
# The player's folder is named after the title.
set(setup_ini "${RUN}/appdata/Games/lighthouse/setup.ini")
if(MODE STREQUAL "windowed")
  file(WRITE "${setup_ini}" "[video]\nwindowMode = yes\nres_width = 1024\nres_height = 768\n")
elseif(MODE STREQUAL "fullscreen_sized")
  file(WRITE "${setup_ini}" "[video]\nwindowMode = no\nres_width = 1024\nres_height = 768\n")
elseif(NOT MODE STREQUAL "fullscreen")
  message(FATAL_ERROR "unknown MODE [${MODE}]")
endif()

# Arguments: RUN, the game, the probe, the screen size, the work area's
# height, the title, 1 when a drawn frame is awaited (the screenshot is
# taken again, for up to ten seconds, until the window's area is lit), and
# the present probe (or nothing). Writes RUN/skip when Xvfb cannot start,
# RUN/window.txt and RUN/shot.txt (the probe's reports), RUN/span.txt (the
# presents of four seconds once the frame is lit) and RUN/failures; answers
# the game's exit code.
string(CONCAT driver [=[
run=$1 game=$2 probe=$3 screen=$4 work_height=$5 title=$6 frame=$7 present_probe=$8 mode=$9 back=${10}
bw=${back%x*} bh=${back#*x}
]=] "${demo_x_start}" [=[

: > "$run/presents"
if [ -n "$present_probe" ]; then
  # The sanitizers' runtime need not come first when the probe is preloaded.
  PRESENT_PROBE_FD=3 LD_PRELOAD="$present_probe" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
    "$game" 3>>"$run/presents" &
else
  "$game" &
fi
game=$!
# The game opens on its menu: a screenshot of the New game button (its
# text on it), the button under the pointer (its hover image) and a click
# on it, which starts the game.
]=] "${demo_wait_for_menu}" [=[
]=] "${demo_x_helpers}" [=[
if find_window; then
  "$probe" states "$id" > "$run/states.txt" || echo "the window's states were not read" >> "$run/failures"
  # The picture's size in the window (the camera's viewport, bars aside).
  picture_in_window
  echo "picture $((vw * sw / bw)) $((vh * sh / bh))" > "$run/picture.txt"
  # The New game button: 264 x 64 at 380,230 of the still-frame screen.
  read -r bx by <<< "$(menu_at 380 230)"
  read -r bx2 by2 <<< "$(menu_at 644 294)"
  # The splash screen shows first: the menu is up once its text's shades
  # are there (a frame drawn, as slowly as the game draws).
  menu_shown() {
    "$probe" shot "$run/menu.ppm" $((x + bx)) $((y + by)) $((bx2 - bx)) $((by2 - by)) > "$run/menu.txt" ||
      { echo "no screenshot of the menu" >> "$run/failures"; return 0; }
    read -r _ _ _ colours < "$run/menu.txt"
    [ "$frame" != 1 ] || [ "$colours" -gt 8 ]
  }
  await menu_shown
  # Where the pointer starts: where the system's pointer stood when the
  # window came up (the display's middle, where the X server puts it).
  pointer_tip && cp "$run/aim.txt" "$run/start.txt"
  # The arrow's tip stands under the system's pointer, pixel for pixel,
  # wherever the pointer goes over the picture: near its top left and
  # bottom right corners, beside its middle. (A back buffer shown at
  # another size blends the tip's pink with what lies around it: the
  # screenshot finds the tip up to three pixels further in.)
  picture_in_window
  near=1; [ "$sw" = "$bw" ] || near=3
  for spot in "40 40" "980 700" "600 300"; do
    read -r ax ay <<< "$(menu_at $spot)"
    "$probe" move "$id" "$ax" "$ay"
    pointer_settled
    if [ "$tx" = none ] || [ $((tx - x - ax)) -lt -1 ] || [ $((tx - x - ax)) -gt "$near" ] ||
       [ $((ty - y - ay)) -lt -1 ] || [ $((ty - y - ay)) -gt "$near" ]; then
      echo "in the menu the arrow (its tip at $tx,$ty) is not under the system's pointer ($((x + ax)),$((y + ay)))" >> "$run/failures"
    fi
  done
  menu_point 512 262
  after_frames 2
  "$probe" shot "$run/hover.ppm" $((x + bx)) $((y + by)) $((bx2 - bx)) $((by2 - by)) > "$run/hover.txt" ||
    echo "no screenshot of the hovered button" >> "$run/failures"
  rm -f "$run/menu.ppm" "$run/hover.ppm"
  # A click beside the buttons, before any scene is there, does nothing.
  menu_click 100 700
  menu_click 512 262
fi
# The first frames: the first scene is current and the window is up.
]=] "${demo_wait_for_first_scene}" [=[
if "$probe" find "$title" 30 > "$run/window.txt"; then
  read -r _ id x y w h < "$run/window.txt"
  # The scene's frames: the window shows what the game drew once the scene
  # was current, however slowly it draws.
  after_frames 3
  scene_shown() {
    "$probe" shot "$run/screen.ppm" "$x" "$y" "$w" "$h" > "$run/shot.txt" ||
      { echo "no screenshot" >> "$run/failures"; return 0; }
    read -r _ _ lit _ < "$run/shot.txt"
    [ "$frame" != 1 ] || [ "$lit" -gt 0 ]
  }
  await scene_shown
  # The top right corner, where the tour's still picture stands: 64 x 64
  # pixels of the 1024 x 768 still-frame screen from (896, 64), where the
  # window shows them.
  read -r fx fy <<< "$(menu_at 896 64)"
  read -r fx2 fy2 <<< "$(menu_at 960 128)"
  # The quay before the right-hand crate, on the sun's side: no shadow
  # falls there (a piece of another caster's shadow showed as a black
  # triangle).
  read -r qx qy <<< "$(menu_at 930 575)"
  read -r qx2 qy2 <<< "$(menu_at 990 605)"
  "$probe" shot "$run/quay.ppm" $((x + qx)) $((y + qy)) $((qx2 - qx)) $((qy2 - qy)) > "$run/quay.txt" ||
    echo "no screenshot of the quay" >> "$run/failures"
  rm -f "$run/quay.ppm"
  "$probe" shot "$run/still.ppm" $((x + fx)) $((y + fy)) $((fx2 - fx)) $((fy2 - fy)) > "$run/still.txt" ||
    echo "no screenshot of the still frame" >> "$run/failures"
  rm -f "$run/still.ppm"
  # The frame rate while the window shows its still picture.
  if [ -n "$present_probe" ]; then
    # The game's processor time over the same span (clock ticks of user
    # and system time): a game busy all along is bound by its drawing, one
    # with time to spare by its pacing.
    ticks() { awk '{ print $14 + $15 }' "/proc/$game/stat" 2>/dev/null || echo 0; }
    first=$(wc -l < "$run/presents")
    busy_first=$(ticks)
    sleep 4
    busy_last=$(ticks)
    last=$(wc -l < "$run/presents")
    sed -n "$((first + 1)),${last}p" "$run/presents" > "$run/span.txt"
    echo "ticks $((busy_last - busy_first)) $(getconf CLK_TCK)" > "$run/busy.txt"
  fi
  # The player's keyboard and mouse through the X server: Page Up, a click
  # of the left button and one of the right, which the demo's input
  # handlers log; a second for the game to take them.
  "$probe" key "$id" Prior || echo "the key was not pressed" >> "$run/failures"
  "$probe" click "$id" 1 || echo "the left button was not clicked" >> "$run/failures"
  "$probe" click "$id" 3 || echo "the right button was not clicked" >> "$run/failures"
  # The walk: R switches to the hero's eyes, W held for two of his
  # footsteps walks him toward the wall; then a screenshot of his view.
  # A key pressed while the camera still moves into his eyes (the camera
  # stack's mode) steers nothing: W waits for the game's mode to be logged.
  games=$(grep -c "Now camera in \[Game\]" "$XDG_DATA_HOME"/Games/*/log/game.log)
  "$probe" key "$id" r || echo "the view key was not pressed" >> "$run/failures"
  in_game() { [ "$(grep -c "Now camera in \[Game\]" "$XDG_DATA_HOME"/Games/*/log/game.log)" -gt "$games" ]; }
  await in_game
  from_steps=$(steps)
  walked() { [ "$(steps)" -ge $((from_steps + 2)) ]; }
  hold w
  await walked || echo "the forward key held did not walk him" >> "$run/failures"
  let_go w
  after_frames 3
  "$probe" shot "$run/walked.ppm" "$x" "$y" "$w" "$h" > "$run/walked.txt" || echo "no screenshot after the walk" >> "$run/failures"
  if [ "$mode" = windowed ]; then
    # The mouse turns his view: the window holds it, the pointer put below
    # the window (the panel's rows) stays inside.
    "$probe" move "$id" $((w / 4)) $((h + 30))
    pointer_at
    [ "$py" -lt $((y + h)) ] ||
      echo "in the hero's eyes the system's pointer left the window (it stands at $px,$py)" >> "$run/failures"
  fi
  # Back in the harbour's view a left click on the pier's end (its screen
  # action at 72, 330 of the 1024 x 768 screen) walks him there; two of
  # his footsteps, then a click on the keeper on the pier (170, 270)
  # plays his greeting, which is let run to its end.
  "$probe" key "$id" r || echo "the view key was not pressed again" >> "$run/failures"
  menu_click 72 330
  wait_for_line "demo: [hero] walks to [pier_end]"
  # His footsteps on a clicked walk (his walk's animation).
  route_step="Object [hero] animation [hero.walk] event footstep"
  from_steps=$(log_count "$route_step")
  walked_on() { [ "$(log_count "$route_step")" -ge $((from_steps + 2)) ]; }
  await walked_on || echo "the click on the pier's end did not walk him" >> "$run/failures"
  menu_click 170 270
  # The pointer stays over the dialog.
  wait_for_line "demo: dialog [keeper.greet] started"
  pointer_tip && cp "$run/aim.txt" "$run/dialog.txt"
  wait_for_line "demo: dialog [keeper.greet] over"
  if [ "$mode" = windowed ]; then
    # Esc opens the menu over the scene; Options, its name field, a name
    # typed and Return, Back, then Quit, asked first, ends the game. The game's keys wait
    # while the menu is open: R (the view) and 1 (the rain) change nothing
    # behind it, and the menu goes on taking its clicks.
    "$probe" key "$id" Escape || echo "Esc was not pressed" >> "$run/failures"
    wait_for_line "demo: main menu"
    "$probe" key "$id" r || echo "the view key was not pressed under the menu" >> "$run/failures"
    "$probe" key "$id" 1 || echo "the rain key was not pressed under the menu" >> "$run/failures"
    wait_for_line "demo: [1] waits: the menu is open"
    after_frames 3
    # The menu gives the mouse back: the arrow follows the system's pointer
    # to where it is put, and the pointer can leave the window (below it,
    # over the panel's rows); then it comes back in.
    "$probe" move "$id" $((w / 4)) $((h / 3))
    pointer_settled
    if [ "$tx" = none ] || [ $((tx - x - w / 4)) -lt -2 ] || [ $((tx - x - w / 4)) -gt 2 ] ||
       [ $((ty - y - h / 3)) -lt -2 ] || [ $((ty - y - h / 3)) -gt 2 ]; then
      echo "in the menu the arrow (its tip at $tx,$ty) is not at the system's pointer ($((x + w / 4)),$((y + h / 3)))" >> "$run/failures"
    fi
    "$probe" move "$id" $((w / 4)) $((h + 30))
    pointer_at
    [ "$py" = $((y + h + 30)) ] ||
      echo "in the menu the system's pointer cannot leave the window (it stands at $px,$py)" >> "$run/failures"
    "$probe" move "$id" $((w / 4)) $((h / 3))
    # A click on the menu beside its buttons, over the pier's end in the
    # harbour's view, does not walk the hero there again.
    menu_click 72 330
    menu_click 512 442
    menu_click 512 442
    "$probe" type "$id" ann || echo "the name was not typed" >> "$run/failures"
    seen_before "demo: player name ["
    "$probe" key "$id" Return || echo "Return was not pressed" >> "$run/failures"
    wait_for_more "demo: player name ["
    menu_click 512 592
    menu_quit
  else
    # Over the running game the close request asks what the menu's Quit
    # asks, and the game goes on; a second one while the question shows
    # ends it.
    "$probe" close "$id" || echo "the close request was not sent" >> "$run/failures"
    wait_for_line "demo: menu page [menu_quit] built"
    after_frames 3
    "$probe" close "$id" || echo "the second close request was not sent" >> "$run/failures"
  fi
else
  echo "no window titled [$title] appeared" >> "$run/failures"
fi
# The close ends the game within a minute; else it is stopped by signals.
end_run "the close request did not end the game"
]=])
set(await_frame 0)
if(renderer_draws)
  set(await_frame 1)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${demo_environment}
          bash -c "${driver}" driver ${RUN} ${RUN}/demo/bin/game ${PROBE} ${screen_width}x${screen_height} ${work_height} ${title}
          ${await_frame} "${PRESENT_PROBE}" ${MODE} ${back_size}
  WORKING_DIRECTORY "${RUN}/cwd"
  TIMEOUT ${demo_x_driver_timeout}
  RESULT_VARIABLE exit_code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

demo_x_skip_if_no_display()

# The line of a probe's report (RUN/<file>) that begins with the word; empty
# when there is none.
macro(probe_line var file word)
  set(${var} "")
  if(EXISTS "${RUN}/${file}")
    file(STRINGS "${RUN}/${file}" ${var} REGEX "^${word} ")
  endif()
endmacro()

expect("Executable launched from [${RUN}/demo/bin/game]")
if(NOT MODE STREQUAL "fullscreen")
  expect("Read INI file from [${setup_ini}]")
endif()
# The window's keyboard and mouse are the input devices.
expect("Found input devices:")
expect("0: [Keyboard]")
expect("1: [Mouse]")
expect("Input devices initialized")
if(MODE STREQUAL "windowed")
  # The menu's Quit ends this run.
  expect("Enter game loop mode")
  expect("msg(): demo: game start, tour false")
  expect("msg(): demo: menu built")
  expect("msg(): demo: menu [mm_new] clicked")
  expect("msg(): demo: scene [harbour] is current")
  expect("msg(): demo: main menu")
  expect("msg(): demo: [R] waits: the menu is open")
  expect("msg(): demo: [1] waits: the menu is open")
  expect("msg(): demo: menu [mm_options] clicked")
  expect("msg(): demo: menu [mm_name] clicked")
  expect("msg(): demo: name field edits")
  expect("msg(): demo: player name [")
  expect("msg(): demo: menu [mm_back] clicked")
  expect("msg(): demo: menu [mm_quit] clicked")
  expect("msg(): demo: menu page [menu_quit] built")
  expect("msg(): demo: menu [mm_quit_yes] clicked")
  expect("msg(): demo: quit")
  expect("Called exit from script")
  expect("Releasing game loop...")
  expect("Release resources...")
  expect("Exit from game.")
else()
  expect("Enter game loop mode")
  expect("msg(): demo: game start, tour false")
  expect("msg(): demo: menu built")
  expect("msg(): demo: window closed")
  expect("msg(): demo: the close asks first")
  expect("msg(): demo: menu page [menu_quit] built")
  expect("msg(): demo: window closed")
  expect("msg(): demo: the close answers the question")
  expect("Called exit from script")
  expect("Releasing game loop...")
  expect("Release resources...")
  expect("Exit from game.")
endif()
demo_check_run()
string(FIND "${log}" "Invalid value of video setting" at)
if(NOT at EQUAL -1)
  string(APPEND failures "the game refused a video setting of [${setup_ini}]\n")
endif()
if(EXISTS "${RUN}/failures")
  file(READ "${RUN}/failures" driver_failures)
  string(APPEND failures "${driver_failures}stderr:\n${err}\n")
endif()

# One close request is one close event for the scripts: two over the
# running game (the windowed run ends through the menu's Quit: none).
string(REGEX MATCHALL "demo: window closed" closes "${log}")
list(LENGTH closes close_count)
set(closes_wanted 2)
if(MODE STREQUAL "windowed")
  set(closes_wanted 0)
endif()
if(NOT close_count EQUAL closes_wanted)
  string(APPEND failures "the run ran game_close_window ${close_count} times, not ${closes_wanted}\n")
endif()
# The menu the game opened on: the New game button shows its text (the
# font's shades besides the button's blue), and its hover image (gold: more
# red than blue) under the pointer.
probe_line(menu_area menu.txt "area")
probe_line(hover_mean hover.txt "mean")
probe_line(menu_mean menu.txt "mean")
if(renderer_draws)
  if(NOT menu_area MATCHES "^area [0-9]+ ([0-9]+) ([0-9]+)$" OR CMAKE_MATCH_2 LESS 8)
    string(APPEND failures "the menu's New game button shows no text: [${menu_area}]\n")
  endif()
  if(NOT menu_mean MATCHES "^mean ([0-9]+) [0-9]+ ([0-9]+)$" OR NOT CMAKE_MATCH_2 GREATER CMAKE_MATCH_1)
    string(APPEND failures "the menu's New game button is not blue before the pointer comes: [${menu_mean}]\n")
  endif()
  if(NOT hover_mean MATCHES "^mean ([0-9]+) [0-9]+ ([0-9]+)$" OR NOT CMAKE_MATCH_1 GREATER CMAKE_MATCH_2)
    string(APPEND failures "the pointer over New game does not show its hover image: [${hover_mean}]\n")
  endif()
endif()
if(MODE STREQUAL "windowed")
  # The name typed into the Options page's field, read back from the log.
  if(NOT log MATCHES "demo: player name \\[[^]\n]*ann\\]")
    string(APPEND failures "the name typed into the menu's field is not logged\n")
  endif()
  # Leaving Options wrote the player's settings file (this test wrote only
  # its [video] section).
  set(setup_text "")
  if(EXISTS "${setup_ini}")
    file(READ "${setup_ini}" setup_text)
  endif()
  if(NOT setup_text MATCHES "\\[sound\\]")
    string(APPEND failures "the game did not write its settings to [${setup_ini}]\n")
  endif()
endif()

# The keys and buttons pressed in the window reached the scripts' handlers:
# X server, SDL, the input devices, the virtual buttons, the script events.
foreach(line "demo: scroll up" "demo: action" "demo: game menu")
  string(FIND "${log}" "msg(): ${line}" at)
  if(at EQUAL -1)
    string(APPEND failures "the input pressed in the window did not reach the scripts: no [${line}]\n")
  endif()
endforeach()

# Clicks on the menu beside its buttons did nothing: before any scene there
# was no hero to look for, and over the harbour he did not walk again.
if(log MATCHES "Can't find game object with name \\[hero\\]")
  string(APPEND failures "a click on the menu before any scene looked for the hero\n")
endif()
string(REGEX MATCHALL "demo: \\[hero\\] walks to \\[" walks "${log}")
list(LENGTH walks walk_count)
if(walk_count GREATER 1)
  string(APPEND failures "a click on the menu over the harbour walked the hero (${walk_count} walks)\n")
endif()

# The hero walked forward in first person with the forward key held and
# stopped in front of the wall (its front face at z = 7.8, his capsule's
# radius 0.25): the positions logged at the start and at the close.
if(NOT log MATCHES "demo: view \\[first person\\]")
  string(APPEND failures "the view key did not switch to the hero's eyes\n")
endif()
if(NOT log MATCHES "demo: character at (-?[0-9.]+) (-?[0-9.]+) (-?[0-9.]+) at the start")
  string(APPEND failures "the hero's position at the start is not logged\n")
else()
  set(start_z ${CMAKE_MATCH_3})
  # Where the click found him: the forward walk's end.
  if(NOT log MATCHES "demo: \\[hero\\] walks to \\[pier_end\\] from (-?[0-9.]+) (-?[0-9.]+) (-?[0-9.]+)")
    string(APPEND failures "the click on the pier's end in the harbour's view did not walk the hero\n")
  elseif(NOT CMAKE_MATCH_3 GREATER start_z OR CMAKE_MATCH_3 GREATER 7.55)
    string(APPEND failures "the hero did not walk forward to the wall: from z ${start_z} to ${CMAKE_MATCH_3}\n")
  else()
    set(clicked_x ${CMAKE_MATCH_1})
    # On his route to the pier's end (x = 12) by the close.
    if(NOT log MATCHES "demo: character at (-?[0-9.]+) (-?[0-9.]+) (-?[0-9.]+) at the close")
      string(APPEND failures "the hero's position at the close is not logged\n")
    elseif(NOT CMAKE_MATCH_1 GREATER clicked_x OR NOT log MATCHES "Route \\[hero\\]: [0-9]+ nodes")
      string(APPEND failures "the click did not move the hero on a route: from x ${clicked_x} to ${CMAKE_MATCH_1}\n")
    endif()
  endif()
endif()
# His movement encoder stepped with each foot in turn: footsteps under the
# names the shared aliases turn into the quay's steps.
foreach(foot l r)
  string(FIND "${log}" "Object [hero] animation [none] event footstep [fs_default(male)${foot}_##]" at)
  if(at EQUAL -1)
    string(APPEND failures "the hero's walk made no footstep of the foot [${foot}]\n")
  endif()
endforeach()
# His view after the walk is a picture, not one colour.
probe_line(walked walked.txt "area")
if(renderer_draws AND (NOT walked MATCHES "^area [0-9]+ [0-9]+ ([0-9]+)$" OR CMAKE_MATCH_1 LESS 16))
  string(APPEND failures "the hero's view after the walk is uniform: [${walked}]\n")
endif()
# The game's pointer starts where the system's pointer stood as the window
# came up: the display's middle.
probe_line(start_pointer start.txt "pointer")
math(EXPR middle_x "${screen_width} / 2")
math(EXPR middle_y "${screen_height} / 2")
if(renderer_draws)
  if(NOT start_pointer MATCHES "^pointer ([0-9]+) ([0-9]+) ")
    string(APPEND failures "no pointer in the menu: [${start_pointer}]\n")
  else()
    math(EXPR off_x "${CMAKE_MATCH_1} - ${middle_x}")
    math(EXPR off_y "${CMAKE_MATCH_2} - ${middle_y}")
    if(off_x GREATER 3 OR off_x LESS -3 OR off_y GREATER 3 OR off_y LESS -3)
      string(APPEND failures "the pointer starts at ${CMAKE_MATCH_1},${CMAKE_MATCH_2}, not where the system's pointer "
                             "stood (${middle_x},${middle_y})\n")
    endif()
  endif()
endif()
# The game's pointer hides in the hero's eyes and shows over the keeper's
# dialog, which the click on him played.
probe_line(walked_pointer walked.txt "pointer")
if(renderer_draws AND NOT walked_pointer STREQUAL "pointer none")
  string(APPEND failures "the pointer shows in the hero's eyes: [${walked_pointer}]\n")
endif()
probe_line(dialog_pointer dialog.txt "pointer")
if(renderer_draws AND NOT dialog_pointer MATCHES "^pointer [0-9]+ [0-9]+ [0-9]+$")
  string(APPEND failures "no pointer over the keeper's dialog: [${dialog_pointer}]\n")
endif()
string(FIND "${log}" "demo: dialog [keeper.greet] plays" at)
if(NOT at EQUAL -1)
  string(FIND "${log}" "demo: dialog [keeper.greet] over" at)
endif()
if(at EQUAL -1)
  string(APPEND failures "the click on the keeper did not play his greeting to its end\n")
endif()
# The window's place and size in this mode.
probe_line(window window.txt "window")
if(NOT window MATCHES "^window [0-9]+ 0 0 ${window_width} ${window_height}$")
  string(APPEND failures "the window titled [${title}] is not ${window_width}x${window_height} at 0,0: [${window}]\n")
endif()
# The window manager is told of a full screen (and of none in a window).
set(states "")
if(EXISTS "${RUN}/states.txt")
  file(READ "${RUN}/states.txt" states)
endif()
string(FIND "${states}" "state _NET_WM_STATE_FULLSCREEN" full_state)
if(NOT MODE STREQUAL "windowed" AND full_state EQUAL -1)
  string(APPEND failures "the full-screen window is not in the full-screen state: [${states}]\n")
elseif(MODE STREQUAL "windowed" AND NOT full_state EQUAL -1)
  string(APPEND failures "the window is in the full-screen state: [${states}]\n")
endif()

# The screenshot's window area: its pixel count, how many are not black and
# how many colours it holds.
probe_line(area shot.txt "area")
if(NOT area MATCHES "^area ([0-9]+) ([0-9]+) ([0-9]+)$")
  string(APPEND failures "the screenshot was not read: [${area}]\n")
else()
  set(pixels ${CMAKE_MATCH_1})
  set(lit ${CMAKE_MATCH_2})
  set(colours ${CMAKE_MATCH_3})
  math(EXPR window_pixels "${window_width} * ${window_height}")
  if(NOT pixels EQUAL window_pixels)
    string(APPEND failures "the screenshot's window area holds ${pixels} pixels, not ${window_pixels}\n")
  endif()
  probe_line(centre shot.txt "centre")
  if(renderer_draws)
    # The frame: the scene's viewport (it keeps the camera's aspect, black
    # bars may flank it) lights the window's centre and most of its area.
    math(EXPR lit_percent "${lit} * 100 / ${pixels}")
    if(lit_percent LESS 50 OR centre STREQUAL "centre 0 0 0")
      string(APPEND failures "the window shows no frame: ${lit_percent}% of it is lit, in ${colours} "
                             "colour(s), [${centre}] (screenshot [${RUN}/screen.ppm])\n")
    endif()
    # The player's game shows no test picture: the top right corner, where
    # the tour shows the stone texture for its picture checks, shows the
    # sky's blue, not the stone's browns (red over green over blue).
    probe_line(still still.txt "mean")
    if(NOT still MATCHES "^mean ([0-9]+) ([0-9]+) ([0-9]+)$" OR NOT CMAKE_MATCH_3 GREATER CMAKE_MATCH_1)
      string(APPEND failures "the window's top right corner does not show the sky: [${still}] (a test picture "
                             "in the player's game? screenshot [${RUN}/screen.ppm])\n")
    endif()
    probe_line(quay quay.txt "area")
    if(NOT quay MATCHES "^area ([0-9]+) ([0-9]+) " OR NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2)
      string(APPEND failures "black shows on the quay before the right-hand crate, where no shadow falls: [${quay}] "
                             "(screenshot [${RUN}/screen.ppm])\n")
    endif()
    # The harbour's two red crates stand in the camera's view left and
    # right of the middle of the view, drawn through their model context: each
    # lights more than 8000 pixels of the window with its red.
    # (Counted on a picture of 1200 x 960; in proportion to this one's.)
    probe_line(picture picture.txt "picture")
    set(red_wanted 16000)
    if(picture MATCHES "^picture ([0-9]+) ([0-9]+)$")
      math(EXPR red_wanted "16000 * ${CMAKE_MATCH_1} * ${CMAKE_MATCH_2} / (1200 * 960)")
    endif()
    probe_line(red shot.txt "red")
    if(NOT red MATCHES "^red ([0-9]+)$" OR CMAKE_MATCH_1 LESS red_wanted)
      string(APPEND failures "the window does not show the harbour's two crates: [${red}] red pixels "
                             "(screenshot [${RUN}/screen.ppm])\n")
    endif()
  else()
    message(STATUS "the frame's colours are not checked: the renderer does not draw yet "
                   "(${lit} of ${pixels} pixels lit, ${colours} colour(s))")
  endif()
endif()
# The frame rate of the still picture: the display's 60 Hz. More than 62
# frames a second fails on any machine (the loop must not outrun the
# display). Fewer than 50 fails only where the machine can draw at that
# rate for sure: at least four cores and a load average below half of them
# (a software rasteriser on a busy two-core machine may not keep up, which
# says nothing of the pacing), and only where the game had time to spare
# (a frame whose drawing takes the rasteriser longer than the display's
# interval is bound by its drawing); elsewhere the rate is only reported. The
# band's low side is wide: a pacing fault waits a whole second interval
# (30 frames a second), while a debug build under the sanitizers may lose
# a frame now and then to the rasteriser; the benchmark
# bench/idle_window.sh measures the rate itself.
if(DEFINED PRESENT_PROBE AND EXISTS "${RUN}/span.txt")
  file(STRINGS "${RUN}/span.txt" presents REGEX "^present [0-9]+ [0-9]+$")
  list(LENGTH presents present_count)
  if(present_count LESS 2)
    string(APPEND failures "the game presented ${present_count} frame(s) in four seconds of its still picture\n")
  else()
    list(GET presents 0 first_present)
    math(EXPR last_index "${present_count} - 1")
    list(GET presents ${last_index} last_present)
    # Each line: the present's time and the window size queries so far.
    string(REGEX REPLACE "^present [0-9]+ " "" first_queries "${first_present}")
    string(REGEX REPLACE "^present [0-9]+ " "" last_queries "${last_present}")
    string(REGEX REPLACE "^present ([0-9]+) .*" "\\1" first_present "${first_present}")
    string(REGEX REPLACE "^present ([0-9]+) .*" "\\1" last_present "${last_present}")
    # A window whose size stays is not measured again at each frame: each
    # query is a round trip to the X server and, between two whole pictures,
    # makes the server shrink and regrow its input buffer.
    math(EXPR queries "${last_queries} - ${first_queries}")
    math(EXPR frames "${present_count} - 1")
    if(queries GREATER 2)
      string(APPEND failures "the GL driver asked the X server for the window's size ${queries} times in "
                             "${frames} frames of the still picture\n")
    endif()
    # Hundredths of a frame a second.
    math(EXPR fps100 "(${present_count} - 1) * 100000000000 / (${last_present} - ${first_present})")
    math(EXPR fps_whole "${fps100} / 100")
    math(EXPR fps_part "${fps100} % 100")
    if(fps_part LESS 10)
      set(fps_part "0${fps_part}")
    endif()
    set(rate "${fps_whole}.${fps_part} frames a second")
    # The cores this run may use (nproc follows the processor affinity,
    # which a run pinned to two cores has whatever the host's count).
    execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE nproc_result)
    if(NOT nproc_result EQUAL 0 OR NOT cores MATCHES "^[0-9]+$")
      cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    endif()
    file(READ /proc/loadavg loadavg)
    string(REGEX MATCH "^[0-9]+" load "${loadavg}")
    math(EXPR half_cores "${cores} / 2")
    # The share of the span the game spent on the processor, in percent:
    # near 100 (or above, with a threaded rasteriser) the frame is bound by
    # its drawing, which says nothing of the pacing.
    set(busy 0)
    if(EXISTS "${RUN}/busy.txt")
      file(READ "${RUN}/busy.txt" busy_text)
      if(busy_text MATCHES "^ticks ([0-9]+) ([0-9]+)")
        math(EXPR busy "${CMAKE_MATCH_1} * 100 / (${CMAKE_MATCH_2} * 4)")
      endif()
    endif()
    if(fps100 GREATER 6200)
      string(APPEND failures "the still picture is drawn at ${rate}, faster than the display's 60 Hz\n")
    elseif(fps100 LESS 5000 AND busy GREATER_EQUAL 90)
      message(STATUS "the still picture is drawn at ${rate}, bound by its drawing (the game busy ${busy}% "
                     "of the time)")
    elseif(fps100 LESS 5000 AND cores GREATER_EQUAL 4 AND load LESS half_cores)
      string(APPEND failures "the still picture is drawn at ${rate}, not the display's 60 Hz, with time "
                             "to spare (busy ${busy}%; ${cores} cores, load ${loadavg})\n")
    else()
      message(STATUS "the still picture is drawn at ${rate} (${cores} cores, load average ${load})")
    endif()
  endif()
endif()
demo_finish()

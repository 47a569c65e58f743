# The player takes the hero over from a clicked walk in his eyes, in a real
# SDL window on a private X display (Xvfb), the mouse and the keys through
# XTEST (see DemoHeroEdgesTest.cmake): New game, a click on the pier's end
# in the harbour's view (he sets off round the wall), R while he walks
# (his eyes), half a turn of the view (down the quay's length, -z), then
# Shift and W held for fifteen seconds of the scene's time (three of the
# reports where he stands).
#   - the keys end the clicked walk, and the log says so;
#   - he ran to the quay's edge over the water and stopped there: every
#     place he is told at lies on the walkable ground and no fall had to
#     be caught, his own keys kept him on the ground with a walk under
#     way.
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

string(CONCAT driver [=[
run=$1 game_path=$2 probe=$3 title=$4
]=] "${demo_x_windowed}" "${demo_x_start}" [=[
"$game_path" &
game=$!
]=] "${demo_wait_for_menu}" [=[
]=] "${demo_x_helpers}" [=[
report="in his eyes"
reports_reach() { [ "$(grep -csF "$report" "$XDG_DATA_HOME"/Games/*/log/game.log)" -ge "$1" ]; }
if find_window; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  # The pier's end (its screen action, as the tour clicks it).
  menu_click 72 330
  wait_for_line "demo: [hero] walks to [pier_end]"
  after_frames 60
  key r
  wait_for_line "demo: view [first person]"
  # His view faces along +z; half a turn faces the quay's length (-z).
  "$probe" nudge "$id" 1256 0 || echo "the mouse did not turn the view" >> "$run/failures"
  after_frames 3
  seen_before "$report"
  "$probe" down "$id" Shift_L || echo "Shift was not held" >> "$run/failures"
  "$probe" down "$id" w || echo "W was not held" >> "$run/failures"
  await reports_reach $((seen + 3)) || echo "the hero was not told 3 more times" >> "$run/failures"
  "$probe" up "$id" w
  "$probe" up "$id" Shift_L
  key Escape
  menu_click 512 528
fi
end_run "the menu's Quit did not end the game"
]=])
demo_x_run_driver()

expect("msg(): demo: [hero] walks to [pier_end]")
expect("msg(): demo: view [first person]")
expect("Character [hero] walk to [pier_end] ends at")
expect("without arriving: taken over by the player's keys")
expect("msg(): demo: menu quits")
demo_x_check_run()

# Every report: on the quay's stones (x -8..8, z -18..14) or the pier's
# floor (x 8..28, z -4..8), both with their tops at y = 0.
string(REGEX MATCHALL "demo: character at [-0-9.]+ [-0-9.]+ [-0-9.]+ in his eyes" told "${log}")
list(LENGTH told told_count)
if(told_count LESS 3)
  string(APPEND failures "the hero was told only ${told_count} times in his eyes\n")
endif()
foreach(line IN LISTS told)
  string(REGEX MATCH "at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)" _ "${line}")
  set(hx ${CMAKE_MATCH_1})
  set(hy ${CMAKE_MATCH_2})
  set(hz ${CMAKE_MATCH_3})
  set(on_ground FALSE)
  if(hy GREATER -1 AND hy LESS 1)
    if(hx GREATER -8.3 AND hx LESS 8.3 AND hz GREATER -18.3 AND hz LESS 14.3)
      set(on_ground TRUE)
    elseif(hx GREATER 7.7 AND hx LESS 28.3 AND hz GREATER -4.3 AND hz LESS 8.3)
      set(on_ground TRUE)
    endif()
  endif()
  if(NOT on_ground)
    string(APPEND failures "the hero left the walkable ground: ${line}\n")
  endif()
endforeach()
if(log MATCHES "put back where he last stood")
  string(APPEND failures "a fall had to be caught\n")
endif()
# The last report: at the quay's edge over the water (z = -18).
if(NOT told_count LESS 1)
  list(GET told -1 last)
  string(REGEX MATCH "at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)" _ "${last}")
  if(NOT CMAKE_MATCH_3 LESS -17.5)
    string(APPEND failures "he did not run to the quay's edge over the water: ${last}\n")
  endif()
endif()
demo_finish()

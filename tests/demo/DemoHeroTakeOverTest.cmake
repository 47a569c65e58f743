# The player takes the hero over from a clicked walk in his eyes, in a real
# SDL window on a private X display (Xvfb), the mouse and the keys through
# XTEST (see DemoHeroEdgesTest.cmake): New game, a click on the pier's end
# in the harbour's view (he sets off round the wall), R as he sets off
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

demo_x_game_driver([=[
if find_window; then
  menu_click 512 262
  wait_for_line "demo: view [harbour]"
  # The pier's end (its screen action, as the tour clicks it).
  menu_click 72 330
  wait_for_line "demo: [hero] walks to [pier_end]"
  # R as soon as he sets off: he is still west of the crate on the left,
  # so his run down the quay meets nothing before its edge, however much
  # of the game's time the machine's frames take.
  key r
  wait_for_line "demo: view [first person]"
  # His view faces along +z; half a turn faces the quay's length (-z).
  turn_view 1256
  run_for 3
  key Escape
  menu_quit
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

# Every report on the walkable ground, no fall caught.
demo_x_check_on_ground(3)
# The last report: at the quay's edge over the water (z = -18).
if(NOT told_count LESS 1)
  list(GET told -1 last)
  string(REGEX MATCH "at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)" _ "${last}")
  if(NOT CMAKE_MATCH_3 LESS -17.5)
    string(APPEND failures "he did not run to the quay's edge over the water: ${last}\n")
  endif()
endif()
demo_finish()

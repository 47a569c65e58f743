# A way out of the game asked before a quick load ends the game all the
# same, played as a player does (not the tour) by a script added to the
# scripts package. The first run quick saves in the harbour; the second
# starts a New game and then, by CASE:
#   quit    Quit's Yes (the sounds fade out over a second and a half), a
#           quick load (F9's handler) within the fade, and Quit's Yes
#           again once the load is done: the game ends.
#   signal  the game's script answers a close by starting the demo's fade
#           and nothing after a load: quick loads one after another, the
#           driver sends one SIGTERM once they run; the loads that follow
#           are refused, the close reaches the script and its fade ends the
#           game.
# A game that goes on ten seconds of game time after the second Yes, or
# through ten loads after the signal, says so and quits.
#   DEMO, RUN  see DemoRun.cmake
#   STAGE      the demo's stage (the manifests and the written files)
#   PACKTOOL   the package writer
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_require(CASE)
demo_prepare_stage_copy()

if(CASE STREQUAL "quit")
  set(steps [=[
function out_second()
  msg("out: Quit, Yes")
  demo_menu_quit()
  -- Posted once the load is done (see demo_menu_load).
  demo.menu_after_load = "out_after_load"
  demo_on_quick_load()
end

function out_after_load()
  msg("out: after the load, Quit, Yes again")
  demo_menu_quit()
  demo_character_after(10.0, "out_went_on")
end

function out_went_on()
  demo_character_step_over("out_went_on")
  msg("out: the game went on")
  world:quitGame()
end
]=])
elseif(CASE STREQUAL "signal")
  set(steps [=[
function game_close_window(how)
  msg("out: close [", how or "", "]")
  out.closed = true
  demo_quit()
end

-- The script leaves the end to its fade alone.
function demo_sound_quit_after_load()
end

out = {loads = 0}

function out_second()
  sendEvent("out_load")
end

function out_load()
  msg("out: loads run")
  demo_quick_load()
  if out.closed then
    if not game:state() then
      msg("out: a load refused after the close")
      return
    end
    out.loads = out.loads + 1
    if out.loads >= 10 then
      msg("out: the game went on through 10 loads")
      world:quitGame()
      return
    end
  end
  sendEvent("out_load")
end
]=])
else()
  message(FATAL_ERROR "unknown CASE [${CASE}]")
endif()
demo_add_quick_save_script(out "${steps}")
demo_run_quick_save_first()
file(RENAME "${log_file}" "${RUN}/first.log")
set(expected_count 0)

if(CASE STREQUAL "quit")
  demo_run_headless()
  expect("msg(): out: Quit, Yes")
  expect("msg(): demo: sounds fade out")
  expect("msg(): demo: menu loads [quicksave] done")
  expect("Called exit from script")
  expect("Exit from game.")
else()
  # One SIGTERM once the loads run (see DemoStopSignalTest.cmake).
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${demo_environment} SDL_VIDEODRIVER=offscreen ${demo_guard} bash -c [=[
"$1" & game=$!
while kill -0 "$game" 2>/dev/null; do
  grep -qsF -- "out: loads run" "$XDG_DATA_HOME"/Games/*/log/game.log && break
  sleep 0.05
done
kill -TERM "$game" 2>/dev/null
wait "$game"
]=] driver ${RUN}/demo/bin/game
    WORKING_DIRECTORY "${RUN}/cwd"
    RESULT_VARIABLE exit_code
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  expect("Load SAVED GAME [quicksave] refused: a stop signal came, the game is ending")
  expect("msg(): out: close [signal]")
  expect("msg(): demo: sounds fade out")
  expect("msg(): demo: sounds faded")
  expect("Called exit from script")
  expect("Exit from game.")
endif()
demo_check_run()
demo_check_absent("out: the game went on")
demo_finish()

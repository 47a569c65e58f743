# A quick save made with the data of before the crates and the sailors
# were solid (their physics files not in the models package), loaded over
# a New game on today's data, played as a player does (not the tour) by a
# script added to the scripts package:
#   the first run, on the models package written without the crates' and
#   the sailors' physics files, starts a New game and quick saves in the
#   harbour (F5's handler), then quits;
#   the second run, on the demo's own models package, starts a New game
#   (the crates and sailors with their physics), presses F9: the old save
#   loads; F5 then saves over it, and F9 brings that save back.
#   DEMO, RUN  see DemoRun.cmake
#   STAGE      the demo's stage (the manifests and the written files)
#   PACKTOOL   the package writer
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_prepare_stage_copy()
demo_add_script(old [=[
local demo_game_start = game_start

function game_start()
  demo.tour = false
  demo_game_start()
  old_second_run = quick_save_listed()
  demo_tour_press("mm_new")
end

local demo_new_game_first = demo_new_game
function demo_new_game()
  demo_new_game_first()
  sendEvent(old_second_run and "old_quick_load" or "old_first_save")
end

function old_first_save()
  demo_on_quick_save()
  sendEvent("old_quit")
end

-- F9, then F5 and F9 once the load is over, then the end.
function old_quick_load()
  demo.menu_after_load = "old_quick_save_load"
  demo_on_quick_load()
end

function old_quick_save_load()
  demo.menu_after_load = "old_quit"
  demo_on_quick_save()
  demo_on_quick_load()
end

function old_quit()
  world:quitGame()
end
]=])

# The first run: the harbour's quick save, made on the models package
# without the crates' and the sailors' physics files.
file(COPY "${STAGE}/models" "${STAGE}/physics" DESTINATION "${copy}")
demo_manifest_without(models "^file (crate|sailor) \\.\\./\\.\\./physics/" 4)
demo_repack(models)
demo_run_headless()
expect("msg(): demo: scene [harbour] is current")
expect("msg(): demo: save [quicksave] written")
demo_check_run()
if(failures)
  demo_finish()
endif()

# The second run, on the demo's own models package.
file(COPY "${DEMO}/000/models.pak" DESTINATION "${RUN}/demo/000")
file(RENAME "${log_file}" "${RUN}/first.log")
set(expected_count 0)
demo_run_headless()
expect("msg(): demo: scene [harbour] is current")
expect("LOAD GAME [quicksave]")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: menu loads [quicksave] done")
expect("Exit from game.")
demo_check_run()
demo_check_no_refused_save()
foreach(bad "Can't restore physics model" "Can't create physics model" "Fail to load game" "dead object pointer")
  string(FIND "${log}" "${bad}" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "the run reported [${bad}]\n")
  endif()
endforeach()
demo_finish()

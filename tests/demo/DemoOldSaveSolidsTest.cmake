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
demo_add_quick_save_script(old [=[
-- F9, then F5 and F9 once the load is over, then the end.
function old_second()
  demo.menu_after_load = "old_quick_save_load"
  demo_on_quick_load()
end

function old_quick_save_load()
  demo.menu_after_load = "old_quit"
  demo_on_quick_save()
  demo_on_quick_load()
end
]=])

# The first run: the harbour's quick save, made on the models package
# without the crates' and the sailors' physics files.
demo_models_without("^file (crate|sailor) \\.\\./\\.\\./physics/" 4)
demo_run_quick_save_first()

# The second run, on the demo's own models package.
file(COPY "${DEMO}/000/models.pak" DESTINATION "${RUN}/demo/000")
demo_run_again()
expect("msg(): demo: scene [harbour] is current")
expect("LOAD GAME [quicksave]")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: menu loads [quicksave] done")
expect("Exit from game.")
demo_check_run()
demo_check_no_refused_save()
demo_check_absent("Can't restore physics model" "Can't create physics model" "Fail to load game" "dead object pointer")
demo_finish()

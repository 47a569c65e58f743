# A quick save made before a data update left the hero's physics header
# (hero.fh4) out of the models package, his physics data still in it,
# played as a player does (not the tour) by a script added to the scripts
# package:
#   the first run starts a New game and quick saves in the harbour (F5's
#   handler), then quits;
#   the driver then writes the models package again without the header;
#   the second run's New game is refused: the hero, whose physics can't be
#   read, could never walk, so the game ends and the start menu says the
#   new game could not start; F9 then loads the old save, which is refused
#   at its check with the same reason, and the menu says the load failed.
#   DEMO, RUN  see DemoRun.cmake
#   STAGE      the demo's stage (the manifests and the written files)
#   PACKTOOL   the package writer
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_prepare_stage_copy()
demo_add_quick_save_script(unread [=[
-- F9 at the start menu the refused New game left, then the game quits.
function unread_second()
  demo.menu_after_load = "unread_quit"
  demo_on_quick_load()
end
]=])

# The first run: the harbour's quick save, the hero its main character.
demo_run_quick_save_first()

# The second run, the hero's physics header gone.
demo_models_without("^file hero \\.\\./\\.\\./physics/hero\\.fh4" 1)
demo_run_again()
expect("Can't set main character: main character [hero] without physics: physics model [hero] can't be read")
expect("msg(): demo: [hero] refused as the main character")
expect("msg(): demo: scene [harbour] refused: its hero cannot walk")
expect("msg(): demo: menu says [The new game could not start: its first scene did not load]")
expect("Can't load game: main character [hero] without physics: physics model [hero] can't be read")
expect("msg(): demo: menu loads [quicksave] failed")
expect("msg(): demo: menu says [Could not load ")
expect("Exit from game.")
demo_check_run()
demo_check_absent("LOAD GAME [quicksave]" "Try to walk model [hero] without physics" "demo: camera move")
demo_finish()

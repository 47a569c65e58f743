# A quick save made before a data update left a file of the hero out of the
# models package, played as a player does (not the tour) by a script added
# to the scripts package:
#   the first run starts a New game and quick saves in the harbour (F5's
#   handler), then quits;
#   the driver then writes the models package again without the file;
#   the second run's New game is refused: the hero could never be played,
#   so the game ends and the start menu says what is wrong with him; F9
#   then loads the old save, which is refused at its check with the
#   engine's reason, and the menu says the load failed.
# The file left out (CASE):
#   physics  his physics header (hero.fh4), his physics data still in the
#            package: he could never walk;
#   model    his model's header (hero.mh4): the harbour is made without him;
#   model_cut  that header cut in half: the harbour is made without him, the
#            log saying his model is there but can't be read.
#   DEMO, RUN  see DemoRun.cmake
#   STAGE      the demo's stage (the manifests and the written files)
#   PACKTOOL   the package writer
#   CASE       physics, model or model_cut
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_require(CASE)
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

if(CASE STREQUAL "physics")
  demo_models_without("^file hero \\.\\./\\.\\./physics/hero\\.fh4" 1)
  set(engine_reason "main character [hero] without physics: physics model [hero] can't be read")
  set(new_game_lines
      "Can't set main character: ${engine_reason}"
      "msg(): demo: [hero] refused as the main character"
      "msg(): demo: scene [harbour] refused: its hero cannot walk"
      "msg(): demo: menu says [The new game could not start: the hero could never walk, his physics can't be read]")
elseif(CASE STREQUAL "model" OR CASE STREQUAL "model_cut")
  if(CASE STREQUAL "model")
    demo_models_without("^file hero \\.\\./\\.\\./models/hero\\.mh4" 1)
    set(model_line "Can't create model [hero]: resource not found")
  else()
    file(COPY "${STAGE}/models" "${STAGE}/physics" DESTINATION "${copy}")
    file(COPY "${STAGE}/packages/000/models.manifest" DESTINATION "${copy}/packages/000")
    demo_cut_in_half("${copy}/models/hero.mh4")
    demo_repack(models)
    set(model_line "Can't create model [hero]: its resource is in the packages but can't be read")
  endif()
  set(engine_reason "main character [hero] can't be drawn: model [hero] can't be read")
  set(new_game_lines
      "${model_line}"
      "Fail to initialize object [hero](model [hero]) for scene [harbour]"
      "msg(): demo: no hero"
      "msg(): demo: scene [harbour] refused: it has no hero"
      "msg(): demo: menu says [The new game could not start: the hero's model is missing or can't be read]")
else()
  message(FATAL_ERROR "CASE [${CASE}] is neither physics, model nor model_cut")
endif()

# The second run, the file gone.
demo_run_again()
foreach(line IN LISTS new_game_lines)
  expect("${line}")
endforeach()
expect("Can't load game: ${engine_reason}")
expect("msg(): demo: menu loads [quicksave] failed")
expect("msg(): demo: menu says [Could not load ")
expect("Exit from game.")
demo_check_run()
if(CASE MATCHES "^model")
  # The harbour's record names a hero the packages can't make: its load
  # says so in a block of its own, the one critical report the run may hold.
  string(REGEX MATCHALL "CRITICAL" reports "${log}${err}")
  string(REGEX MATCHALL "CRITICAL SCENE ERROR" scene_reports "${log}")
  list(LENGTH reports report_count)
  list(LENGTH scene_reports scene_report_count)
  if(report_count EQUAL scene_report_count)
    string(REPLACE "the run reported [CRITICAL]\n" "" failures "${failures}")
  endif()
endif()
demo_check_absent("LOAD GAME [quicksave]" "Try to walk model [hero] without physics" "demo: camera move")
demo_finish()

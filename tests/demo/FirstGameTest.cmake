# The first game of docs/first-game.md (examples/first-game), built as the
# page says, played headless: the gardener walks to the gate the click
# names, the game saves and restores, and it ends with exit code 0 (DEMO,
# RUN: see DemoRun.cmake).
set(demo_user_folder garden)
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)

demo_prepare()
demo_run_headless()
expect("msg(): garden: reset")
expect("Success load scene [garden]")
expect("msg(): garden: scene [garden] is current")
expect("msg(): garden: the gardener walks to [gate]")
expect("msg(): garden: the gardener stands 0.")
expect("msg(): garden: save written")
expect("msg(): garden: restored, scene [garden]")
expect("msg(): garden: the end")
expect("Called exit from script")
expect("Exit from game.")
demo_check_run()
# The page's game is whole: the log reports nothing missing or refused.
string(REGEX MATCHALL "[^\n]* (Error|SysError) +\\|[^\n]*" errors "${log}")
if(errors)
  string(REPLACE ";" "\n" errors "${errors}")
  string(APPEND failures "the log reports errors:\n${errors}\n")
endif()
demo_finish()

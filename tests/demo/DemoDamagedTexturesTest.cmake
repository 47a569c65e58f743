# The built demo with its textures package cut in half. Played headless with
# its tour, the game refuses the package with the reason in the log, the
# menu cannot be built without its images, and the tour ends there: the game
# quits by itself instead of waiting for a scene that New game never loads.
#   DEMO, RUN  see DemoRun.cmake
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_prepare()
set(package "${RUN}/demo/000/textures.pak")
file(SIZE "${package}" whole)
math(EXPR wanted "${whole} / 2")
execute_process(COMMAND truncate -s ${wanted} "${package}" RESULT_VARIABLE cut_result)
file(SIZE "${package}" cut_size)
if(NOT cut_result EQUAL 0 OR NOT cut_size EQUAL wanted)
  message(FATAL_ERROR "the textures package was not cut: [${cut_result}] ${cut_size} of ${wanted} bytes")
endif()

demo_run_headless()

expect("Fail read package header [")
expect("msg(): demo: game start, tour true")
expect("msg(): demo: menu not built")
expect("msg(): demo: the tour ends: no menu")
expect("msg(): demo: quit")
expect("Exit from game.")
demo_check_run()
demo_finish()

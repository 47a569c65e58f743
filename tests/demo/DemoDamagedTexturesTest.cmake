# The built demo with its textures package cut in half. Played headless with
# its tour, the game refuses the package with the reason in the log, the
# menu cannot be built without its images, and the tour ends there: the game
# quits by itself instead of waiting for a scene that New game never loads.
#   DEMO, RUN  see DemoRun.cmake
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_prepare()
demo_cut_in_half("${RUN}/demo/000/textures.pak")

demo_run_headless()

expect("Fail read package header [")
expect("msg(): demo: game start, tour true")
expect("msg(): demo: menu not built")
expect("msg(): demo: the tour ends: no menu")
expect("msg(): demo: quit")
expect("Exit from game.")
demo_check_run()
demo_finish()

# The built demo drawn with the fixed pipeline, played headless with its
# tour, in three cases (CASE):
#   shaders_cut      the compiled-shader package beside the game cut in half
#   shaders_missing  the compiled-shader package gone
#   setup_minimum    the player's setup.ini asks for details "minimum" and
#                    a full screen of 1999 x 1111, which the display cannot
#                    give: the device falls back to the safe settings
# Whichever record the device ends up with, the harbour's models are drawn
# by the fixed-function paths: the crate the tour moved, the house and the
# figures show in the slot "tour" (read back), and the log stays small: a
# material the shader paths could not draw would be reported once, not at
# every frame.
#   DEMO, RUN   see DemoRun.cmake
#   IMAGEPROBE  the slot probe
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_require(CASE IMAGEPROBE)
demo_prepare()
set(shaders "${RUN}/demo/bin/shaders.0050")
if(NOT EXISTS "${shaders}")
  message(FATAL_ERROR "the demo has no shader package [${shaders}]")
endif()
if(CASE STREQUAL "shaders_cut")
  demo_cut_in_half("${shaders}")
elseif(CASE STREQUAL "shaders_missing")
  file(REMOVE "${shaders}")
elseif(CASE STREQUAL "setup_minimum")
  file(WRITE "${RUN}/appdata/Games/lighthouse/setup.ini"
       "[video]\nwindowMode = no\nres_width = 1999\nres_height = 1111\ndetails = minimum\n")
else()
  message(FATAL_ERROR "unknown case [${CASE}]")
endif()

demo_run_headless()

if(CASE STREQUAL "setup_minimum")
  expect("Try connect to fixed pipeline")
else()
  expect("Shaders are not available: drawing with the fixed pipeline")
endif()
# Its paths draw no shadows and no rain: the log says so once, at start.
expect("Fixed pipeline: shadows and rain are not drawn")
expect("Success load scene [harbour]")
expect("msg(): demo: save [tour] written")
expect("msg(): demo: tour done")
expect("Exit from game.")
demo_check_run()

# The log of a whole tour is well under a megabyte; a failure reported at
# every frame for every element made it several.
file(SIZE "${log_file}" log_size)
if(log_size GREATER 1500000)
  string(APPEND failures "the log holds ${log_size} bytes\n")
endif()
string(REGEX MATCHALL "Failed material \\[" failed_materials "${log}")
list(LENGTH failed_materials failed_count)
if(failed_count GREATER 40)
  string(APPEND failures "[Failed material] is logged ${failed_count} times\n")
endif()

# The slots "dry" and "tour" from the harbour's view (see
# DemoTourTest.cmake): in "tour" the crate moved to the quay shows its red,
# the sailor his yellow oilskins, the house's plaster above the wall its
# warm grey where the sky's blue would show without it; in "dry", saved
# before the hero's walk round the wall, the hero his blue against the
# wall.
# slot, name, region, the channel that must lead and the one it leads, by
# at least this much
foreach(saved dry tour)
  execute_process(COMMAND ${IMAGEPROBE} "${user_root}/lighthouse/save/${saved}.jpg" 234 101 10 8 140 107 6 6
                          224 86 4 10 192 66 24 8
                  RESULT_VARIABLE probe_code OUTPUT_VARIABLE probe_${saved} ERROR_VARIABLE probe_err)
  if(NOT probe_code EQUAL 0)
    string(APPEND failures "the slot [${saved}] does not decode: [${probe_${saved}}${probe_err}]\n")
  else()
    message(STATUS "slot [${saved}]: ${probe_${saved}}")
  endif()
endforeach()
foreach(check "tour;crate;234 101;0;2;25" "tour;sailor;140 107;0;2;30" "dry;hero;224 86;2;0;20"
              "tour;house;192 66;0;2;5")
  list(GET check 0 saved)
  list(GET check 1 name)
  list(GET check 2 at)
  list(GET check 3 high)
  list(GET check 4 low)
  list(GET check 5 margin)
  if(NOT probe_${saved} MATCHES "region ${at} ([0-9]+) ([0-9]+) ([0-9]+)")
    string(APPEND failures "the slot [${saved}] has no region for the ${name}\n")
    continue()
  endif()
  set(rgb ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
  list(GET rgb ${high} a)
  list(GET rgb ${low} b)
  math(EXPR lead "${a} - ${b}")
  if(lead LESS margin)
    string(APPEND failures "the slot [${saved}] does not show the ${name}: [${rgb}]\n")
  endif()
endforeach()
demo_finish()

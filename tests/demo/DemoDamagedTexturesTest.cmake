# The built demo with damaged textures, played headless with its tour.
# CASE:
#   package_cut  the textures package cut in half: the game refuses the
#                package with the reason in the log, the menu cannot be
#                built without its images, and the tour ends there: the
#                game quits by itself instead of waiting for a scene that
#                New game never loads
#   water_maps   the sea's normal map cut in half and its wave texture left
#                out of the package (written again from the demo's stage):
#                each is named once in the whole run, however many frames
#                draw the sea, and the tour goes on to its end
#   colours      the sea's colour texture left out, the quay's replaced by
#                a sound and the stones' cut in half: the harbour's
#                elements that show them are drawn without them (none is
#                left out), each texture named once in the whole run
#                (the missing one too, however often its elements come
#                into view), and the tour goes on
#   emptied      the stones' colour texture emptied (a file of no bytes):
#                named once in the whole run, and the tour goes on
#   DEMO, RUN  see DemoRun.cmake
#   STAGE      the demo's stage (the manifests and the written files), for
#              the cases other than package_cut
#   PACKTOOL   the package writer, likewise
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_require(CASE)
if(CASE STREQUAL "package_cut")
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
  return()
endif()

demo_prepare_stage_copy()
file(COPY "${STAGE}/textures" DESTINATION "${copy}")
if(CASE STREQUAL "water_maps")
  demo_cut_in_half("${copy}/textures/water20_normal.dds")
  demo_manifest_without(textures "^file water20_wave " 1)
  set(named_once water20_normal water20_wave)
  set(said "Cannot allocate  texture [water20_wave]: Not found")
elseif(CASE STREQUAL "colours")
  file(COPY_FILE "${STAGE}/sounds/bell.ogg" "${copy}/textures/quay.dds")
  demo_cut_in_half("${copy}/textures/stone.dds")
  demo_manifest_without(textures "^file sea " 1)
  set(named_once quay stone sea)
  set(said "texture [quay]" "Cannot allocate  texture [sea]: Not found" "texture [stone]")
elseif(CASE STREQUAL "emptied")
  file(WRITE "${copy}/textures/stone.dds" "")
  demo_manifest_without(textures "^no line matches this$" 0)
  set(named_once stone)
  set(said "texture [stone]")
else()
  message(FATAL_ERROR "unknown CASE [${CASE}]")
endif()
demo_repack(textures)

demo_run_headless()

expect("Start to load scene [harbour]")
foreach(line IN LISTS said)
  expect("${line}")
endforeach()
expect("msg(): demo: save [tour] written")
expect("msg(): demo: restore [tour] done")
expect("msg(): demo: tour done")
expect("Exit from game.")
demo_check_run()
# A texture that is missing or can't be read is reported by its one load
# or look-up (a line or two, each naming it), never again: not at each
# frame, each bind, each push or each element that shows it.
foreach(name IN LISTS named_once)
  string(REGEX MATCHALL "[^\n]*texture \\[${name}(\\]|\\.)[^\n]*" lines "${log}")
  list(LENGTH lines count)
  if(count EQUAL 0 OR count GREATER 3)
    string(REPLACE ";" "\n" lines "${lines}")
    string(APPEND failures "texture [${name}] named ${count} times, not in one report:\n${lines}\n")
  endif()
endforeach()
# No element of the harbour is left out for a texture.
demo_check_absent("Can't push" "Allocate data first")
demo_check_no_refused_save()
demo_finish()

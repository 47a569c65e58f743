# The built demo with one data file damaged or missing, played headless with
# its tour: the package that holds it is written again by the package writer
# from the demo's stage. The harbour loads without what the file gave, the
# log says why, and every save of the tour is written, listed by the Load
# page and loaded, each load leaving the same thing out; the tour goes on to
# its end. CASE:
#   crate_cut   the crates' model data (crate.my3) cut in half
#   smoke_cut   the harbour smoke's effect cut to 3 bytes
#   bell_gone   the bell's sound left out of the sounds package
#   events_forms  the sailor's events files in every form their format
#               allows: a comment line, a line starting with a space, a
#               blank line and a last line without its line feed (no
#               damage: the sailor idles and walks with his events)
#   DEMO, RUN  see DemoRun.cmake
#   STAGE      the demo's stage (the manifests and the written files)
#   PACKTOOL   the package writer
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_require(CASE)
demo_prepare_stage_copy()
if(CASE STREQUAL "crate_cut")
  set(package models)
  file(COPY "${STAGE}/models" "${STAGE}/physics" DESTINATION "${copy}")
  demo_cut_in_half("${copy}/models/crate.my3")
  set(said "Fail read model [crate] data" "resource [crate] is damaged")
elseif(CASE STREQUAL "smoke_cut")
  set(package scenes)
  file(COPY "${STAGE}/scenes" DESTINATION "${copy}")
  execute_process(COMMAND truncate -s 3 "${copy}/scenes/harbour_smoke.effect" RESULT_VARIABLE cut_result)
  if(NOT cut_result EQUAL 0)
    message(FATAL_ERROR "the effect could not be cut")
  endif()
  set(said "Particle effect [harbour_smoke] can't be read: its particles are left out")
elseif(CASE STREQUAL "bell_gone")
  set(package sounds)
  file(COPY "${STAGE}/sounds" DESTINATION "${copy}")
  demo_manifest_without(sounds "^file bell " 1)
  set(said "Sound resource [bell] NOT found: Fail create sounds object [bell]" "msg(): demo: bell silent")
elseif(CASE STREQUAL "events_forms")
  set(package animations)
  file(COPY "${STAGE}/models" DESTINATION "${copy}")
  foreach(animation sailor.idle sailor.walk)
    file(READ "${STAGE}/models/${animation}.events" events)
    file(WRITE "${copy}/models/${animation}.events"
         "# the sailor's events\n 1..2 not an event\n\n${events}99..99 last line without its line feed")
  endforeach()
  set(said "Pause particle [sailor.pipe] (harbour_smoke)" "msg(): demo: [sailor] idles with [sailor.idle]")
else()
  message(FATAL_ERROR "unknown CASE [${CASE}]")
endif()
if(NOT CASE STREQUAL "bell_gone")
  file(COPY "${STAGE}/packages/000/${package}.manifest" DESTINATION "${copy}/packages/000")
endif()
demo_repack(${package})

demo_run_headless()

expect("Start to load scene [harbour]")
foreach(line IN LISTS said)
  expect("${line}")
endforeach()
expect("msg(): demo: save [dry] written")
expect("msg(): demo: save [tour] written")
expect("msg(): demo: save [quest] written")
expect("msg(): demo: restore [quest] done")
expect("msg(): demo: menu lists 3 slot(s)")
expect("msg(): demo: menu loads [quest] done")
expect("msg(): demo: 3 save slot(s)")
expect("msg(): demo: restore [tour] done")
expect("msg(): demo: tour done")
expect("Exit from game.")
demo_check_run()
# The crates restored with the saves stay hidden, their push saying why
# at each load (an effect or a sound that can't be read says so once).
if(CASE STREQUAL "crate_cut")
  string(FIND "${log}" "msg(): demo: save [tour] written" saved_at)
  string(SUBSTRING "${log}" ${saved_at} -1 after_save)
  string(FIND "${after_save}" "resource [crate] is damaged" again)
  if(again EQUAL -1)
    string(APPEND failures "the loads after the save did not hide the crates with their message\n")
  endif()
endif()
# The sailor walks with his walk's events; no animation or events file
# is refused.
if(CASE STREQUAL "events_forms")
  string(FIND "${log}" "Object [sailor] animation [sailor.walk] event sound [sailor_hum]" hum)
  if(hum EQUAL -1)
    string(APPEND failures "the sailor's walk did not fire its events\n")
  endif()
  demo_check_absent("its events file" "Fail read animation data" "Can't load animation")
endif()
demo_check_no_refused_save()
demo_finish()

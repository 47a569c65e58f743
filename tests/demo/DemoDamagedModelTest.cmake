# The built demo with a damaged model: the models package is written again
# by the package writer from the demo's stage with the sailor's data file
# cut in half. Played headless with its tour, the harbour loads without
# showing the sailors, the log says why, the save is written and restored
# without them, the pier loads without them too, and the game goes on to
# its end.
#   DEMO, RUN  see DemoRun.cmake
#   STAGE      the demo's stage (the manifests and the written files)
#   PACKTOOL   the package writer
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_prepare_stage_copy()
# A copy of the stage's models and their manifest, the sailor's data cut.
file(COPY "${STAGE}/models" "${STAGE}/physics" DESTINATION "${copy}")
file(SIZE "${STAGE}/models/sailor.my3" whole)
math(EXPR wanted "${whole} / 2")
execute_process(COMMAND head -c ${wanted} "${STAGE}/models/sailor.my3" OUTPUT_FILE "${copy}/models/sailor.my3"
                RESULT_VARIABLE cut_result)
file(SIZE "${copy}/models/sailor.my3" cut_size)
if(NOT cut_result EQUAL 0 OR NOT cut_size EQUAL wanted)
  message(FATAL_ERROR "the cut model file was not written: [${cut_result}] ${cut_size} of ${wanted} bytes")
endif()
file(COPY "${STAGE}/packages/000/models.manifest" DESTINATION "${copy}/packages/000")
demo_repack(models)

demo_run_headless()

expect("Start to load scene [harbour]")
expect("Fail read model [sailor] data")
expect("Can't show model [sailor_mate]: resource [sailor] is damaged")
expect("Success load scene [harbour]")
expect("msg(): demo: scene [harbour] is current")
# The save keeps the sailors as the harbour holds them, hidden: it is
# written, and its restore brings the harbour back without showing them,
# with the same message.
expect("msg(): demo: save [dry] written")
expect("msg(): demo: save [tour] written")
expect("msg(): demo: save [quest] written")
expect("Can't show model [sailor_mate]: resource [sailor] is damaged")
expect("msg(): demo: restore [quest] done")
# The Load page lists the slots and loads one.
expect("msg(): demo: menu lists 3 slot(s)")
expect("msg(): demo: menu loads [quest] done")
expect("msg(): demo: 3 save slot(s)")
expect("msg(): demo: restore [tour] done")
# The pier shows without its damaged models as the harbour did.
expect("Start to load scene [pier]")
expect("msg(): demo: scene [pier] is current")
expect("msg(): demo: tour done")
expect("Exit from game.")
demo_check_run()
demo_check_no_refused_save()
demo_finish()

# The built demo's tour played headless three times over one new shader
# disk cache folder of the GL driver (MESA_SHADER_CACHE_DIR), each launch
# with new user folders: the first launch fills the cache, and the second
# and the third find every piece of code they need there, so they add no
# file to it. A program drawn in a second state whose code was keyed
# differently at every launch, and code the first launch compiled but
# dropped at its exit before the driver wrote it, made a later launch
# compile (and store) it again. Each launch's loads make the shader programs
# their scenes draw with, their rain's too, before a frame of them shows:
# no frame in play (the harbour's first after New game, the keeper's
# dialog, the rain turned on, the pier's first) makes one.
#   DEMO, RUN   see DemoRun.cmake
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
set(cache "${RUN}/shader-cache")

# The files of the cache folder, relative to it, into OUT.
function(cache_files out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${cache}" "${cache}/*")
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

set(launch_files "")
foreach(launch 1 2 3)
  file(REMOVE_RECURSE "${RUN}/demo" "${RUN}/appdata" "${RUN}/runtime" "${RUN}/cwd")
  demo_prepare()
  list(APPEND demo_environment MESA_SHADER_CACHE_DIR=${cache})
  demo_run_headless()
  # The tour's scenes and moments whose frames the check below covers.
  expect("Success load scene [harbour]")
  expect("msg(): demo: rain on")
  expect("Add script event demo_keeper_talked('keeper.greet')")
  expect("SUCCESS LOADED GAME [tour]")
  expect("Success load scene [pier]")
  expect("Add script event demo_tour_talked('keeper.pier')")
  expect("msg(): demo: tour done")
  expect("Exit from game.")
  demo_check_run()
  demo_check_absent("A frame in play made")
  set(expected_count 0)
  if(failures)
    message(FATAL_ERROR "launch ${launch}: ${failures}--- log [${log_file}]:\n${log}")
  endif()
  cache_files(files_${launch})
  list(LENGTH files_${launch} count)
  message(STATUS "launch ${launch}: the shader cache holds ${count} files")
endforeach()

if(NOT files_1)
  message(STATUS "SKIPPED: the GL driver keeps no shader disk cache in [${cache}]")
  file(REMOVE_RECURSE "${RUN}")
  return()
endif()
set(before ${files_1})
foreach(launch 2 3)
  set(added ${files_${launch}})
  list(REMOVE_ITEM added ${before})
  if(added)
    list(LENGTH added added_count)
    string(APPEND failures "launch ${launch} added ${added_count} files to the shader cache: ${added}\n")
  endif()
  set(before ${files_${launch}})
endforeach()
demo_finish()

# Checks that docs/data.md names every tool program where it lands: each
# "tools/<folder>/<program>" of the build appears as
# "build/release/tools/<folder>/<program>" on the page.
#   SOURCE  the source tree's top folder
#   TOOLS   the programs, each "tools/<folder>/<program>"
foreach(var SOURCE TOOLS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: ${var} is not set")
  endif()
endforeach()
file(READ "${SOURCE}/docs/data.md" text)
set(failures "")
foreach(place IN LISTS TOOLS)
  string(FIND "${text}" "build/release/${place}" at)
  if(at EQUAL -1)
    string(APPEND failures "docs/data.md does not say where [${place}] lands (build/release/${place})\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH TOOLS count)
message(STATUS "${count} tool programs are documented where they land")

# A short run of scripts/damage_sweep.py, the developer's sweep that reads
# the save format on its own (its record-aware damage finds the object
# records and their fields): the headless tour writes the good slots, then
# one game restores a sample of three damaged slots twice each after New
# game. It fails when the sweep does (a restore that reached the net, a
# sanitizer report, a crash or hang, two restores that answered
# differently, a slot not restored twice), when New game does not start
# before the restores, or when its reading of the save format no longer
# finds the records it damages.
#   PYTHON    the Python 3 interpreter
#   SWEEP     scripts/damage_sweep.py
#   GAME      the game to run
#   DEMO      the built demo data folder
#   STAGE     the demo's stage
#   PACKTOOL  the package writer
#   WORK      the name of the scratch folders: each run makes WORK.<random>,
#             removed when it passes
cmake_minimum_required(VERSION 3.25)
foreach(var PYTHON SWEEP GAME DEMO STAGE PACKTOOL WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND mktemp -d "${WORK}.XXXXXX" RESULT_VARIABLE made OUTPUT_VARIABLE work
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE made_err)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "no scratch folder for the sweep: ${made_err}")
endif()

# One run at a time: the test stands beside the others.
execute_process(
  COMMAND "${PYTHON}" "${SWEEP}" "${GAME}" "${DEMO}" --stage "${STAGE}" --packtool "${PACKTOOL}" --work "${work}"
          --what slots --sample 3 --jobs 1 --verbose
  RESULT_VARIABLE code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

set(failures "")
if(NOT code STREQUAL "0")
  string(APPEND failures "the sweep answered [${code}]\n")
endif()
# The sample is three damaged slots: each restored (a run that restores
# none reads no record at all).
string(REGEX MATCH "restores ([0-9]+)" restores "${out}")
if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 LESS 6)
  string(APPEND failures "the sweep restored [${CMAKE_MATCH_1}] times, not three slots twice each\n")
endif()
# The slots are restored over a running game: New game starts in every run
# (the data are whole; the sweep's click must be one the menu takes).
string(REGEX MATCH "new_ok ([0-9]+), new_refused ([0-9]+)" news "${out}")
if(NOT news OR CMAKE_MATCH_1 EQUAL 0 OR NOT CMAKE_MATCH_2 EQUAL 0)
  string(APPEND failures "New game did not start in every run: [${news}]\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}--- output:\n${out}\n--- stderr:\n${err}\n(runs kept in ${work})")
endif()
file(REMOVE_RECURSE "${work}")
message(STATUS "passed:\n${out}")

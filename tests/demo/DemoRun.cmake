# Helpers of the end-to-end runs of the built demo (included by the
# DemoTourTest.cmake and DemoCloseTest.cmake scripts, run with cmake -P):
#   DEMO  the demo data folder the build made
#   RUN   the name of the scratch folders of this test's runs
# Each run makes a folder of its own, RUN.<random> (RUN below names it):
# two runs of one test, or two ctest runs in one build tree, never share
# one. A passed run removes it, a failed one keeps it to be looked at. The
# run copies the demo into RUN/demo and starts it with its user folder
# (XDG_DATA_HOME) and its instance lock (XDG_RUNTIME_DIR) under RUN. A
# game whose log has not grown for demo_stall seconds is stopped with
# SIGSEGV: its fault handler writes the call stack of the moment into the
# log, which the failed test prints. A game that runs slowly on a busy
# machine goes on logging and is left to end (ctest's per-test timeout
# still bounds the whole run).
cmake_minimum_required(VERSION 3.25)

# Ends the run when one of the named variables is not set.
function(demo_require)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: ${var} is not set")
    endif()
  endforeach()
endfunction()

demo_require(DEMO RUN)
if(NOT EXISTS "${DEMO}/bin/game" OR NOT EXISTS "${DEMO}/data.txt")
  message(FATAL_ERROR "no demo data folder at [${DEMO}]: build the target demo_data")
endif()

set(failures "")
set(expected_count 0)
# The player's folder under Games/, named after the game's title; another
# game run with these helpers sets its own before it includes them.
if(NOT DEFINED demo_user_folder)
  set(demo_user_folder lighthouse)
endif()

execute_process(COMMAND mktemp -d "${RUN}.XXXXXX" RESULT_VARIABLE made OUTPUT_VARIABLE RUN
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE made_err)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "no scratch folder for the run: ${made_err}")
endif()

# The game's command runs behind ${demo_guard} ${RUN}/demo/bin/game: the
# guard passes the game's exit code on, or answers 124 where it stopped a
# game whose log (under XDG_DATA_HOME) stood still for demo_stall seconds
# of its checks (a check a second, so longer on a busy machine).
set(demo_stall 120)
set(demo_guard bash -c [=[
stall=$1
shift
"$@" &
game=$!
was=none still=0
while kill -0 "$game" 2>/dev/null
do
  now=$(stat -c %s "$XDG_DATA_HOME"/Games/*/log/game.log 2>/dev/null | tr '\n' ' ')
  if [ "$now" = "$was" ]
  then
    still=$((still + 1))
    if [ "$still" -ge "$stall" ]
    then
      kill -SEGV "$game" 2>/dev/null
      for i in $(seq 1 30)
      do
        kill -0 "$game" 2>/dev/null || break
        sleep 1
      done
      kill -KILL "$game" 2>/dev/null
      wait "$game"
      exit 124
    fi
  else
    was=$now still=0
  fi
  sleep 1
done
wait "$game"
]=] guard ${demo_stall})

# A fresh copy of the demo and empty user and runtime folders.
macro(demo_prepare)
  file(MAKE_DIRECTORY "${RUN}/appdata" "${RUN}/runtime" "${RUN}/cwd")
  # The game itself is hard-linked where the folders allow it: the sanitizer
  # build's is large, and every run would copy it.
  file(COPY "${DEMO}/" DESTINATION "${RUN}/demo" REGEX "/bin/game$" EXCLUDE)
  file(CREATE_LINK "${DEMO}/bin/game" "${RUN}/demo/bin/game" COPY_ON_ERROR)
  # The runs check the animations' events (footsteps, sounds, particles),
  # which the game names in its log only where the debug flag asks, and
  # time the scene by the scripts' traces (the hero told where he stands
  # in his eyes every five seconds, standing still too).
  file(READ "${RUN}/demo/bin/game.ini" game_ini)
  string(REPLACE "[debug]\n" "[debug]\nanimation_event = yes\n" game_ini "${game_ini}")
  string(REPLACE "enable_script_log_msg = no" "enable_script_log_msg = yes" game_ini "${game_ini}")
  file(WRITE "${RUN}/demo/bin/game.ini" "${game_ini}")
  set(demo_environment XDG_DATA_HOME=${RUN}/appdata XDG_RUNTIME_DIR=${RUN}/runtime SDL_AUDIODRIVER=dummy)
endmacro()

# The damaged-data runs: a file of the copied demo cut to half its length.
function(demo_cut_in_half file)
  file(SIZE "${file}" whole)
  math(EXPR wanted "${whole} / 2")
  execute_process(COMMAND truncate -s ${wanted} "${file}" RESULT_VARIABLE cut_result)
  file(SIZE "${file}" cut_size)
  if(NOT cut_result EQUAL 0 OR NOT cut_size EQUAL wanted)
    message(FATAL_ERROR "[${file}] was not cut: [${cut_result}] ${cut_size} of ${wanted} bytes")
  endif()
endfunction()

# The damaged-data runs: a fresh demo and the folder ${copy} for a copy of
# the stage's files (STAGE) with their manifests' folder.
macro(demo_prepare_stage_copy)
  demo_require(STAGE PACKTOOL)
  demo_prepare()
  set(copy "${RUN}/stage")
  file(MAKE_DIRECTORY "${copy}/packages/000")
endmacro()

# The damaged-data runs: a package written again by the package writer
# (PACKTOOL) from the manifest <name>.manifest of the stage's copy
# (${copy}/packages/000) over the demo's own package.
macro(demo_repack package)
  execute_process(COMMAND "${PACKTOOL}" "${copy}/packages/000/${package}.manifest" "${RUN}/demo/000/${package}.pak"
                  RESULT_VARIABLE pack_result OUTPUT_VARIABLE pack_out ERROR_VARIABLE pack_err)
  if(NOT pack_result EQUAL 0)
    message(FATAL_ERROR "the package writer refused the changed ${package}: ${pack_out}${pack_err}")
  endif()
endmacro()

# The player's runs (not the tour): a script NAME.lua of TEXT added to the
# scripts package of the copy, after the demo's own (it may replace their
# handlers). Its TEXT may call quick_save_listed(): whether the slot
# "quicksave" is listed, which tells a run after the first.
function(demo_add_script name text)
  file(COPY "${STAGE}/scripts" DESTINATION "${copy}")
  file(WRITE "${copy}/scripts/${name}.lua" [=[
local function quick_save_listed()
  for _, slot in ipairs(demo_menu_slots()) do
    if slot.name == "quicksave" then
      return true
    end
  end
  return false
end
]=] "${text}")
  file(STRINGS "${STAGE}/packages/000/scripts.manifest" script_lines)
  list(JOIN script_lines "\n" scripts_manifest)
  file(WRITE "${copy}/packages/000/scripts.manifest" "${scripts_manifest}\nfile zz_${name} ../../scripts/${name}.lua\n")
  demo_repack(scripts)
endfunction()

# A player's two runs around a quick save (demo_run_quick_save_first and
# demo_run_again): a script NAME.lua whose functions take the prefix NAME.
# The first run starts a New game, quick saves in the harbour (F5's
# handler) and quits; a later run (the quick save listed) starts a New
# game and then NAME_second, which TEXT defines with the rest of its
# steps. NAME_quit ends the game.
function(demo_add_quick_save_script name text)
  string(REPLACE "@name@" "${name}" prelude [=[
local demo_game_start = game_start

function game_start()
  demo.tour = false
  demo_game_start()
  @name@_second_run = quick_save_listed()
  demo_tour_press("mm_new")
end

local demo_new_game_first = demo_new_game
function demo_new_game()
  demo_new_game_first()
  sendEvent(@name@_second_run and "@name@_second" or "@name@_first_save")
end

function @name@_first_save()
  demo_on_quick_save()
  sendEvent("@name@_quit")
end

function @name@_quit()
  world:quitGame()
end
]=])
  demo_add_script(${name} "${prelude}${text}")
endfunction()

# The first of the two runs: the harbour's quick save written; the test
# ends here when it failed.
macro(demo_run_quick_save_first)
  demo_run_headless()
  expect("msg(): demo: scene [harbour] is current")
  expect("msg(): demo: save [quicksave] written")
  demo_check_run()
  if(failures)
    demo_finish()
  endif()
endmacro()

# The models package of the copy written again without the lines of its
# manifest matching PATTERN (COUNT lines): the physics files it names.
function(demo_models_without pattern count)
  file(COPY "${STAGE}/models" "${STAGE}/physics" DESTINATION "${copy}")
  demo_manifest_without(models "${pattern}" ${count})
  demo_repack(models)
endfunction()

# A further run of the same player's folder; the log of the one before is
# kept as first.log, and the expected lines start over.
macro(demo_run_again)
  file(RENAME "${log_file}" "${RUN}/first.log")
  set(expected_count 0)
  demo_run_headless()
endmacro()

# The stage's manifest <name>.manifest written into the copy without its
# lines matching the pattern, which must be exactly count lines.
function(demo_manifest_without package pattern count)
  file(STRINGS "${STAGE}/packages/000/${package}.manifest" lines)
  set(manifest "")
  set(dropped 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "${pattern}")
      math(EXPR dropped "${dropped} + 1")
    else()
      string(APPEND manifest "${line}\n")
    endif()
  endforeach()
  if(NOT dropped EQUAL count)
    message(FATAL_ERROR "the ${package} manifest has ${dropped} lines matching [${pattern}], not ${count}")
  endif()
  file(WRITE "${copy}/packages/000/${package}.manifest" "${manifest}")
endfunction()

# The copied demo played headless, its tour run to its end: exit_code, out
# and err.
macro(demo_run_headless)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${demo_environment} SDL_VIDEODRIVER=offscreen ${demo_guard} ${RUN}/demo/bin/game
    WORKING_DIRECTORY "${RUN}/cwd"
    RESULT_VARIABLE exit_code
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
endmacro()

# A line the log must hold after the one expected before it. Paths may be
# lower-cased in the log, so case is ignored.
macro(expect line)
  math(EXPR expected_count "${expected_count} + 1")
  string(TOLOWER "${line}" expected_${expected_count})
endmacro()

# A fragment of the bash drivers: waits until the game ($game, its pid)
# has asked for its first scene, has ended, or has not grown its log for a
# minute (600 checks).
set(demo_wait_for_first_scene [=[
was=none still=0
while kill -0 "$game" 2>/dev/null; do
  grep -qs "demo: scene \[" "$XDG_DATA_HOME"/Games/*/log/game.log && break
  now=$(stat -c %s "$XDG_DATA_HOME"/Games/*/log/game.log 2>/dev/null | tr '\n' ' ')
  if [ "$now" = "$was" ]; then
    still=$((still + 1))
    [ "$still" -ge 600 ] && break
  else
    was=$now still=0
  fi
  sleep 0.1
done
]=])

# The same wait for the game's menu, which the game opens on: built by the
# script, and shown (the keys and clicks before the first frame shows act
# on nothing).
string(REPLACE "demo: scene \\[" "The first frame is shown" demo_wait_for_menu "${demo_wait_for_first_scene}")

# The lines of a player's run, without the tour, that a close request ends
# (the window's close box or a stop signal). The game opens on its menu.
macro(expect_closed_player_run)
  expect("Enter game loop mode")
  expect("msg(): demo: game start, tour false")
  expect("msg(): demo: menu built")
  expect("msg(): demo: window closed")
  expect("Called exit from script")
  expect("Releasing game loop...")
  expect("Release resources...")
  expect("Exit from game.")
endmacro()

# Checks the run's exit code (exit_code, err) and its log: the expected
# lines in order and no crash, sanitizer or critical report. Sets log_file
# and user_root (RUN/appdata/Games).
macro(demo_check_run)
  if(NOT exit_code STREQUAL "0")
    if(exit_code STREQUAL "124" OR exit_code STREQUAL "137")
      string(APPEND failures "the game's log stood still for ${demo_stall} s: the log ends with its call stack\n")
    endif()
    string(APPEND failures "exit code [${exit_code}]\nstderr:\n${err}\n")
  endif()
  set(user_root "${RUN}/appdata/Games")
  # One user folder, named after the title, holds the log beside the saves
  # and setup.ini; the folder the log opened in before the title was known
  # is gone.
  file(GLOB_RECURSE logs "${user_root}/*.log")
  set(log_file "${user_root}/${demo_user_folder}/log/game.log")
  if(NOT logs STREQUAL log_file)
    message(FATAL_ERROR "${failures}expected the one log [${log_file}], found [${logs}]")
  endif()
  file(GLOB user_folders RELATIVE "${user_root}" "${user_root}/*")
  if(NOT user_folders STREQUAL demo_user_folder)
    string(APPEND failures "expected the one user folder [${demo_user_folder}], found [${user_folders}]\n")
  endif()
  file(READ "${log_file}" log)
  string(TOLOWER "${log}" rest)
  if(expected_count GREATER 0)
    foreach(i RANGE 1 ${expected_count})
      string(FIND "${rest}" "${expected_${i}}" at)
      if(at EQUAL -1)
        string(APPEND failures "missing, or out of order: ${expected_${i}}\n")
      else()
        string(LENGTH "${expected_${i}}" length)
        math(EXPR at "${at} + ${length}")
        string(SUBSTRING "${rest}" ${at} -1 rest)
      endif()
    endforeach()
  endif()
  foreach(bad "CRITICAL" "Fatal exception" "Exception at" "Sanitizer" "runtime error:")
    string(FIND "${log}${err}" "${bad}" at)
    if(NOT at EQUAL -1)
      string(APPEND failures "the run reported [${bad}]\n")
    endif()
  endforeach()
endmacro()

# The log's text from the line FROM up to the line TO, into OUT; when
# either is missing, or TO comes first, OUT is empty and MISSING is added to
# the failures.
function(demo_log_between from to out missing)
  string(FIND "${log}" "${from}" at_from)
  string(FIND "${log}" "${to}" at_to)
  set(text "")
  if(at_from EQUAL -1 OR at_to LESS at_from)
    set(failures "${failures}${missing}\n" PARENT_SCOPE)
  else()
    math(EXPR length "${at_to} - ${at_from}")
    string(SUBSTRING "${log}" ${at_from} ${length} text)
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The damaged-data runs: no save was refused at its check, and no restore
# failed after the running game was let go (the log, after demo_check_run).
macro(demo_check_no_refused_save)
  foreach(refusal "would not load back" "for loading: its resource is damaged" "the running game is kept")
    string(FIND "${log}" "${refusal}" at)
    if(NOT at EQUAL -1)
      string(APPEND failures "a save or restore was refused: [${refusal}]\n")
    endif()
  endforeach()
endmacro()

# The log holds no Error or SysError line (after demo_check_run): the run
# met nothing missing, refused or broken. Lines holding one of the texts
# given are the run's expected ones and are let pass.
macro(demo_check_no_errors)
  string(REGEX MATCHALL "[^\n]* (Error|SysError) +\\|[^\n]*" errors "${log}")
  foreach(expected ${ARGN})
    list(FILTER errors EXCLUDE REGEX "${expected}")
  endforeach()
  if(errors)
    string(REPLACE ";" "\n" errors "${errors}")
    string(APPEND failures "the log reports errors:\n${errors}\n")
  endif()
endmacro()

# None of the texts given shows in the log (after demo_check_run).
macro(demo_check_absent)
  foreach(bad ${ARGN})
    string(FIND "${log}" "${bad}" at)
    if(NOT at EQUAL -1)
      string(APPEND failures "the run reported [${bad}]\n")
    endif()
  endforeach()
endmacro()

macro(demo_finish)
  if(failures)
    message(FATAL_ERROR "${failures}--- log [${log_file}]:\n${log}")
  endif()
  file(REMOVE_RECURSE "${RUN}")
  message(STATUS "passed")
endmacro()

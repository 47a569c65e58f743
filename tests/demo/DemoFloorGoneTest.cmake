# A quick save made before a data update took the stones' physics
# description away (the quay's floor under the hero's start), played as a
# player does (not the tour) by a script added to the scripts package:
#   the first run starts a New game and quick saves in the harbour (F5's
#   handler), then quits;
#   the driver then writes the models package again without the stones'
#   physics header;
#   the second run starts a New game: the harbour plays without the
#   stones' floor, and the hero, with no ground under him, is put on a
#   point of the scene over other ground (one line) instead of falling;
#   F9 loads the old save: the same answer; F5 then saves and F9 brings
#   him back there, standing. Three seconds of the game after each, he is
#   where the New game put him.
#   DEMO, RUN  see DemoRun.cmake
#   STAGE      the demo's stage (the manifests and the written files)
#   PACKTOOL   the package writer
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_prepare_stage_copy()
demo_add_quick_save_script(floor [=[
local floor_step = 1

function floor_second()
  demo_character_after(3.0, "floor_next_1")
end

-- Three seconds of the game after the New game and after each load, the
-- hero's place, then the next step.
local floor_steps = {"floor_quick_load", "floor_quick_save_load", "floor_quit"}
for i, step in ipairs(floor_steps) do
  _G["floor_next_" .. i] = function()
    demo_character_step_over("floor_next_" .. i)
    demo_hero_report("(floor " .. i .. ")")
    sendEvent(step)
  end
end

function floor_wait()
  floor_step = floor_step + 1
  demo_character_after(3.0, "floor_next_" .. floor_step)
end

function floor_quick_load()
  demo.menu_after_load = "floor_wait"
  demo_on_quick_load()
end

function floor_quick_save_load()
  demo_on_quick_save()
  floor_quick_load()
end
]=])

# The first run: the harbour's quick save, the hero on the stones.
demo_run_quick_save_first()

# The second run, the stones' physics header gone.
demo_models_without("^file stones \\.\\./\\.\\./physics/stones\\.fh4" 1)
demo_run_again()
expect("msg(): demo: scene [harbour] is current")
expect("Character [hero] falls with no ground below at")
expect("msg(): demo: character at")
expect("(floor 1)")
expect("LOAD GAME [quicksave]")
expect("msg(): demo: menu loads [quicksave] done")
expect("Character [hero] falls with no ground below at")
expect("msg(): demo: character at")
expect("(floor 2)")
expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): demo: character at")
expect("(floor 3)")
expect("Exit from game.")
demo_check_run()
demo_check_no_refused_save()
# The New game and the load of the old save put him at one place, on
# ground (the floors' tops are at 0), and he stays there; he was put there
# twice, once for each, not again for the save made there.
string(REGEX MATCHALL "demo: character at [-0-9.]+ [-0-9.]+ [-0-9.]+ \\(floor [123]\\)" places "${log}")
list(LENGTH places count)
if(NOT count EQUAL 3)
  string(APPEND failures "the hero was reported ${count} times, not 3: [${places}]\n")
else()
  list(GET places 0 first)
  string(REGEX REPLACE " \\(floor 1\\)$" "" first "${first}")
  foreach(i 1 2)
    list(GET places ${i} place)
    string(REGEX REPLACE " \\(floor [23]\\)$" "" place "${place}")
    if(NOT place STREQUAL first)
      string(APPEND failures "[${place}] after load ${i}, not where the New game put him, [${first}]\n")
    endif()
  endforeach()
  string(REGEX MATCH "at [-0-9.]+ ([-0-9.]+) " height "${first}")
  if(NOT CMAKE_MATCH_1 MATCHES "^-?0\\.0[0-9]$")
    string(APPEND failures "the hero stands at height [${CMAKE_MATCH_1}], not on a floor\n")
  endif()
endif()
string(REGEX MATCHALL "Character \\[hero\\] [^\n]*: put [^\n]*" put "${log}")
list(LENGTH put times)
if(NOT times EQUAL 2)
  string(APPEND failures "the hero was put to stand ${times} times, not once at the New game and once at the load\n")
endif()
demo_check_absent("Fail to load game" "dead object pointer" "no ground to stand on")
demo_finish()

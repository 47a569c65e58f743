# A quick save made before a data update took the hero's and the quay's
# physics descriptions away, played as a player does (not the tour) by a
# script added to the scripts package:
#   the first run starts a New game and quick saves in the harbour (F5's
#   handler), then quits;
#   the driver then writes the models package again without the hero's
#   and the quay's physics files;
#   the second run starts a New game, whose harbour plays without those
#   two physics models, presses F9 twice: each load of the old save comes
#   back, leaving the two physics models out with one line each, and the
#   hero, sent walking, is told he has no physics, as in the New game; F5
#   then saves over it, and F9 brings that save back.
#   DEMO, RUN  see DemoRun.cmake
#   STAGE      the demo's stage (the manifests and the written files)
#   PACKTOOL   the package writer
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_prepare_stage_copy()
demo_add_quick_save_script(gone [=[
-- The hero sent along his trajectory; two seconds of the game later the
-- next step, each waited for by a timer of its own.
local gone_steps = {"gone_quick_load", "gone_quick_load", "gone_quick_save_load", "gone_quit"}
local gone_step = 0
for i, step in ipairs(gone_steps) do
  _G["gone_next_" .. i] = function()
    demo_character_step_over("gone_next_" .. i)
    sendEvent(step)
  end
end

function gone_walk()
  local hero = world:object("hero")
  if hero ~= nil and hero:control() == nil then
    hero:add_control("character")
  end
  local control = hero ~= nil and hero:control() or nil
  msg("gone: [hero] ", control ~= nil and control:go2trajectory("hero_walk") and "walks" or "cannot walk",
      " in [", game.scene, "]")
  gone_step = gone_step + 1
  demo_character_after(2.0, "gone_next_" .. gone_step)
end

gone_second = gone_walk

-- F9, the hero sent walking again once the load is over.
function gone_quick_load()
  demo.menu_after_load = "gone_walk"
  demo_on_quick_load()
end

function gone_quick_save_load()
  demo_on_quick_save()
  gone_quick_load()
end
]=])

# The first run: the harbour's quick save, both physics models in it.
demo_run_quick_save_first()

# The second run, the hero's and the quay's physics files gone.
demo_models_without("^file (hero|quay) \\.\\./\\.\\./physics/" 4)
demo_run_again()
expect("msg(): demo: scene [harbour] is current")
expect("msg(): gone: [hero] walks in [harbour]")
expect(" Try to walk model [hero] without physics: Movement encoder failed")
foreach(load 1 2)
  expect("LOAD GAME [quicksave]")
  expect("msg(): demo: menu loads [quicksave] done")
  expect("msg(): gone: [hero] walks in [harbour]")
  expect(" Try to walk model [hero] without physics: Movement encoder failed")
endforeach()
expect("msg(): demo: save [quicksave] written")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): gone: [hero] walks in [harbour]")
expect(" Try to walk model [hero] without physics: Movement encoder failed")
expect("Exit from game.")
demo_check_run()
demo_check_no_refused_save()
# Each load of the old save leaves the two out, one line each; the save
# made after holds neither.
string(LENGTH "${log}" whole)
foreach(left_out "Can't restore physics model [hero] of [hero]" "Can't restore physics model [quay] of [harbour_pier]")
  string(REPLACE "${left_out}" "" without "${log}")
  string(LENGTH "${without}" rest)
  string(LENGTH "${left_out}" length)
  math(EXPR times "(${whole} - ${rest}) / ${length}")
  if(NOT times EQUAL 2)
    string(APPEND failures "[${left_out}] said ${times} times, not once at each load of the old save\n")
  endif()
endforeach()
demo_check_absent("Can't create physics model" "Fail to load game" "dead object pointer")
demo_finish()

# A refused slot leaves the running game as it was, whatever it was doing,
# played as a player does (not the tour) by a script added to the scripts
# package:
#   the first run starts a New game and quick saves in the harbour, then
#   quits; the driver copies the quick save into the slot "broken",
#   damaged in its packed game data (its picture and footer whole: the
#   engine's check refuses it), and into the slot "nohero", whose hero's
#   record is renamed (the game's judge, demo_on_restored, refuses it),
#   and into the slot "late", whose hero's physics actor stands at a height
#   of -1e30 (every reader takes the number; the game it gives could not
#   be saved);
#   the second run starts a New game and plays three moments of the game:
#   the hero on a walk under way, the keeper talking, and the harbour seen
#   through the hero's eyes. At each, in one step of the game, it saves
#   the running game, asks the Load page's road for each refused slot and
#   saves the running game again.
# Every save after a refusal holds the same game data as the one before
# it, and no loading screen shows for a refused slot. (The demo's own
# answer to a refusal, its flash and the timer that hides it, is given by
# a slot without a file just before the first save.)
#   DEMO, RUN    see DemoRun.cmake
#   STAGE        the demo's stage (the manifests and the written files)
#   PACKTOOL     the package writer
#   RECORDPROBE  the saverecordprobe helper (SaveRecordProbe.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_require(RECORDPROBE)
demo_prepare_stage_copy()
demo_add_quick_save_script(kept [=[
local kept_slots = { "none", "broken", "nohero", "late" }

-- Each moment: its set-up, then (a second of the game later) the refusals.
local kept_moments = {
  { name = "walk", start = function()
      local hero = world:object("hero")
      local control = hero ~= nil and hero:control() or nil
      msg("kept: the walk ", control ~= nil and control:go2trajectory("hero_walk") and "starts" or "refused")
    end },
  { name = "eyes", start = function() demo_on_switch_view() end },
  { name = "talk", start = function() demo_keeper_talk() end },
}
local kept_index = 0

function kept_second()
  kept_next()
end

function kept_next()
  kept_index = kept_index + 1
  local moment = kept_moments[kept_index]
  if moment == nil then
    sendEvent("kept_quit")
    return
  end
  moment.start()
  demo_character_after(1.0, "kept_moment_reached")
end

-- A timer's handler may not load: the refusals come as a posted event.
function kept_moment_reached()
  demo_character_step_over("kept_moment_reached")
  sendEvent("kept_refusals")
end

-- In one step of the game: a save, every refused slot, a save again. The
-- saves carry one picture, drawn first. Two saves with nothing between
-- ("none") hold the same bytes, as the test's own measure.
function kept_refusals()
  game:buildScreenShot()
  local moment = kept_moments[kept_index].name
  for _, slot in ipairs(kept_slots) do
    local before = "before_" .. moment .. "_" .. slot
    local after = "after_" .. moment .. "_" .. slot
    msg("kept: [", moment, "] [", slot, "] begins, talking ", tostring(demo_keeper_talking()),
        ", view [", tostring(demo.view), "]")
    -- The demo's own answer to a refusal (its flash, with the timer that
    -- hides it, and the events posted before a load, which run first) is
    -- given by a slot without a file just before: the save before holds it.
    demo_menu_load("missing", "missing")
    local saved = game:save(before)
    local done = slot ~= "none" and demo_menu_load(slot, slot)
    local again = game:save(after)
    msg("kept: [", moment, "] [", slot, "] ends, saved ", tostring(saved), " ", tostring(again),
        ", loaded ", tostring(done), ", talking ", tostring(demo_keeper_talking()),
        ", view [", tostring(demo.view), "]")
  end
  sendEvent("kept_next")
end
]=])

# The first run: the harbour's quick save.
demo_run_quick_save_first()

# The refused slots, made from the quick save.
set(saves "${user_root}/lighthouse/save")
execute_process(COMMAND bash -c [=[
size=$(stat -c %s "$1")
image=$(od -An -t u4 -j $((size - 8)) -N 4 "$1" | tr -d ' ')
cp "$1" "$2"
head -c 512 /dev/zero | dd of="$2" bs=1 seek=$((image + 12 + 64)) conv=notrunc status=none
]=] damage "${saves}/quicksave.jpg" "${saves}/broken.jpg" RESULT_VARIABLE damaged)
execute_process(COMMAND "${RECORDPROBE}" "${saves}/quicksave.jpg" "${saves}/nohero.jpg" hero hera
                RESULT_VARIABLE renamed OUTPUT_VARIABLE record_out ERROR_VARIABLE record_err)
execute_process(COMMAND "${RECORDPROBE}" "${saves}/quicksave.jpg" "${saves}/late.jpg" hero physics-y -1e30
                RESULT_VARIABLE lifted OUTPUT_VARIABLE lifted_out ERROR_VARIABLE lifted_err)
string(APPEND record_out "${lifted_out}")
string(APPEND record_err "${lifted_err}")
if(NOT damaged EQUAL 0 OR NOT renamed EQUAL 0 OR NOT lifted EQUAL 0)
  string(APPEND failures "the refused slots were not made: ${record_out}${record_err}\n")
  demo_finish()
endif()

demo_run_again()
expect("msg(): demo: scene [harbour] is current")
foreach(moment walk eyes talk)
  if(moment STREQUAL "walk")
    expect("msg(): kept: the walk starts")
    set(state "talking false, view [harbour]")
  elseif(moment STREQUAL "talk")
    expect("msg(): demo: dialog [keeper.greet] plays")
    set(state "talking true, view [first person]")
  else()
    expect("msg(): demo: view [first person]")
    set(state "talking false, view [first person]")
  endif()
  foreach(slot none broken nohero late)
    expect("msg(): kept: [${moment}] [${slot}] begins, ${state}")
    if(slot STREQUAL "nohero")
      expect("msg(): demo: load [nohero] refused: it has no hero")
    endif()
    if(NOT slot STREQUAL "none")
      expect("msg(): demo: menu loads [${slot}] failed")
    endif()
    expect("msg(): kept: [${moment}] [${slot}] ends, saved true true, loaded false, ${state}")
  endforeach()
endforeach()
demo_check_run()

# The moment each refusal came at, as the run said it, then the saves.
foreach(moment walk eyes talk)
  foreach(slot none broken nohero late)
    string(REGEX MATCH "kept: \\[${moment}\\] \\[${slot}\\] begins[^\n]*" began "${log}")
    string(REGEX MATCH "kept: \\[${moment}\\] \\[${slot}\\] ends[^\n]*" ended "${log}")
    message(STATUS "${began}")
    message(STATUS "${ended}")
    string(FIND "${log}" "kept: [${moment}] [${slot}] begins" from)
    string(FIND "${log}" "kept: [${moment}] [${slot}] ends" to)
    if(from EQUAL -1 OR to EQUAL -1)
      continue()
    endif()
    math(EXPR length "${to} - ${from}")
    string(SUBSTRING "${log}" ${from} ${length} between)
    if(between MATCHES "demo: loading starts")
      string(APPEND failures "the loading screen showed for the refused slot [${slot}] ([${moment}])\n")
    endif()
    if(between MATCHES "LOAD GAME \\[")
      string(APPEND failures "a load began for the refused slot [${slot}] ([${moment}])\n")
    endif()
    set(before "${user_root}/lighthouse/save/before_${moment}_${slot}.jpg")
    set(after "${user_root}/lighthouse/save/after_${moment}_${slot}.jpg")
    if(NOT EXISTS "${before}" OR NOT EXISTS "${after}")
      string(APPEND failures "no saves around the refused slot [${slot}] ([${moment}])\n")
      continue()
    endif()
    # The packed game data (each save's footer names its own slot).
    execute_process(COMMAND bash -c [=[
data() {
  local size start length
  size=$(stat -c %s "$1")
  start=$(( $(od -An -t u4 -j $((size - 8)) -N 4 "$1" | tr -d ' ') + 12 ))
  length=$(od -An -t u4 -j $((start + 1)) -N 4 "$1" | tr -d ' ')
  tail -c +$((start + 1)) "$1" | head -c $((9 + length))
}
cmp <(data "$1") <(data "$2")
]=] data "${before}" "${after}" RESULT_VARIABLE same OUTPUT_VARIABLE differs ERROR_VARIABLE differs)
    if(NOT same EQUAL 0)
      string(APPEND failures "the running game changed with the refused slot [${slot}] ([${moment}]): its game "
                             "data before and after differ: ${differs}\n")
    endif()
  endforeach()
endforeach()
demo_finish()

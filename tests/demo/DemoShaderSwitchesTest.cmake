# The states a player can switch to in play, over a new shader disk cache
# of the GL driver (MESA_SHADER_CACHE_DIR) and new user folders, played as
# a player does by a script added to the scripts package, in one of two
# cases (CASE):
#   shaders  the host's own settings
#   minimum  the player's setup.ini asks for details "minimum": the fixed
#            pipeline draws
# A New game's harbour (by day, the rain off, the harbour's view), then a
# switch every half second of the scene's time through the player's own
# handlers (1: the rain on or off; R: the hero's eyes or the harbour's
# view) and the script's hour (night, day), so that every pair of rain and
# view is seen by day and by night. The harbour's two lamps shine only by
# night: the script hides them as the harbour loads and by day, and shows
# them at nightfall. The game is saved back by day in the rain (the save's
# picture drawn in play) and that save loaded, its lamps hidden, and from
# there the same switches run again the other way round, through the
# night. No frame in play makes a shader program, in whatever step: the
# loads made every one of them (and the driver's code for every draw state
# they are drawn in) before the first frame of the scene showed.
#   DEMO, RUN  see DemoRun.cmake
#   STAGE      the demo's stage (the manifests and the written files)
#   PACKTOOL   the package writer
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_require(CASE)
demo_prepare_stage_copy()
demo_add_script(switches [=[
local demo_game_start = game_start

function game_start()
  demo.tour = false
  demo_game_start()
  demo_tour_press("mm_new")
end

local function rain()
  demo_on_rain_key()
end
local function view()
  demo_on_switch_view()
end
-- The lamps shine by night only.
local function lamps(shine)
  for _, name in ipairs({"harbour.lantern", "harbour.pier_lamp"}) do
    local lamp = world:light(name)
    if lamp == nil then
      msg("switches: no lamp [", name, "]")
    elseif shine then
      lamp:show()
    else
      lamp:hide()
    end
  end
end
local demo_keeper_setup_first = demo_keeper_setup
function demo_keeper_setup()
  demo_keeper_setup_first()
  lamps(false)
end
local function hour(night)
  return function()
    world.light = night and World.Night or World.Day
    lamps(night)
    msg("switches: time of day [", night and "night" or "day", "]")
  end
end

-- From the New game's harbour (day, dry, the harbour's view) through every
-- pair of rain and view by day and by night, back to the day in the rain
-- in the harbour's view, where the game is saved and loaded.
local first = {rain, view, rain, hour(true), rain, view, rain, rain, hour(false)}
-- From the loaded day in the rain through every pair by night.
local second = {rain, view, rain, hour(true), rain, view, rain, view}

local switches = {}
local at = 0

local function copy(list)
  local out = {}
  for i, switch in ipairs(list) do
    out[i] = switch
  end
  return out
end

-- Each switch after half a second of the scene's time: its frames are
-- drawn before the next one.
local function next_switch(after)
  at = at + 1
  local step = "switches_step_" .. at
  _G[step] = function()
    demo_character_step_over(step)
    local switch = table.remove(switches, 1)
    if switch == nil then
      sendEvent(after)
      return
    end
    switch()
    next_switch(after)
  end
  demo_character_after(0.5, step)
end

local demo_new_game_first = demo_new_game
function demo_new_game()
  demo_new_game_first()
  switches = copy(first)
  next_switch("switches_save")
end

function switches_save()
  msg("switches: saved ", game:save("switches_day") and "yes" or "no", ", rain ",
      demo.raining and "on" or "off")
  demo.menu_after_load = "switches_loaded"
  demo_menu_load("switches_day")
end

function switches_loaded()
  switches = copy(second)
  next_switch("switches_quit")
end

function switches_quit()
  msg("switches: done")
  world:quitGame()
end
]=])

if(CASE STREQUAL "minimum")
  file(WRITE "${RUN}/appdata/Games/lighthouse/setup.ini" "[video]\ndetails = minimum\n")
elseif(NOT CASE STREQUAL "shaders")
  message(FATAL_ERROR "unknown case [${CASE}]")
endif()
list(APPEND demo_environment MESA_SHADER_CACHE_DIR=${RUN}/shader-cache)
demo_run_headless()

if(CASE STREQUAL "minimum")
  expect("Fixed pipeline: shadows and rain are not drawn")
endif()
expect("Success load scene [harbour]")
expect("msg(): demo: rain on")
expect("msg(): demo: view [first person]")
expect("msg(): demo: rain off")
expect("msg(): switches: time of day [night]")
expect("msg(): demo: rain on")
expect("msg(): demo: view [harbour]")
expect("msg(): switches: time of day [day]")
expect("msg(): switches: saved yes, rain on")
expect("msg(): demo: menu loads [switches_day] done")
expect("msg(): demo: rain off")
expect("msg(): demo: view [first person]")
expect("msg(): switches: time of day [night]")
expect("msg(): switches: done")
expect("Exit from game.")
demo_check_run()
demo_check_absent("msg(): switches: no lamp")
# The frames of the harbour, from its load on.
demo_log_between("Start to load scene [harbour]" "Exit from game." played "the harbour was not played")
string(FIND "${played}" "A frame in play made" at)
if(NOT at EQUAL -1)
  string(REGEX MATCHALL "[^\n]*A frame in play made[^\n]*" made "${played}")
  string(REPLACE ";" "\n" made "${made}")
  string(APPEND failures "frames in play made shader programs:\n${made}\n")
endif()
demo_finish()

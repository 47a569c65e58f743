-- The first scene and the loading events. The scene's name is the global
-- variable "demo.first_scene"; the loader reports through the handlers
-- that system_reset gave to the "game" object.

function demo_load_first_scene()
  local scene = demo_global("demo.first_scene")
  if game == nil or scene == nil then
    msg("demo: no scene to load")
  elseif game:load(scene.value) then
    demo.scene_loaded = true
    msg("demo: scene [", scene.value, "] is current")
    demo_show_still_frame()
    -- The hero is the main character.
    if demo_first_scene_has_its_hero(scene.value) then
      demo_first_scene_begins()
    end
  else
    msg("demo: scene [", scene.value, "] did not load")
  end
  if not demo.tour then
    demo_play_setup()
  end
  if demo.tour then
    -- The save waits for frames to run: by then the camera has moved and
    -- looked through the scene's visibility areas, which the save keeps.
    demo_tour_wait_then_save()
  end
end

-- The first scene, its hero the main character, begins: its camera, its
-- trigger, its sounds, its characters and its quest.
function demo_first_scene_begins()
  -- The camera cuts to the harbour's view and holds it a second; the "!"
  -- starts the player's free view there, so the camera stays when the
  -- move ends, whatever the frame rate.
  msg("demo: camera move ", game:camera("[1 !harbour_view]") and "plays" or "refused")
  -- The pier's trigger reports who walks onto the pier's end.
  trigger.onEnter = "demo_on_trigger_enter"
  trigger.onLeave = "demo_on_trigger_leave"
  msg("demo: trigger [pier_gate] ", trigger:enable("pier_gate", true) and "enabled" or "not enabled")
  demo_play_sounds()
  demo_character_idle("sailor")
  demo_character_idle("sailor_mate")
  demo_keeper_setup()
  -- The harbour quest begins with the scene: its arrival event runs.
  msg("demo: quest [harbour] ", quest:begin("harbour") and "begun" or "not found")
  quest:event("arrive")
  demo_walk_places("harbour")
  demo_quest_run(2)
end

-- The hero becomes the main character of the scene just loaded. A first
-- scene without him (his model could not be made) or with a hero the
-- engine refuses (his model or his physics can't be read: he would walk
-- unseen, or never) refuses the new game as a scene that does not load
-- does: the game ends and the player stays at the start menu, which says
-- why ("demo.new_failed", the key of its text).
function demo_first_scene_has_its_hero(name)
  local main, refused, walkless = demo_hero_main()
  if main then
    return true
  end
  if not refused then
    demo.new_failed = "menu.new_failed_no_hero"
    msg("demo: scene [", name, "] refused: it has no hero")
  elseif walkless then
    -- Without his capsule he had no controller: his physics was not read.
    demo.new_failed = "menu.new_failed_hero_walk"
    msg("demo: scene [", name, "] refused: its hero cannot walk")
  else
    demo.new_failed = "menu.new_failed_hero_model"
    msg("demo: scene [", name, "] refused: its hero cannot be drawn")
  end
  demo_game_end()
  return false
end

-- The running game ends (its scenes, timers and quests go, and every still
-- frame with them); the player's name comes back from the setup.
function demo_game_end()
  demo.scene_loaded = false
  game:gameOver()
  demo_menu_forget()
  demo_hover_forget()
  demo_menu_restore_name()
end

-- New game: a game that runs ends first (its scenes, timers and quests
-- go, the global variables take their first values), so the first scene
-- loads afresh: the quest not begun, the lantern dark, no rain.
function demo_new_game()
  demo.new_failed = nil
  if game ~= nil and demo.scene_loaded then
    msg("demo: the running game ends")
    demo_game_end()
  end
  demo_load_first_scene()
  if demo.scene_loaded and not demo.tour then
    demo_rain(false)
  end
end

-- In a window the player plays: the keys and the clicks go to the game's
-- handlers and the hero walks (hero.lua); the same after a load.
function demo_play_setup()
  demo_input_reset()
  demo_hero_walk_start()
  demo_pointer_update()
end

-- A saved game was loaded: the engine let go of the still frames and of
-- the handlers the save did not hold; it plays as a new game does.
function demo_after_load()
  demo.scene_loaded = game ~= nil and game.scene ~= ""
  demo.raining = world.weather == 2
  demo.subtitles = nil
  msg("demo: scene [", game.scene, "] is current after the load, rain ", demo.raining and "on" or "off")
  if not demo.scene_loaded then
    return
  end
  demo_menu_restore_name()
  demo_hover_forget()
  demo_show_still_frame()
  trigger.onEnter = "demo_on_trigger_enter"
  trigger.onLeave = "demo_on_trigger_leave"
  if not demo.tour then
    world.camera = 0
    demo_play_setup()
  end
end

-- The music loops on its channel (sound.lua); the bell rings once and goes
-- by itself. Without a sound device neither is made.
function demo_play_sounds()
  demo_music_resume()
  local bell = soundManager:gPlay(SoundManager.Effect, "bell", "bell")
  msg("demo: bell ", bell ~= nil and ("rings for " .. string.format("%.1f", bell:duration()) .. " s") or "silent")
end

-- The running game's still frames: a hidden one that marks them (a load
-- that lets the running game go takes every still frame with it, which
-- demo_load_failed looks for), and in the tour what the scene frame draws
-- besides the sky's clear colour for its picture checks: a still frame
-- showing the stone texture of the demo's textures, 160 x 160 in the top
-- right corner of the 1024 x 768 still-frame screen, so the scene stays in
-- view. A player's game shows no such picture. Leaving the scene releases
-- them.
function demo_show_still_frame()
  if not stillframe:test("demo_game_frames") then
    local mark = stillframe:create("demo_game_frames")
    if mark ~= nil then
      mark.visible = false
    end
  end
  if not demo.tour then
    return
  end
  local image = stillframe:create("demo_stone")
  if image == nil then
    msg("demo: no still frame")
    return
  end
  image:set("stone")
  image.x = 848
  image.y = 16
  image.width = 160
  image.height = 160
  msg("demo: still frame [stone] shown")
end

-- The loading screen: from the start of a load (New game, Load, F9, a
-- scene change) to its end, a picture over the whole screen and a bar whose
-- gold fill follows the load's progress; the fill's stripes move on at each
-- of the screen's redraws, also while the progress stands (the loaded
-- scene's shader programs being made). The load's end takes it away.
local LOADING_ITEMS = {"demo_loading_text", "demo_loading_bar", "demo_loading_track", "demo_loading"}
local LOADING_LAYER = 96
local BAR_X = 216
local BAR_Y = 644
local BAR_HEIGHT = 20
local BAR_SHORTEST = 40
local BAR_LONGEST = 592
-- The stripes: one period of gold and dark gold is four times as wide as
-- the bar is high, and they move by a twentieth of it a second (so that a
-- picture of the bar never comes back within twenty seconds).
local BAR_PERIOD = 4 * BAR_HEIGHT
local BAR_STRIPES_SPEED = 0.05

local function loading_remove()
  for _, name in ipairs(LOADING_ITEMS) do
    if stillframe:test(name) then
      stillframe:delete(name)
    end
  end
end

local function loading_item(name, texture, x, y, width, height, order)
  local item = stillframe:create(name)
  if item == nil then
    return nil
  end
  if texture ~= nil then
    item:set(texture)
  end
  item.x = x
  item.y = y
  item.width = width
  item.height = height
  item.order = order
  return item
end

-- The fill's width for the load's progress (0 to 1), its stripes' period
-- kept.
local function loading_bar_fill(progress)
  if not stillframe:test("demo_loading_bar") then
    return
  end
  local bar = stillframe:get("demo_loading_bar")
  local share = math.max(0, math.min(1, progress or 0))
  bar.width = BAR_SHORTEST + (BAR_LONGEST - BAR_SHORTEST) * share
  local frame = bar.frame
  frame.dx = bar.width / BAR_PERIOD
end

function demo_loading_show()
  loading_remove()
  loading_item("demo_loading", "loading_screen", 0, 0, 1024, 768, LOADING_LAYER)
  loading_item("demo_loading_track", "menu_panel", BAR_X - 4, BAR_Y - 4, BAR_LONGEST + 8, BAR_HEIGHT + 8,
    LOADING_LAYER + 1)
  local bar = loading_item("demo_loading_bar", "loading_bar", BAR_X, BAR_Y, BAR_SHORTEST, BAR_HEIGHT,
    LOADING_LAYER + 2)
  if bar ~= nil then
    bar.wrap_imageU = true
    bar.frame.sx = -BAR_STRIPES_SPEED
  end
  local label = loading_item("demo_loading_text", nil, BAR_X, BAR_Y - 44, BAR_LONGEST, 32, LOADING_LAYER + 2)
  if label ~= nil then
    local white = label.color
    white:setInt(0xFFFFFFFF)
    label.color = white
    label:setText(demo_loading_text(), 28, "menu")
  end
  loading_bar_fill(0)
end

function demo_loading_text()
  if locales ~= nil and locales:test("menu.loading") then
    return locales:get("menu.loading").value
  end
  return "Loading..."
end

-- The last whole percent the log was told: a rise within the same percent
-- moves the bar but says nothing new.
local demo_loading_said = -1

function demo_on_start_progress()
  demo_loading_said = -1
  msg("demo: loading starts")
  demo_loading_show()
end

function demo_on_progress()
  local percent = math.floor(game.progress * 100)
  if percent ~= demo_loading_said then
    demo_loading_said = percent
    msg("demo: loading ", percent, "%")
  end
  loading_bar_fill(game.progress)
end

function demo_on_initialize()
  msg("demo: loaded data initialises")
end

function demo_on_finish_progress()
  msg("demo: loading done")
  loading_remove()
  -- Global sounds go with a load: the music the variables name plays on.
  demo_music_resume()
  demo_sound_quit_after_load()
end

function demo_on_trigger_enter(name, object)
  msg("demo: [", object, "] entered trigger [", name, "]")
  demo_tour_pier_entered(name, object)
end

function demo_on_trigger_leave(name, object)
  msg("demo: [", object, "] left trigger [", name, "]")
end

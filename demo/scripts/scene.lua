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

function demo_on_start_progress()
  msg("demo: loading starts")
end

function demo_on_progress()
  msg("demo: loading ", math.floor(game.progress * 100), "%")
end

function demo_on_initialize()
  msg("demo: loaded data initialises")
end

function demo_on_finish_progress()
  msg("demo: loading done")
  -- Global sounds go with a load: the music the variables name plays on.
  demo_music_resume()
end

function demo_on_trigger_enter(name, object)
  msg("demo: [", object, "] entered trigger [", name, "]")
  demo_tour_pier_entered(name, object)
end

function demo_on_trigger_leave(name, object)
  msg("demo: [", object, "] left trigger [", name, "]")
end

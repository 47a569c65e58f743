-- Entry points the engine calls by name: after the scripts are loaded
-- ("system_script_precompilation", then "system_reset"), when play begins
-- ("game_start") and when the player asks to leave ("game_close_window"
-- from the window or a stop signal, "system_event_exit_alt_f4" from the
-- keyboard).

-- The demo's own state; system_reset builds it afresh.
demo = {}

function system_script_precompilation()
  msg("demo: scripts loaded")
end

function system_reset()
  demo = {
    -- Without a display the game runs offscreen and plays the tour.
    tour = os.getenv("SDL_VIDEODRIVER") == "offscreen",
  }
  if game ~= nil then
    game.onStartProgress = "demo_on_start_progress"
    game.onProgress = "demo_on_progress"
    game.onFinishProgress = "demo_on_finish_progress"
    game.onInitialize = "demo_on_initialize"
    game.onRestored = "demo_on_restored"
  end
  demo_input_reset()
  msg("demo: reset")
end

function game_start()
  msg("demo: game start, tour ", demo.tour)
  -- The player's name kept with the volumes; a log that cannot be written
  -- is told (menu.lua).
  demo_menu_restore_name()
  if game ~= nil and not game:log_written() then
    demo_menu_cannot_write()
  end
  -- The game opens on its menu; New game loads the first scene. The tour
  -- presses New game by the road a click's handler takes.
  local built = demo_menu_open()
  if demo.tour then
    -- A menu that could not be built (its package damaged) has no New game
    -- to press: the tour ends there instead of waiting for a scene.
    if not built then
      msg("demo: the tour ends: no menu")
      demo_quit()
      return
    end
    demo_tour_press("mm_new")
  end
end

-- A close request: the window manager's close (the window has no close
-- box of its own; the manager's Alt+F4 among them) and Alt+F4 where no
-- window manager takes it, also while a name field edits. Over a running
-- game it asks what the menu's Quit asks, and the game goes on; a second one
-- while that question shows ends the game, as its answer does. On the
-- start menu, in the tour (no player to answer) and for a stop signal
-- (SIGTERM or SIGINT: "signal", no one may be there to answer) the game
-- ends at once.
function game_close_window(how)
  if how == "signal" then
    msg("demo: window closed by a stop signal")
  else
    msg("demo: window closed")
  end
  demo_close_request(how == "signal")
end

-- Run at once from the input's key handling: its work is posted, where
-- the menu may change its page.
function system_event_exit_alt_f4()
  msg("demo: Alt+F4")
  sendEvent("demo_close_request")
end

function demo_close_request(at_once)
  if at_once or demo.tour or not demo.scene_loaded then
    demo_hero_report("at the close")
    demo_quit()
  elseif demo.menu_open and demo.menu_page == "menu_quit" then
    msg("demo: the close answers the question")
    demo_menu_quit()
  else
    msg("demo: the close asks first")
    if not demo.menu_open then
      demo_menu_open()
    end
    demo_menu_page("menu_quit")
  end
end

function demo_quit()
  msg("demo: quit")
  -- The sounds fade out first where they play (sound.lua).
  if demo_sound_fade_then_quit() then
    return
  end
  if world ~= nil then
    world:quitGame()
  end
end

-- The value of a global variable ("demo.first_scene"), or nil.
function demo_global(path)
  if globals ~= nil and globals:test(path) then
    return globals:get(path)
  end
  msg("demo: no global variable [", path, "]")
  return nil
end

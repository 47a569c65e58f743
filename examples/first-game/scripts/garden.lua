-- The first game: a start menu with one button, then one scene, the
-- garden, where the gardener walks to the gate when the player clicks it.
-- F5 saves the game, F9 brings it back. Without a display (SDL's offscreen
-- driver) the game plays itself: the pointer over the button and its
-- click, a click on the gate, the walk, a save and its restore, then it
-- quits.

-- The game's own state; system_reset builds it afresh.
garden = {}

-- The engine's entry points (docs/script-api.md lists them).
function system_script_precompilation()
end

function system_reset()
  garden = {headless = os.getenv("SDL_VIDEODRIVER") == "offscreen"}
  -- The load's progress: the engine calls these while a scene loads.
  game.onStartProgress = "garden_progress"
  game.onProgress = "garden_progress"
  game.onFinishProgress = "garden_progress"
  game.onInitialize = "garden_progress"
  -- Handlers are named, not passed: the engine calls these functions.
  input.button.onAction = "garden_on_click"
  input.button.onF5 = "garden_save"
  input.button.onF9 = "garden_restore"
  msg("garden: reset")
end

function game_start()
  garden_menu_open()
end

function game_close_window()
  world:quitGame()
end

-- A game would draw a progress bar here (game.progress runs 0 to 1).
function garden_progress()
end

function garden_load()
  if not game:load("garden") then
    msg("garden: the scene did not load")
    world:quitGame()
    return
  end
  msg("garden: scene [", game.scene, "] is current")
  garden_setup()
  if garden.headless then
    garden_play_by_itself()
  end
end

-- ---- the start menu: still frames before any scene ------------------------

-- Before the first scene the camera mode must be "Stillframe": the only
-- mode that draws a frame without a scene (the screen cleared to 0x406080,
-- the still frames over it) and hands the mouse to the still frames as a
-- pointer. In the default mode, "Observer", the window stays black and the
-- items get no mouse events.
function garden_menu_open()
  world.camera = World.Stillframe
  -- The button: event 0 the pointer comes over it, 1 it leaves, 3 the left
  -- button is released over it (a click).
  local play = stillframe:create("garden_play")
  play:set("menu_button")
  play.x, play.y, play.width, play.height = 412, 344, 200, 80
  play:setEvent(0, "garden_menu_over")
  play:setEvent(1, "garden_menu_out")
  play:setEvent(3, "garden_menu_click")
  garden_pointer()
  msg("garden: menu built")
  if garden.headless then
    -- The player's pointer over the button: the still frames find it there
    -- at their next frame (garden_menu_over).
    input.cursor:set(512, 384)
  end
end

-- The system's pointer hides over the window: the game draws its own, an
-- arrow (its tip the image's top left corner) that follows the cursor,
-- above the other items. A load and a restore let every still frame go,
-- so the scene makes it again (garden_setup).
function garden_pointer()
  if stillframe:test("garden_pointer") then
    return
  end
  local pointer = stillframe:create("garden_pointer")
  pointer:set("pointer")
  pointer.width, pointer.height = 32, 32
  pointer.order = 1000
  pointer.x, pointer.y = input.cursor.x, input.cursor.y
  pointer:attach(true)
end

function garden_menu_over(item)
  item:set("menu_button_hover")
  msg("garden: the pointer is over [", item:getName(), "]")
  if garden.headless then
    -- Without a display nobody clicks: the release over the button that a
    -- click ends with.
    item:call_event(3)
  end
end

function garden_menu_out(item)
  item:set("menu_button")
end

function garden_menu_click(item)
  msg("garden: menu [", item:getName(), "] clicked")
  -- An item is not deleted inside its own handler, and a scene loads only
  -- from a posted call: both wait for the next frame.
  sendEvent("garden_menu_play")
end

function garden_menu_play()
  stillframe:delete("garden_play")
  garden_load()
end

-- What the scene needs from the scripts after a load, and again after a
-- restore: the main character, the camera, the pointer, the quest that
-- makes the screen action live.
function garden_setup()
  world:setMainCharacter("gardener")
  -- A restore leaves the camera mode "Stillframe", where the scene's time
  -- stands still: the game's own mode comes back.
  world.camera = World.Observer
  -- The kept view: cut to the camera waypoint and hold it for an hour. While
  -- a camera command plays, the mouse moves the cursor (and the pointer)
  -- instead of turning the view; in "Observer" alone it would turn the free
  -- view and the cursor would stay in the middle of the screen.
  game:camera("[3600 !garden_view]")
  garden_pointer()
  quest:begin("garden")
  quest:setAction("garden", "gate", 0)
end

-- A click: the screen action under the cursor names the waypoint to walk
-- to, on a route searched on the grid "grid_garden".
function garden_on_click()
  actions.screen = "garden"
  local found = actions:test()
  if found <= 0 then
    msg(string.format("garden: nothing at %d %d", input.cursor.x, input.cursor.y))
    return false
  end
  local place = actions:layer_name(found)
  local gardener = world:object("gardener")
  local control = gardener ~= nil and gardener:control() or nil
  if control == nil or not control:go2waypoint(place) then
    msg("garden: the gardener cannot walk to [", place, "]")
    return false
  end
  -- Handlers are set after go2waypoint, which clears them.
  control:setEvent("onMoveDone", "garden_walk_done")
  msg("garden: the gardener walks to [", place, "]")
  return true
end

-- The walk's end: the controller calls it with the model's name.
function garden_walk_done(name)
  local left = world:distance2object(name, "gate")
  msg(string.format("garden: the gardener stands %.2f from the gate", left))
  if garden.headless then
    -- Save and restore from a posted call, then quit.
    sendEvent("garden_save_and_restore")
  end
end

function garden_save()
  msg("garden: save ", game:save("garden") and "written" or "refused")
end

-- A restore brings back the scene, its objects, its timers and the quest;
-- still frames and global timers are gone, and Lua's own tables stay as
-- they were: what they held is set up again here.
function garden_restore()
  game:restore("garden")
  if not game:state() then
    msg("garden: restore failed")
    return false
  end
  msg("garden: restored, scene [", game.scene, "]")
  garden_setup()
  return true
end

-- ---- without a display: the game plays itself ----------------------------

function garden_play_by_itself()
  -- The player's click, by the player's road: the cursor over the gate's
  -- screen action, then the click's handler; the walk's end goes on
  -- (garden_walk_done).
  input.cursor:set(365, 330)
  if not garden_on_click() then
    world:quitGame()
  end
end

function garden_save_and_restore()
  garden_save()
  garden_restore()
  msg("garden: the end")
  world:quitGame()
end

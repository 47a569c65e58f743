-- The player's keys and mouse: a few of the input's events, each logged.
-- A click of the left mouse button is an action, the right button opens
-- the game menu, Page Up and the wheel scroll up; F5 and F9 save and load
-- the quick save.

function demo_input_reset()
  if input == nil then
    msg("demo: no input")
    return
  end
  input.button.onAction = "demo_on_action"
  input.button.onOpenGameMenu = "demo_on_game_menu"
  input.button.onScrollUp = "demo_on_scroll_up"
  input.button.onOpenMainMenu = "demo_on_main_menu"
  -- F5 and F9 (the setup's "f5" and "f9"): the quick save and its load
  -- (menu.lua).
  input.button.onF5 = "demo_on_quick_save"
  input.button.onF9 = "demo_on_quick_load"
end

-- A click on the keeper or the lantern talks or lights it; in the
-- harbour's view a click on the ground walks the hero there (hero.lua);
-- true when he sets off. The menu's buttons take their own clicks: a click
-- elsewhere on the menu, or before any scene is there, does nothing.
function demo_on_action()
  msg("demo: action")
  if demo.menu_open or not demo.scene_loaded then
    return false
  end
  -- A click on the keeper or the lantern (keeper.lua).
  if demo_keeper_click() then
    return false
  end
  return demo_walk_to_cursor()
end

function demo_on_game_menu()
  msg("demo: game menu")
end

function demo_on_scroll_up()
  msg("demo: scroll up")
end

-- Esc opens the menu over the scene, and closes it again; before the
-- first scene it only goes back to the menu's first page.
function demo_on_main_menu()
  msg("demo: main menu")
  if demo.menu_open and demo.scene_loaded then
    demo_menu_close()
  else
    demo_menu_open()
  end
end

-- The pointer: the arrow image "pointer" on a still frame that follows the
-- game's cursor, its tip (the image's top left corner) on the cursor that
-- the hit tests read, above every other still frame. It shows where the
-- cursor is used (the menu, the harbour's view and its dialogs) and hides
-- in the hero's eyes, where the mouse turns the view. The tour has no
-- player to point: its saves' screenshots show the scene alone.
local POINTER_LAYER = 1000

function demo_pointer_update()
  local shown = not demo.tour and (demo.menu_open or demo.view ~= "first person")
  local pointer = stillframe:test("demo_pointer") and stillframe:get("demo_pointer") or nil
  if pointer == nil then
    if not shown then
      return
    end
    pointer = stillframe:create("demo_pointer")
    if pointer == nil then
      msg("demo: no pointer")
      return
    end
    pointer:set("pointer")
    pointer.width = 32
    pointer.height = 32
    pointer.order = POINTER_LAYER
    -- Where the cursor stands, then led by it.
    pointer.x = input.cursor.x
    pointer.y = input.cursor.y
    pointer:attach(true)
  end
  if pointer.visible ~= shown then
    pointer.visible = shown
    msg(string.format("demo: pointer %s at %d %d", shown and "shown" or "hidden", input.cursor.x, input.cursor.y))
  end
end

-- The hover cue: in the harbour's view, over what a click acts on (a live
-- screen action: the keeper, the lantern, the pier's end, the house's
-- door) a line in gold beside the pointer says what the click does
-- (the locale's "demo.hover.<action>"). A system timer looks under the
-- cursor ten times a second; the log names each change.
local HOVER_PERIOD = 0.1

function demo_hover_start()
  if demo.tour then
    return
  end
  local timers = timersAPI:getGlobal()
  if timers == nil or timers:test("demo_hover") then
    return
  end
  local timer = timers:create_system("demo_hover", HOVER_PERIOD)
  if timer == nil then
    msg("demo: no hover cue")
    return
  end
  timer.loop = true
  -- Event 6 is the timer's "onAction".
  timer:setEvent(6, "demo_hover_tick")
end

function demo_hover_tick()
  local name = nil
  if not demo.menu_open and demo.scene_loaded and demo.view == "harbour" and world.camera == 0
    and demo_in_harbour() then
    -- Chosen only when another screen is: each choice is logged.
    if actions.screen ~= "harbour" then
      actions.screen = "harbour"
    end
    local found = actions:test()
    name = found > 0 and actions:layer_name(found) or nil
    if name ~= nil and not demo_hover_acts(name) then
      name = nil
    end
  end
  demo_hover_show(name)
  demo_walk_marker_tick()
end

-- A load or a new game let go of every still frame, the cue's and the
-- walk marker's among them: the next look under the cursor shows the cue
-- afresh, even over what it showed before.
function demo_hover_forget()
  demo.hover = nil
  demo.walk_marker = nil
end

function demo_hover_show(name)
  if name == demo.hover then
    if name ~= nil and stillframe:test("demo_hover") then
      local label = stillframe:get("demo_hover")
      label.x = input.cursor.x + 28
      label.y = input.cursor.y + 4
    end
    return
  end
  demo.hover = name
  if name == nil then
    if stillframe:test("demo_hover") then
      stillframe:delete("demo_hover")
    end
    msg("demo: hover over nothing")
    return
  end
  local label = stillframe:test("demo_hover") and stillframe:get("demo_hover") or stillframe:create("demo_hover")
  if label == nil then
    return
  end
  local key = "demo.hover." .. name
  local text = (locales ~= nil and locales:test(key)) and locales:get(key) or name
  label.x = input.cursor.x + 28
  label.y = input.cursor.y + 4
  label.width = 360
  label.order = POINTER_LAYER - 1
  -- The colour first: the text's glyphs take it when they are made.
  local colour = label.color
  colour.r = 1
  colour.g = 0.8
  colour.b = 0.2
  label.color = colour
  label:setText(text, 24, "menu")
  label.visible = true
  msg("demo: hover over [", name, "]")
end

-- The walk marker: where a clicked walk goes, a gold ring on the screen
-- (the harbour's view holds still), until the hero is there, another walk
-- begins or the view changes.
local MARKER_SIZE = 24
local MARKER_REACHED = 0.5

function demo_walk_marker_show(place)
  local marker = stillframe:test("demo_walk_marker") and stillframe:get("demo_walk_marker")
    or stillframe:create("demo_walk_marker")
  if marker == nil then
    return
  end
  marker:set("walk_marker")
  marker.width = MARKER_SIZE
  marker.height = MARKER_SIZE
  marker.x = input.cursor.x - MARKER_SIZE / 2
  marker.y = input.cursor.y - MARKER_SIZE / 2
  marker.order = POINTER_LAYER - 2
  marker.visible = true
  demo.walk_marker = place
  msg(string.format("demo: walk marker at %d %d for [%s]", input.cursor.x, input.cursor.y, place))
end

function demo_walk_marker_hide(why)
  if demo.walk_marker == nil then
    return
  end
  if stillframe:test("demo_walk_marker") then
    stillframe:delete("demo_walk_marker")
  end
  msg("demo: walk marker for [", demo.walk_marker, "] gone: ", why)
  demo.walk_marker = nil
end

-- A cue only where its click would do something: not over the keeper
-- while he talks already, nor over a place the hero stands at.
function demo_hover_acts(name)
  if name == "keeper" then
    return not demo_keeper_talking()
  end
  for _, click in ipairs(demo_route_clicks) do
    if click.place == name then
      return world:object("hero") == nil or world:distance2object("hero", name) >= MARKER_REACHED
    end
  end
  return true
end

function demo_walk_marker_tick()
  if demo.walk_marker == nil then
    return
  end
  if demo.view ~= "harbour" or not demo_in_harbour() or world:object("hero") == nil then
    demo_walk_marker_hide("the view changed")
  elseif world:distance2object("hero", demo.walk_marker) < MARKER_REACHED then
    demo_walk_marker_hide("he is there")
  end
end

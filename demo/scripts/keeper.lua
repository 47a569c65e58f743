-- The keeper on the harbour's pier and the lamp quest he gives. A click on
-- him (his screen action) plays his dialog: "keeper.greet" asks for the
-- lantern on the house to be lit, "keeper.thanks" once it burns. The
-- lantern's screen action is live while the quest waits for it; its quest
-- action lights it, ends the quest, shows a note and changes the music.
-- The lamp quest keeps its progress in the state of its object "lantern":
-- 0 not asked, 1 asked, 2 lit.

-- True in the harbour, where the keeper gives the lamp quest.
function demo_in_harbour()
  return game ~= nil and game.scene == "harbour"
end

-- On the harbour's load: the lantern is dark, the keeper idles, and his
-- screen action is live in the harbour's quest.
function demo_keeper_setup()
  local lantern = world:light("harbour.lantern")
  if lantern == nil then
    msg("demo: no lantern")
  else
    lantern:hide()
    msg("demo: lantern [lantern] dark in [", game.scene, "]")
  end
  local glow = world:particle("lantern_glow")
  if glow ~= nil then
    glow.visible = false
  end
  demo_character_idle("keeper")
  quest:setAction("harbour", "keeper", 0)
end

-- The screen action under the pointer, or nil outside the harbour.
function demo_action_under_cursor()
  if not demo_in_harbour() then
    return nil
  end
  actions.screen = "harbour"
  local found = actions:test()
  if found <= 0 then
    return nil
  end
  return actions:layer_name(found)
end

-- The cursor's hint: a pointing cursor over a live action.
function demo_cursor_hint()
  local name = demo_action_under_cursor()
  if demo_in_harbour() then
    actions:setCursor(name ~= nil and 1 or 0)
  end
  msg("demo: cursor hint [", name or "none", "]")
  return name
end

-- A click: on the keeper he talks, on the lantern its quest action runs.
-- True when the click was one of theirs.
function demo_keeper_click()
  local name = demo_cursor_hint()
  if name == "keeper" then
    demo_keeper_talk()
    return true
  elseif name == "lantern" then
    demo_lantern_use()
    return true
  end
  return false
end

-- The keeper's dialog as the scene's main dialog: his thanks once the
-- lantern burns, else his greeting.
function demo_keeper_talk()
  local label = quest:getState("lamp", "lantern") >= 2 and "keeper.thanks" or "keeper.greet"
  -- A scene has one main dialog: the other label's goes first.
  for _, other in ipairs({ "keeper.greet", "keeper.thanks" }) do
    if dlg ~= nil and other ~= label and dlg:test(other) then
      dlg:delete(other)
    end
  end
  if dlg == nil or (not dlg:test(label) and not dlg:createMain(label)) then
    msg("demo: no dialog [", label, "]")
    demo_keeper_talked(label)
    return
  end
  local talk = dlg:get(label)
  if talk:isPlay() then
    -- He is talking already: the click changes nothing.
    return
  end
  talk.onStarted = "demo_keeper_dialog_started"
  talk.onFinished = "demo_keeper_talked"
  talk.onSubtitleStarted = "demo_subtitle_show"
  talk.onSubtitleFinished = "demo_subtitle_hide"
  -- A play refused (its label gone or empty) still finishes the dialog:
  -- its onFinished ends the talk as the end of a talk does.
  local playing = talk:play(1)
  msg("demo: dialog [", label, "] ", playing and "plays" or "refused")
end

-- True while one of his dialogs plays.
function demo_keeper_talking()
  for _, label in ipairs({ "keeper.greet", "keeper.thanks" }) do
    if dlg ~= nil and dlg:test(label) and dlg:get(label):isPlay() then
      return true
    end
  end
  return false
end

function demo_keeper_dialog_started(dialog)
  msg("demo: dialog [", dialog, "] started")
end

function demo_keeper_talked(dialog)
  demo_subtitle_hide(dialog)
  -- The dialog's end stops every camera move: the harbour's view is held
  -- again, as the tour and the player's harbour view hold it.
  -- Under the open menu the view waits for the menu to close, as the
  -- game's keys do.
  if demo_in_harbour() then
    if demo.tour then
      game:camera("[30 harbour_view]")
    elseif demo.menu_open then
      demo.view_waits = true
      msg("demo: [view] waits: the menu is open")
    else
      demo_hero_harbour_view()
    end
  end
  msg("demo: dialog [", dialog, "] over")
  if demo.on_talked ~= nil then
    local next = demo.on_talked
    demo.on_talked = nil
    sendEvent(next)
  end
end

-- Subtitles: the line's text (the locale "dlg.<group>.<line>", else the
-- line's name) as still-frame text in the "menu" font at the screen's foot.
-- A line stays until its voice has ended and the time to read it has
-- passed (a second, and a second for every 15 letters); the next line
-- takes the foot, and one still being read moves a row up.
local SUBTITLE_ROWS = {
  {frame = "demo_subtitle", y = 680, step = "demo_subtitle_read"},
  {frame = "demo_subtitle_above", y = 640, step = "demo_subtitle_above_read"},
}

local function subtitle_read_time(text)
  return 1.0 + string.len(text) / 15
end

-- Shows the line in the row; its reading time counts from now.
local function subtitle_put(row, line, text, voiced, seconds)
  local image = stillframe:test(row.frame) and stillframe:get(row.frame) or stillframe:create(row.frame)
  if image == nil then
    msg("demo: no subtitle")
    return
  end
  image.x = 112
  image.y = row.y
  image.width = 800
  image:setText(text, 24, "menu")
  image.visible = true
  demo.subtitles = demo.subtitles or {}
  demo.subtitles[row.frame] = {line = line, text = text, voiced = voiced, read = false}
  demo_after(seconds, row.step)
end

local function subtitle_over(row)
  local shown = demo.subtitles ~= nil and demo.subtitles[row.frame] or nil
  if shown == nil or not shown.voiced or not shown.read then
    return
  end
  demo.subtitles[row.frame] = nil
  if stillframe:test(row.frame) then
    stillframe:get(row.frame).visible = false
  end
  msg("demo: subtitle [", shown.line, "] hidden")
end

function demo_subtitle_show(dialog, group, line)
  local key = "dlg." .. tostring(group) .. "." .. tostring(line)
  local text = (locales ~= nil and locales:test(key)) and locales:get(key).value or tostring(line)
  local bottom = demo.subtitles ~= nil and demo.subtitles[SUBTITLE_ROWS[1].frame] or nil
  if bottom ~= nil and not bottom.read then
    -- The line before is still being read: it moves up for the time left.
    local timers = timersAPI:get()
    local wait = timers ~= nil and timers:get(SUBTITLE_ROWS[1].step .. "_wait") or nil
    local left = wait ~= nil and math.max(0.1, wait.period - wait.elapsed) or 1.0
    subtitle_put(SUBTITLE_ROWS[2], bottom.line, bottom.text, bottom.voiced, left)
  end
  subtitle_put(SUBTITLE_ROWS[1], line, text, false, subtitle_read_time(text))
  msg("demo: subtitle [", line, "] shown")
end

-- The line's voice has ended (no line: the dialog's end, every voice).
function demo_subtitle_hide(dialog, group, line)
  for _, row in ipairs(SUBTITLE_ROWS) do
    local shown = demo.subtitles ~= nil and demo.subtitles[row.frame] or nil
    if shown ~= nil and (line == nil or shown.line == line) then
      shown.voiced = true
      subtitle_over(row)
    end
  end
end

function demo_subtitle_read()
  demo_subtitle_read_over(1)
end

function demo_subtitle_above_read()
  demo_subtitle_read_over(2)
end

function demo_subtitle_read_over(index)
  local row = SUBTITLE_ROWS[index]
  demo_character_step_over(row.step)
  local shown = demo.subtitles ~= nil and demo.subtitles[row.frame] or nil
  if shown ~= nil then
    shown.read = true
    msg("demo: subtitle [", shown.line, "] read")
    subtitle_over(row)
  end
end

-- The dialog's script command "keeper_asks": the lamp quest begins and
-- hears that the keeper asked (only where the lantern is).
function dlg_keeper_asks(dialog, data, what, speaker)
  if not demo_in_harbour() then
    return
  end
  if quest:getState("lamp", "lantern") >= 1 then
    msg("demo: the keeper asked before")
    return
  end
  msg("demo: quest [lamp] ", quest:begin("lamp") and "begun" or "not found")
  quest:event("asked")
  demo_quest_run(2)
end

-- The lantern's click: the quest action of its object.
function demo_lantern_use()
  msg("demo: [lantern] used")
  quest:action("lantern", "light")
  demo_quest_run(3)
end

-- Quest commands of the lamp quest (quests/lamp.txt).
function quest_lamp_ask()
  quest:setState("lamp", "lantern", 1)
  quest:setAction("lamp", "lantern", 0)
  quest:setAction("lamp", "keeper", 0)
  -- The lamp quest is the selected one from now on: the hero walks on.
  demo_walk_places("lamp")
  msg("demo: quest [lamp] asks for the lantern")
end

function quest_lamp_waits()
  return quest:getState("lamp", "lantern") == 1
end

-- The lantern's light comes on with its glow, whose start sound is the hum
-- at the lantern (a 3D sound placed where the glow is).
function quest_lamp_light()
  local lantern = world:light("harbour.lantern")
  if lantern ~= nil then
    lantern:show()
  end
  local glow = world:particle("lantern_glow")
  if glow ~= nil then
    glow.visible = true
  end
  msg("demo: lantern [lantern] lit, hum ", glow ~= nil and "plays" or "silent")
end

function quest_lamp_done()
  quest:setState("lamp", "lantern", 2)
  quest:setAction("lamp", "lantern", -1)
  msg("demo: quest [lamp] done")
  demo_note_show("demo.quest_complete")
  if demo_music ~= nil then
    demo_music("theme_quest")
  end
end

-- A note in the "menu" font high in the middle of the screen: the locale's
-- text, in the lantern's yellow.
function demo_note_show(key)
  local image = stillframe:test("demo_note") and stillframe:get("demo_note") or stillframe:create("demo_note")
  if image == nil then
    msg("demo: no note")
    return
  end
  local text = (locales ~= nil and locales:test(key)) and locales:get(key) or key
  image.x = 212
  image.y = 280
  image.width = 700
  -- The colour first: the text's glyphs take it when they are made.
  local colour = image.color
  colour.r = 1
  colour.g = 0.8
  colour.b = 0.1
  image.color = colour
  local written = image:setText(text, 64, "menu")
  image.visible = true
  msg("demo: note [", key, "] ", written and "shown" or "without text")
  -- It goes after a few seconds of the game's time.
  demo_after(5.0, "demo_note_over")
end

function demo_note_over()
  demo_character_step_over("demo_note_over")
  if stillframe:test("demo_note") then
    stillframe:get("demo_note").visible = false
    msg("demo: note hidden")
  end
end

function demo_note_hide()
  if stillframe:test("demo_note") then
    stillframe:delete("demo_note")
  end
end

-- The tour's quest step, after the "tour" save: the hero stands by the
-- keeper, the pointer over the keeper shows the hint and its click plays
-- his dialog to its end; then the lantern's click lights it, and the slot
-- "quest" is saved while the note shows. A timer hands on when the dialog
-- never ends, so the tour always goes on to its list of slots.
function demo_tour_quest()
  -- The pier's gate waits for the pier scene: the crate the save step put
  -- at the pier's end must not set it off here.
  trigger:enable("pier_gate", false)
  local hero = world:object("hero")
  if hero ~= nil then
    hero:teleport("keeper_talk", 0)
    msg("demo: [hero] beside [keeper]")
  end
  demo.on_talked = "demo_tour_quest_talked"
  demo_character_after(60.0, "demo_tour_quest_talk_timeout")
  input.cursor:set(demo_keeper_help("keeper"))
  if not demo_keeper_click() then
    demo.on_talked = nil
    sendEvent("demo_tour_quest_talked")
  end
end

-- Where an action's hint points on the screen, or the screen's corner.
function demo_keeper_help(name)
  actions.screen = "harbour"
  local x = actions:get_layer_x(name)
  local y = actions:get_layer_y(name)
  return x or 0, y or 0
end

function demo_tour_quest_talk_timeout()
  demo_character_step_over("demo_tour_quest_talk_timeout")
  if demo.on_talked ~= nil then
    msg("demo: the keeper's dialog did not end")
    demo.on_talked = nil
    sendEvent("demo_tour_quest_talked")
  end
end

function demo_tour_quest_talked()
  demo_character_step_over("demo_tour_quest_talk_timeout")
  msg("demo: quest [lamp] stage ", quest:getState("lamp", "lantern"), " after the dialog")
  demo_character_after(1.5, "demo_tour_quest_lantern")
end

function demo_tour_quest_lantern()
  demo_character_step_over("demo_tour_quest_lantern")
  input.cursor:set(demo_keeper_help("lantern"))
  demo_keeper_click()
  -- Frames draw the lit lantern and the note before the save.
  demo_character_after(1.0, "demo_tour_quest_save")
end

function demo_tour_quest_save()
  demo_character_step_over("demo_tour_quest_save")
  -- Its timer cannot be deleted inside its own event: the save is posted.
  sendEvent("demo_tour_quest_saving")
end

-- The wait's timer goes first, so the slot holds no timer of the tour.
function demo_tour_quest_saving()
  local timers = timersAPI:get()
  if timers ~= nil and timers:test("demo_tour_quest_save_wait") then
    timers:delete("demo_tour_quest_save_wait")
  end
  msg("demo: save [quest] ", game:save("quest") and "written" or "failed")
  demo_note_hide()
  sendEvent("demo_tour_quest_restore")
end

-- The slot "quest" brings back the quest's state and the keeper's dialog.
function demo_tour_quest_restore()
  game:restore("quest")
  msg("demo: restore [quest] ", game:state() and "done" or "failed")
  msg("demo: quest [lamp] stage ", quest:getState("lamp", "lantern"), " after restore")
  msg("demo: dialog [keeper.greet] ", dlg:test("keeper.greet") and "kept" or "lost", " after restore")
  demo_note_hide()
  -- Talking to the keeper again: his thanks.
  demo.on_talked = "demo_tour_quest_thanked"
  demo_character_after(60.0, "demo_tour_quest_thanks_timeout")
  input.cursor:set(demo_keeper_help("keeper"))
  if not demo_keeper_click() then
    demo.on_talked = nil
    sendEvent("demo_tour_quest_thanked")
  end
end

function demo_tour_quest_thanks_timeout()
  demo_character_step_over("demo_tour_quest_thanks_timeout")
  if demo.on_talked ~= nil then
    msg("demo: the keeper's thanks did not end")
    demo.on_talked = nil
    sendEvent("demo_tour_quest_thanked")
  end
end

function demo_tour_quest_thanked()
  demo_character_step_over("demo_tour_quest_thanks_timeout")
  sendEvent("demo_tour_menu_load")
end

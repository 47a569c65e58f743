-- The game's menu: pages of still frames built from the "sf" tables of the
-- global variables "menu", "menu_load" and "menu_options" (image_Create),
-- their texts in the "menu" font. A button under the pointer shows its
-- hover image, a click (the left button's release over the button its
-- press was made on, that press not let go since) plays the click sound
-- and runs the button; a release whose press was made elsewhere (on
-- another button, beside the buttons, or in play before the menu opened)
-- does nothing, and neither does one after its press was let go beside
-- the button. The game opens on the menu; Esc ("mainmenu") opens
-- it over the scene. While it shows, the camera is in a mode whose input
-- mode lets the still frames take the pointer: "DialogCursor" over a scene,
-- "Stillframe" before the first scene (the only mode that draws a frame
-- without a scene).

-- The camera modes of the open menu, over a scene and without one.
local MENU_CAMERA = 3
local MENU_CAMERA_ALONE = 6

-- The items of each page's table (its row keys), removed when the page goes.
-- The pages built in code take the table named after "table".
local MENU_PAGES = {
  menu = {"mm_new", "mm_load", "mm_options", "mm_quit", "mm_panel"},
  menu_load = {"mm_back", "mm_panel"},
  menu_options = {"mm_music", "mm_effects", "mm_name", "mm_back", "mm_panel"},
}
local MENU_TABLES = {menu_save = "menu_load", menu_confirm = "menu_load", menu_quit = "menu_load"}

-- The first page over a running game: Save joins its buttons, one below
-- the other (y of each on the 1024 x 768 still-frame screen).
local MENU_GAME_ROWS = {mm_new = 192, mm_save = 268, mm_load = 344, mm_options = 420, mm_quit = 496}

-- The Options page's volume steps (percent): a click moves to the next.
local VOLUME_STEPS = {0, 20, 40, 60, 80, 100}

-- The slot lists of the Load and Save pages: rows a page, where the first
-- row stands, and the step between rows.
local SLOT_ROWS = 5
local SLOT_TOP = 210
local SLOT_STEP = 58

-- The longest name the player types (the Options page's name, a save's),
-- in letters, and the widths of their fields.
local NAME_LENGTH = 20
local SAVE_NAME_LENGTH = 32
local NAME_WIDTH = 216
local SAVE_NAME_WIDTH = 320

-- The quick save's slot.
local QUICK_SLOT = "quicksave"

-- Removes the item and its companions (its text, a slot's date), where
-- they exist.
local function menu_remove(name)
  for _, item in ipairs({name .. "_date", name .. "_text", name}) do
    if stillframe:test(item) then
      stillframe:delete(item)
    end
  end
end

-- Removes the shown page and the items made for it in code.
local function menu_clear()
  if demo.menu_page ~= nil then
    for _, name in ipairs(MENU_PAGES[MENU_TABLES[demo.menu_page] or demo.menu_page]) do
      menu_remove(name)
    end
  end
  for _, name in ipairs(demo.menu_items or {}) do
    menu_remove(name)
  end
  demo.menu_items = {}
  demo.menu_slots = {}
  demo.menu_page = nil
  demo.menu_pressed = nil
end

-- Under the page and over the whole screen (and a little beyond its edges,
-- where the cursor stops): the presses and releases of the left button
-- made beside the buttons come to the menu too, so that a press is let go
-- wherever the button goes up. It shows nothing.
local function menu_backdrop()
  local backdrop = stillframe:create("mm_backdrop")
  if backdrop == nil then
    return
  end
  table.insert(demo.menu_items, "mm_backdrop")
  backdrop.x = -8
  backdrop.y = -8
  backdrop.width = 1040
  backdrop.height = 784
  backdrop.order = 89
  backdrop:setEvent(2, "menu_on_press_beside")
  backdrop:setEvent(3, "menu_on_release_beside")
end

-- Builds the page from its table; false when the table is missing or a
-- row failed.
local function menu_build(page)
  menu_clear()
  menu_backdrop()
  local node = demo_global(MENU_TABLES[page] or page)
  if node == nil then
    return false
  end
  demo.menu_page = page
  local built = node:image_Create()
  msg("demo: menu page [", page, "] ", built and "built" or "failed")
  return built
end

-- The text of an item's companion, set again (the Options page's values).
local function menu_label(name, text, size)
  if stillframe:test(name .. "_text") then
    stillframe:get(name .. "_text"):setText(text, size or 24, "menu")
  end
end

-- The same with a text variable after the prefix, every letter of it kept
-- (its value gives the scripts' code page, which lacks many letters).
local function menu_label_variable(name, prefix, variable, size)
  local text = demo_global("demo.label_text")
  if text == nil or not stillframe:test(name .. "_text") then
    menu_label(name, prefix .. variable.value, size)
    return
  end
  demo_set_text(text, prefix)
  text:add(variable)
  stillframe:get(name .. "_text"):setText(text, size or 24, "menu")
end

-- The size of the "menu" font at which the text fits the width: its
-- letters take a little over half their size on average.
local function fitted_size(text, width, size)
  local fits = math.floor(width / (0.56 * math.max(1, string.len(text))))
  return math.max(12, math.min(size, fits))
end

-- The localised text of a key, or the key.
local function menu_text(key)
  if locales ~= nil and locales:test(key) then
    return locales:get(key).value
  end
  return key
end

-- A line of text on the page (or the screen) made in code: white in the
-- "menu" font, above the buttons. Replaces one of the same name.
function demo_menu_text(name, x, y, width, text, size)
  if stillframe:test(name) then
    stillframe:delete(name)
  end
  local label = stillframe:create(name)
  if label == nil then
    return nil
  end
  label.x = x
  label.y = y
  label.width = width
  label.order = 94
  local white = label.color
  white:setInt(0xFFFFFFFF)
  label.color = white
  label:setText(text, size, "menu")
  if demo.menu_items ~= nil then
    table.insert(demo.menu_items, name)
  end
  return label
end

-- The page's message line, under the panel's top edge.
-- The text is a script's text or a text variable (every letter of it kept).
function demo_menu_message(text)
  local plain = type(text) == "string" and text or text.value
  -- The log takes a variable itself, every letter of it.
  msg("demo: menu says [", text, "]")
  if demo.menu_page ~= nil then
    demo_menu_text("mm_message", 336, 172, 352, text, fitted_size(plain, 352, 20))
  end
end

-- A text whose one "%s" is a text variable's: a text variable holding
-- every letter of it where the "%s" ends the text, else the scripts' code
-- page's form.
function demo_menu_text_with(format, variable)
  local before, after = string.match(format, "^(.-)%%s(.*)$")
  local message = demo_global("demo.message_text")
  if before == nil or after ~= "" or message == nil then
    return string.format(format, variable.value)
  end
  demo_set_text(message, before)
  message:add(variable)
  return message
end

-- Opens the menu on its first page: at the start (no scene) and on Esc.
function demo_menu_open()
  if demo.menu_open then
    return demo_menu_page("menu")
  end
  demo.menu_open = true
  demo.menu_camera = world.camera
  demo.menu_camera_open = demo.scene_loaded and MENU_CAMERA or MENU_CAMERA_ALONE
  world.camera = demo.menu_camera_open
  demo_pointer_update()
  return demo_menu_page("menu")
end

-- Closes the menu and gives the camera its mode back.
function demo_menu_close()
  menu_clear()
  if unicode_edit.enabled then
    unicode_edit:cancel()
  end
  if demo.menu_open then
    demo.menu_open = false
    if demo.menu_camera ~= nil and world.camera == demo.menu_camera_open then
      world.camera = demo.menu_camera
    end
  end
  demo_pointer_update()
  msg("demo: menu closed")
  -- What waited behind the menu: the harbour's view a dialog's end gave.
  if demo.view_waits then
    demo.view_waits = nil
    if demo.scene_loaded and demo_in_harbour() then
      demo_hero_harbour_view()
    end
  end
end

-- A load or a new game replaced the game: the engine let go of every still
-- frame, the menu's among them, and the menu is closed without its items.
function demo_menu_forget()
  if unicode_edit.enabled then
    unicode_edit:cancel()
  end
  demo.menu_items = {}
  demo.menu_slots = {}
  demo.menu_page = nil
  demo.menu_pressed = nil
  demo.menu_open = false
  demo.view_waits = nil
end

function demo_menu_page(page, message)
  if unicode_edit.enabled then
    unicode_edit:cancel()
  end
  local built = menu_build(page)
  if page == "menu" then
    if demo.scene_loaded then
      demo_menu_game_rows()
    end
    msg("demo: menu ", built and "built" or "not built")
  elseif page == "menu_load" then
    demo_menu_list_slots(false)
  elseif page == "menu_save" then
    demo_menu_list_slots(true)
  elseif page == "menu_options" then
    demo_menu_show_options()
  elseif page == "menu_confirm" then
    demo_menu_confirm("menu.new_confirm", "mm_new_yes", "menu.new")
  elseif page == "menu_quit" then
    demo_menu_confirm("menu.quit_confirm", "mm_quit_yes", "menu.quit")
  end
  if message ~= nil then
    demo_menu_message(message)
  end
  return built
end

-- A menu button made at run time: the button image at x, y (264 x 56
-- unless a width and a height are given) with the hover handlers and the
-- click's, and its text in white in the "menu" font above it. Nil when a
-- still frame of the name exists already.
function demo_menu_button(name, x, y, text, width, height)
  local button = stillframe:create(name)
  local label = button ~= nil and stillframe:create(name .. "_text") or nil
  if label == nil then
    return nil
  end
  demo.menu_items = demo.menu_items or {}
  table.insert(demo.menu_items, name)
  button:set("menu_button")
  button.x = x
  button.y = y
  button.width = width or 264
  button.height = height or 56
  button.order = 92
  button:setEvent(0, "menu_on_over")
  button:setEvent(1, "menu_on_out")
  button:setEvent(2, "menu_on_press")
  button:setEvent(3, "menu_on_click")
  -- The width first: set after the text it would stretch the text.
  label.width = (width or 264) - 48
  label:setText(text, 24, "menu")
  label.x = x + 24
  label.y = y + 16
  label.order = 93
  local white = label.color
  white:setInt(0xFFFFFFFF)
  label.color = white
  return button
end

-- Over a running game the first page also saves: its buttons stand closer
-- and Save joins them below New game.
function demo_menu_game_rows()
  for name, y in pairs(MENU_GAME_ROWS) do
    if stillframe:test(name) then
      stillframe:get(name).y = y
      if stillframe:test(name .. "_text") then
        stillframe:get(name .. "_text").y = y + 20
      end
    end
  end
  demo_menu_button("mm_save", 380, MENU_GAME_ROWS.mm_save, menu_text("menu.save"))
end

-- The confirmation before a new game replaces the running one, or before
-- Quit ends it: the question and the button that goes on (Back keeps it).
function demo_menu_confirm(question, yes, text)
  demo_menu_text("mm_question", 336, 250, 352, menu_text(question), 22)
  demo_menu_button(yes, 380, 400, menu_text(text))
end

-- The time of a slot's file (to the minute) with its seconds, where the
-- slot's name tells them: the demo names a save's slot after the moment
-- it was saved ("save_" and the date and time), which the file's date and
-- minute must confirm (the file is written a moment after it is named: on
-- a busy machine that may be the next minute); other slots show the
-- minute alone.
local function slot_time(name, date, time)
  local y, mo, d, h, mi, sec = string.match(name, "^save_(%d%d%d%d)(%d%d)(%d%d)_(%d%d)(%d%d)(%d%d)")
  if y == nil then
    return time
  end
  local fh, fmi = string.match(time, "^(%d%d):(%d%d)$")
  local named_minute = tonumber(h) * 60 + tonumber(mi)
  local file_minute = fh ~= nil and tonumber(fh) * 60 + tonumber(fmi) or -1
  if file_minute ~= named_minute and file_minute ~= (named_minute + 1) % 1440 then
    return time
  end
  local moment = os.time({year = tonumber(y), month = tonumber(mo), day = tonumber(d), hour = 12})
  local named = string.format("%s %d %s %d", os.date("%A", moment), tonumber(d), os.date("%B", moment), tonumber(y))
  return named == date and h .. ":" .. mi .. ":" .. sec or time
end

-- The save slots, newest first: each its name (the slot's display name),
-- the date and the time of its file. demo.menu_unread counts the save
-- files the list left out because they could not be read.
function demo_menu_slots()
  local slots = {}
  demo.menu_unread = 0
  if game == nil or not game:dir_build() then
    return slots
  end
  demo.menu_unread = game:dir_unread()
  local title = demo_global("demo.slot_title")
  local date = demo_global("demo.slot_date")
  local time = demo_global("demo.slot_time")
  local count = game:dir_count()
  -- The list is oldest first.
  for i = count - 1, 0, -1 do
    local slot = {name = game:dir_name(i), title = "", when = "", index = i}
    if title ~= nil and game:dir_id(i, title) then
      slot.title = title.value
    end
    if date ~= nil and time ~= nil and game:dir_date(i, date) and game:dir_time(i, time) then
      slot.when = date.value .. ", " .. slot_time(slot.name, date.value, time.value)
    end
    if slot.title == "" then
      slot.title = slot.name
    end
    table.insert(slots, slot)
  end
  return slots
end

-- A row of a slot list: the button with the slot's name and, below it in
-- smaller letters, its date.
local function slot_row(name, row, title, when, index)
  local y = SLOT_TOP + row * SLOT_STEP
  local button = demo_menu_button(name, 328, y, title, 368, 52)
  if button == nil then
    return nil
  end
  menu_label(name, title, fitted_size(title, 320, 20))
  -- A slot's name shows every letter it has.
  local full = demo_global("demo.slot_title")
  local logged = title
  if index ~= nil and full ~= nil and game:dir_id(index, full) then
    stillframe:get(name .. "_text"):setText(full, fitted_size(title, 320, 20), "menu")
    logged = full
  end
  stillframe:get(name .. "_text").y = y + 5
  msg("demo: menu row [", logged, "] ", when)
  if when ~= "" then
    local date = stillframe:create(name .. "_date")
    if date ~= nil then
      date.x = 352
      date.y = y + 31
      date.width = 320
      date.order = 93
      local grey = date.color
      grey:setInt(0xFFD8D8D8)
      date.color = grey
      date:setText(when, 14, "menu")
    end
  end
  return button
end

-- The Load page (or the Save page, whose first row is a new save): a row
-- for each slot of the page shown, newest first, and the buttons to the
-- pages before and after it. demo.menu_first is the first slot shown.
function demo_menu_list_slots(saving)
  local slots = demo_menu_slots()
  demo.menu_list = slots
  local rows = saving and SLOT_ROWS - 1 or SLOT_ROWS
  local first = demo.menu_first or 1
  if first > #slots then
    first = 1
  end
  demo.menu_first = first
  local row = 0
  if saving then
    slot_row("mm_save_new", 0, menu_text("menu.save_new"), "")
    row = 1
  end
  for i = first, math.min(#slots, first + rows - 1) do
    local name = "mm_slot" .. i
    if slot_row(name, row, slots[i].title, slots[i].when, slots[i].index) ~= nil then
      demo.menu_slots[name] = slots[i]
    end
    row = row + 1
  end
  if first > 1 then
    demo_menu_button("mm_prev", 328, SLOT_TOP + SLOT_ROWS * SLOT_STEP, menu_text("menu.prev"), 176, 48)
  end
  if first + rows <= #slots then
    demo_menu_button("mm_next", 520, SLOT_TOP + SLOT_ROWS * SLOT_STEP, menu_text("menu.next"), 176, 48)
  end
  local message = nil
  if #slots == 0 and not saving then
    message = menu_text("menu.no_saves")
  elseif #slots > rows then
    message = string.format("%d - %d of %d", first, math.min(#slots, first + rows - 1), #slots)
  end
  -- Save files the list left out (cut short, say) are told, not hidden.
  local unread = demo.menu_unread or 0
  if unread > 0 then
    local told = unread == 1 and menu_text("menu.unread_one") or string.format(menu_text("menu.unread_many"), unread)
    message = message ~= nil and message .. ". " .. told or told
  end
  if message ~= nil then
    demo_menu_message(message)
  end
  msg("demo: menu lists ", #slots, " slot(s)", #slots > 0 and ", from [" .. slots[first].name .. "]" or "")
end

-- The Options page's values: the volumes from the setup and the name,
-- whose text shrinks to fit its button.
function demo_menu_show_options()
  setup:init()
  menu_label("mm_music", "Music " .. math.floor(setup:volume(5) + 0.5) .. "%")
  menu_label("mm_effects", "Effects " .. math.floor(setup:volume(1) + 0.5) .. "%")
  local name = demo_global("demo.player_name")
  if name ~= nil then
    menu_label_variable("mm_name", "Name: ", name, fitted_size("Name: " .. name.value, 216, 24))
  end
end

-- The next volume step above the percent (after 100 comes 0).
local function next_volume(percent)
  for _, step in ipairs(VOLUME_STEPS) do
    if step > percent + 0.5 then
      return step
    end
  end
  return VOLUME_STEPS[1]
end

-- The settings and the log could not be written: said on the screen and
-- on stderr, once.
function demo_menu_cannot_write()
  if not demo.write_told then
    demo.write_told = true
    io.stderr:write("lighthouse: ", menu_text("demo.cannot_write"), "\n")
    msg("demo: settings and the log cannot be written")
  end
  demo_flash(menu_text("demo.cannot_write"), 8.0)
end

-- Keeps the player's name with the volumes in setup.ini: false when the
-- settings could not be written.
function demo_menu_keep_settings()
  setup:apply()
  local name = demo_global("demo.player_name")
  local kept = game:set_ini_var("player_name", name ~= nil and name or "")
  if not kept then
    demo_menu_cannot_write()
  end
  return kept
end

-- Gives a text variable a script's text whatever its kind now: a field's
-- edit makes a variable a wide text, which a plain text cannot be assigned
-- to (the variable reports another type); a copy from a plain text
-- variable sets either kind.
-- The text a field had before its edit, every letter of it: kept aside
-- (demo_keep_text) and given back (demo_kept_text) when the player's
-- Return leaves the field blank.
function demo_keep_text(variable)
  local kept = demo_global("demo.kept_text")
  if kept ~= nil then
    variable:copy(kept)
  end
end

function demo_kept_text(variable)
  local kept = demo_global("demo.kept_text")
  if kept ~= nil then
    kept:copy(variable)
  end
end

function demo_set_text(variable, text)
  local scratch = demo_global("demo.text_scratch")
  if scratch == nil then
    variable.value = text
    return
  end
  scratch.value = text
  scratch:copy(variable)
end

-- At the start and after a new game: the player's name from setup.ini.
function demo_menu_restore_name()
  local name = demo_global("demo.player_name")
  if name ~= nil then
    -- The variable takes the name with all its letters.
    if game:get_ini_var("player_name", "", name) ~= "" then
      msg("demo: player name [", name, "] from the setup")
    end
  end
end

-- Sets the music and effects volumes (percent) and keeps them in setup.ini.
function demo_menu_set_volumes(music, effects)
  music = math.floor(music + 0.5)
  effects = math.floor(effects + 0.5)
  setup:init()
  local ok = setup:setVolume(5, music) and setup:setVolume(1, effects)
  ok = demo_menu_keep_settings() and ok
  msg("demo: volumes music ", music, " effects ", effects, ok and " kept" or " refused")
  if demo.menu_page == "menu_options" then
    demo_menu_show_options()
  end
  return ok
end

-- A short line at the screen's top, gone after the seconds.
function demo_flash(text, seconds)
  local image = stillframe:test("demo_flash") and stillframe:get("demo_flash") or stillframe:create("demo_flash")
  if image == nil then
    return
  end
  image.x = 112
  image.y = 24
  image.width = 800
  image.order = 95
  image:setText(text, 24, "menu")
  image.visible = true
  msg("demo: says [", text, "]")
  demo_after(seconds or 3.0, "demo_flash_over")
end

function demo_flash_over()
  demo_character_step_over("demo_flash_over")
  if stillframe:test("demo_flash") then
    stillframe:get("demo_flash").visible = false
  end
end

-- Runs the step (a global function's name) after the seconds of game
-- time, once; a wait of the same step still running starts again.
function demo_after(seconds, step)
  local timers = timersAPI:get()
  if timers ~= nil and timers:test(step .. "_wait") then
    timers:get(step .. "_wait"):set(seconds)
  else
    demo_character_after(seconds, step)
  end
end

-- Restores a save slot, as the Load page's button does; then posts the
-- event named by demo.menu_after_load, if any. A slot that cannot be read
-- is refused before the running game goes: the page stays and says so. A
-- loaded game plays as a new one does. One that would come up in the
-- harbour without its hero is refused by demo_on_restored before anything
-- is loaded: the player is where he was, and the page says why. failed:
-- the locale key of what a refusal says where the judge gave none.
function demo_menu_load(slot, title, failed)
  local after = demo.menu_after_load
  demo.menu_after_load = nil
  demo.load_refusal = nil
  local done = false
  if game ~= nil then
    game:restore(slot)
    done = game:state()
  end
  msg("demo: menu loads [", slot, "] ", done and "done" or "failed")
  if done then
    demo_menu_forget()
    demo_after_load()
  else
    demo_load_failed(slot, title, demo.load_refusal or failed)
  end
  if after ~= nil then
    sendEvent(after)
  end
  return done
end

-- The engine's judge of a slot (game.onRestored), run with the slot's name
-- and what it holds (held: its scene and that scene's models) before
-- anything of the running game is let go. A game that would come up in the
-- harbour without its hero (his record renamed in the slot) is refused as
-- a new game without him is: the clicks and the keys would move nobody.
-- Nothing is loaded then, and the running game (or the start menu) goes on
-- as it was; the key of the text the page says is kept for demo_menu_load.
function demo_on_restored(slot, held)
  if held.scene == "harbour" and not held.models.hero then
    msg("demo: load [", slot, "] refused: it has no hero")
    demo.load_refusal = "menu.load_failed_no_hero"
    return "it has no hero"
  end
  return true
end

-- A load refused. Refused before anything was let go (the slot could not
-- be read, its check or demo_on_restored refused it), the still frames
-- stand as they were:
-- the player is where he was, the start menu or the game with its menu as
-- it was, and the page (or, the menu closed, a line at the screen's top)
-- says so. Otherwise the engine let go of every still frame: a game the
-- engine had let go of already, or one that ran on the start menu's
-- nothing, leaves the start menu built afresh; a game the engine let go of
-- and brought back (the saved one did not come up, or came up as a game no
-- save would take) comes as a loaded one does, without the still frames and the
-- handlers a save does not hold: they are made again as after a load (the
-- scene's picture, the pointer, the walks), and the page it showed is
-- built again over it, the camera the menu gives back kept. reason: the
-- locale key of the text (one %s, the slot's title), "menu.load_failed"
-- when nil.
function demo_load_failed(slot, title, reason)
  local text = string.format(menu_text(reason or "menu.load_failed"), title or slot)
  -- The marks of the still frames the scripts made: the running game's,
  -- and the menu's backdrop under every page.
  if stillframe:test("demo_game_frames") or stillframe:test("mm_backdrop") then
    if demo.menu_open and demo.menu_page ~= nil then
      demo_menu_message(text)
    else
      demo_flash(text)
    end
    return
  end
  if game.scene == "" then
    demo.scene_loaded = false
    demo_start_menu_says(text)
    return
  end
  local open = demo.menu_open
  local page = demo.menu_page or "menu_load"
  local camera = demo.menu_camera
  msg("demo: the running game came back without its still frames: made again")
  demo_menu_forget()
  demo_after_load()
  if not open then
    demo_flash(text)
    return
  end
  demo_menu_open()
  demo.menu_camera = camera
  if page ~= "menu" then
    demo_menu_page(page)
  end
  demo_menu_message(text)
end

-- Typing into a field (a still frame showing the variable), the finish
-- handler named: the field starts empty, so that what the player types
-- replaces the text it showed, and the page's message line says how many
-- letters it takes and what Return alone keeps. Its letters are sized for
-- a name of the most letters to fit the field's width; a longer one
-- scrolls within it. The box takes one letter fewer than its max_length
-- (the last place is the caret's): the limit is set one above the letters.
local function edit_field(field, variable, letters, width, size, hint, keeps, finish, validate)
  unicode_edit.max_length = letters + 1
  unicode_edit.onValidateText = validate or ""
  unicode_edit.onFinish = finish
  field:setText(keeps, fitted_size(string.rep("x", letters + 1), width, size), "menu")
  local kept = demo_global("demo.kept_text")
  local format = string.gsub(menu_text(hint), "%%d", tostring(letters), 1)
  demo_menu_message(kept ~= nil and demo_menu_text_with(format, kept) or string.format(format, keeps))
  return unicode_edit:edit(field, variable, true)
end

-- The message line's text goes.
local function message_clear()
  if stillframe:test("mm_message") then
    stillframe:delete("mm_message")
  end
end

-- The name of a save: typed into the row's field (Return saves, Esc goes
-- back); Return alone keeps the slot's name, or a dated one (to the
-- second) for a new save.
function demo_menu_save_edit(name)
  local slot = demo.menu_slots[name]
  local title = demo_global("demo.save_title")
  local field = stillframe:test(name .. "_text") and stillframe:get(name .. "_text") or nil
  if title == nil or field == nil then
    return
  end
  demo.save_row = name
  demo.save_slot = slot ~= nil and slot.name or nil
  demo.save_default = slot ~= nil and slot.title or menu_text("demo.save_default") .. " " .. os.date("%d %b %H:%M:%S")
  demo_set_text(title, demo.save_default)
  -- A slot's own name, every letter of it, is what Return alone keeps.
  if slot ~= nil then
    game:dir_id(slot.index, title)
  end
  demo_keep_text(title)
  demo.save_typed = false
  local editing = edit_field(field, title, SAVE_NAME_LENGTH, SAVE_NAME_WIDTH, 20, "menu.save_name_hint",
                             demo.save_default, "demo_menu_save_name_done", "demo_menu_save_name_valid")
  msg("demo: save name field ", editing and "edits" or "refused")
end

-- Return: the name typed saves (the finish, which Esc runs too, tells).
function demo_menu_save_name_valid(text)
  demo.save_typed = true
  return true
end

function demo_menu_save_name_done()
  unicode_edit.onValidateText = ""
  if not demo.save_typed then
    msg("demo: save cancelled")
    -- The page as it stood, the row's text back (unless another page or
    -- none took its place meanwhile).
    if demo.menu_page == "menu_save" then
      demo_menu_page("menu_save")
    end
    return
  end
  demo.save_typed = false
  local title = demo_global("demo.save_title")
  -- A name of spaces alone, or none, is the one Return alone keeps.
  if string.find(title.value, "%S") == nil then
    demo_kept_text(title)
  end
  -- A slot named after the moment of its save is saved anew under this
  -- moment's name (the Load page reads its seconds there), the old file
  -- deleted once the new one is written; other slots are written over.
  local slot = demo.save_slot
  local replaced = nil
  if slot == nil or string.match(slot, "^save_%d") then
    replaced = slot
    slot = demo_menu_new_slot()
  end
  local saved = demo_save(slot, title)
  if saved and replaced ~= nil then
    game:delete(replaced)
  end
  demo_menu_page("menu_save", saved and demo_menu_text_with(menu_text("menu.saved"), title)
                 or menu_text("menu.save_failed"))
end

-- A slot name of its own for a new save: the date and time, and a number
-- when that is taken.
function demo_menu_new_slot()
  local taken = {}
  for _, slot in ipairs(demo.menu_list or {}) do
    taken[slot.name] = true
  end
  local base = "save_" .. os.date("%Y%m%d_%H%M%S")
  local slot = base
  local n = 1
  while taken[slot] do
    n = n + 1
    slot = base .. "_" .. n
  end
  return slot
end

-- Saves the running game into the slot with the display name of the
-- variable. Its picture is the scene without the menu and the pointer.
function demo_save(slot, title)
  if not demo.scene_loaded or game == nil then
    return false
  end
  local hidden = {}
  for _, name in ipairs({"demo_pointer", "demo_flash"}) do
    if stillframe:test(name) and stillframe:get(name).visible then
      table.insert(hidden, name)
    end
  end
  for _, name in ipairs(demo.menu_items or {}) do
    table.insert(hidden, name)
    table.insert(hidden, name .. "_text")
    table.insert(hidden, name .. "_date")
  end
  for _, name in ipairs(demo.menu_page ~= nil and MENU_PAGES[MENU_TABLES[demo.menu_page] or demo.menu_page] or {}) do
    table.insert(hidden, name)
    table.insert(hidden, name .. "_text")
  end
  local shown = {}
  for _, name in ipairs(hidden) do
    if stillframe:test(name) and stillframe:get(name).visible then
      stillframe:get(name).visible = false
      table.insert(shown, name)
    end
  end
  game:buildScreenShot()
  for _, name in ipairs(shown) do
    stillframe:get(name).visible = true
  end
  local saved
  if title ~= nil then
    saved = game:save(slot, title)
  else
    saved = game:save(slot)
  end
  msg("demo: save [", slot, "] ", saved and "written" or "failed")
  return saved
end

-- F5 and F9 as the setup binds them: the quick save of the running game,
-- and its load. Their work is posted, where a game may load. Over the menu
-- F5 saves the game behind it; before the first scene there is none, and
-- the page says so.
function demo_on_quick_save()
  if demo.tour then
    return
  end
  if not demo.scene_loaded then
    demo_quick_tell(menu_text("menu.no_game_to_save"))
    return
  end
  sendEvent("demo_quick_save")
end

function demo_on_quick_load()
  if demo.tour or unicode_edit.enabled then
    return
  end
  sendEvent("demo_quick_load")
end

-- What F5 or F9 answer: on the open menu's message line (a page listing
-- the slots is listed again, the quick save's row among them), else in a
-- line at the screen's top.
function demo_quick_tell(text)
  if demo.menu_open and demo.menu_page ~= nil then
    if demo.menu_page == "menu_load" or demo.menu_page == "menu_save" then
      demo_menu_page(demo.menu_page, text)
    else
      demo_menu_message(text)
    end
  else
    demo_flash(text)
  end
end

function demo_quick_save()
  local title = demo_global("demo.save_title")
  if title ~= nil then
    demo_set_text(title, menu_text("menu.quick_save"))
  end
  demo_quick_tell(menu_text(demo_save(QUICK_SLOT, title) and "menu.quick_saved" or "menu.save_failed"))
end

function demo_quick_load()
  for _, slot in ipairs(demo_menu_slots()) do
    if slot.name == QUICK_SLOT then
      demo_menu_load(QUICK_SLOT, slot.title)
      return
    end
  end
  -- A quick save the list left out, its file there but not readable, is
  -- asked for all the same: the load refuses it before anything goes, and
  -- the player learns that it could not be read. Only where the list left
  -- some file out: else there is none.
  if (demo.menu_unread or 0) > 0 then
    demo_menu_load(QUICK_SLOT, QUICK_SLOT, "menu.quick_save_unread")
    return
  end
  demo_quick_tell(menu_text("menu.no_quick_save"))
end

-- The player's name was typed (Return) or the edit cancelled (Esc). A
-- name of spaces alone, or none, keeps the one from before.
function demo_menu_name_done()
  local name = demo_global("demo.player_name")
  if name ~= nil and string.find(name.value, "%S") == nil then
    demo_kept_text(name)
  end
  msg("demo: player name [", name ~= nil and name or "", "]")
  if demo.menu_page == "menu_options" then
    message_clear()
    demo_menu_show_options()
  end
end

-- The handlers the tables name.
function menu_on_over(image)
  image:set("menu_button_hover")
end

function menu_on_out(image)
  image:set("menu_button")
end

-- The left button's press on a button: its release over the same button
-- is a click. A press beside the buttons, or the release of the press
-- anywhere beside its button, leaves no button pressed.
function menu_on_press(image)
  demo.menu_pressed = image:getName()
end

function menu_on_press_beside()
  demo.menu_pressed = nil
end

function menu_on_release_beside()
  if demo.menu_pressed ~= nil then
    msg("demo: menu [", demo.menu_pressed, "] let go beside it")
    demo.menu_pressed = nil
  end
end

function menu_on_click(image)
  local name = image:getName()
  local pressed = demo.menu_pressed
  demo.menu_pressed = nil
  if pressed ~= name then
    msg("demo: menu [", name, "] released, its press made ", pressed ~= nil and "on [" .. pressed .. "]" or "elsewhere")
    return
  end
  demo_click()
  msg("demo: menu [", name, "] clicked")
  -- An item cannot delete itself inside its own handler: the button's work
  -- (which may change the page) is posted.
  sendEvent("demo_menu_run", name)
end

-- What a clicked button does.
function demo_menu_run(name)
  -- A click elsewhere ends an edit under way as Esc does.
  if unicode_edit.enabled and name ~= demo.save_row then
    unicode_edit:cancel()
  end
  if name == "mm_new" then
    if demo.scene_loaded then
      demo_menu_page("menu_confirm")
    else
      demo_menu_new_game()
    end
  elseif name == "mm_new_yes" then
    demo_menu_new_game()
  elseif name == "mm_save" then
    demo.menu_first = 1
    demo_menu_page("menu_save")
  elseif name == "mm_load" then
    demo.menu_first = 1
    demo_menu_page("menu_load")
  elseif name == "mm_options" then
    demo_menu_page("menu_options")
  elseif name == "mm_quit" then
    if demo.scene_loaded then
      demo_menu_page("menu_quit")
    else
      demo_menu_quit()
    end
  elseif name == "mm_quit_yes" then
    demo_menu_quit()
  elseif name == "mm_back" then
    -- Leaving Options keeps its settings in setup.ini.
    if demo.menu_page == "menu_options" then
      msg("demo: options ", demo_menu_keep_settings() and "kept" or "not kept")
    end
    demo_menu_page("menu")
  elseif name == "mm_prev" or name == "mm_next" then
    local rows = demo.menu_page == "menu_save" and SLOT_ROWS - 1 or SLOT_ROWS
    demo.menu_first = math.max(1, (demo.menu_first or 1) + (name == "mm_next" and rows or -rows))
    demo_menu_page(demo.menu_page)
  elseif name == "mm_music" then
    setup:init()
    demo_menu_set_volumes(next_volume(setup:volume(5)), setup:volume(1))
  elseif name == "mm_effects" then
    setup:init()
    demo_menu_set_volumes(setup:volume(5), next_volume(setup:volume(1)))
  elseif name == "mm_name" then
    local field = stillframe:get("mm_name_text")
    local variable = demo_global("demo.player_name")
    if field ~= nil and variable ~= nil then
      demo_keep_text(variable)
      local editing = edit_field(field, variable, NAME_LENGTH, NAME_WIDTH, 24, "menu.name_hint", variable.value,
                                 "demo_menu_name_done")
      msg("demo: name field ", editing and "edits" or "refused")
    end
  elseif name == "mm_save_new" or (demo.menu_page == "menu_save" and demo.menu_slots[name] ~= nil) then
    if not unicode_edit.enabled then
      demo_menu_save_edit(name)
    end
  elseif demo.menu_slots ~= nil and demo.menu_slots[name] ~= nil then
    demo_menu_load(demo.menu_slots[name].name, demo.menu_slots[name].title)
  end
end

-- New game: a fresh first scene (the button's work runs in a posted event,
-- where a scene may load). A first scene that does not load, or whose hero
-- can't be played, leaves the player at the start menu, which says why (a
-- game that ran has ended).
function demo_menu_new_game()
  msg("demo: new game")
  demo_menu_close()
  demo_new_game()
  if not demo.scene_loaded and not demo.tour then
    demo_start_menu_says(menu_text(demo.new_failed or "menu.new_failed"))
  end
end

-- No game runs (the engine let go of every still frame): the start menu,
-- built afresh, says why.
function demo_start_menu_says(text)
  demo_menu_forget()
  world.camera = MENU_CAMERA_ALONE
  demo_menu_open()
  demo_menu_message(text)
end

-- Quit: the menu's items go and the game ends.
function demo_menu_quit()
  msg("demo: menu quits")
  if demo.scene_loaded then
    demo_hero_report("at the close")
  end
  local page = {}
  for _, name in ipairs(demo.menu_page ~= nil and MENU_PAGES[MENU_TABLES[demo.menu_page] or demo.menu_page] or {}) do
    table.insert(page, name)
  end
  for _, name in ipairs(demo.menu_items or {}) do
    table.insert(page, name)
  end
  for _, name in ipairs(page) do
    for _, item in ipairs({name, name .. "_text", name .. "_date"}) do
      if stillframe:test(item) then
        stillframe:get(item).visible = false
      end
    end
  end
  demo_quit()
end

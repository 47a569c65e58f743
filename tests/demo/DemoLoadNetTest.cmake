# A quick load of a save whose data a data update took away, played as a
# player does (not the tour) by a script added to the scripts package:
#   the first run loads the pier and quick saves there, then quits;
#   the driver then writes the scenes package again without the pier's
#   waypoints;
#   the second run starts a New game in the harbour (the menu's button),
#   presses F9 (the key's handler): the pier save is refused before the
#   harbour is let go (its waypoints can't be read), and a second of the
#   game later the player sees what he saw before: the game's still
#   frames and the pointer, with the flash that the load failed; in the next seconds
#   the sailors' hum plays. (A load that fails after the harbour was let
#   go, which data can no longer lead the save's check into, gives the
#   harbour back through demo_load_failed in the demo's menu script.)
#   DEMO, RUN  see DemoRun.cmake
#   STAGE      the demo's stage (the manifests and the written files)
#   PACKTOOL   the package writer
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
demo_prepare_stage_copy()
demo_add_script(net [=[
local demo_game_start = game_start

function game_start()
  demo.tour = false
  demo_game_start()
  sendEvent(quick_save_listed() and "net_new_game" or "net_pier_save")
end

function net_pier_save()
  local pier = demo_global("demo.pier_scene")
  local loaded = pier ~= nil and game:load(pier.value)
  msg("net: pier ", loaded and "loaded" or "not loaded", ", saved ", loaded and game:save("quicksave") and "yes" or "no")
  world:quitGame()
end

function net_new_game()
  demo_tour_press("mm_new")
end

-- F9 once the New game's harbour stands.
local demo_new_game_first = demo_new_game
function demo_new_game()
  demo_new_game_first()
  sendEvent("net_quick_load")
end

function net_quick_load()
  msg("net: F9 in [", game.scene, "], frames ", tostring(stillframe:test("demo_game_frames")))
  demo_on_quick_load()
  sendEvent("net_after_load")
end

function net_after_load()
  if game.scene ~= "harbour" then
    msg("net: the save came up")
    world:quitGame()
    return
  end
  demo_character_after(1.0, "net_look")
end

function net_look()
  demo_character_step_over("net_look")
  local pointer = stillframe:test("demo_pointer") and stillframe:get("demo_pointer") or nil
  local flash = stillframe:test("demo_flash") and stillframe:get("demo_flash") or nil
  msg("net: after the load in [", game.scene, "], frames ", tostring(stillframe:test("demo_game_frames")),
      ", pointer ", pointer ~= nil and pointer.visible and "shown" or "none",
      ", flash ", flash ~= nil and flash.visible and "shown" or "none")
  demo_character_after(4.0, "net_quit")
end

function net_quit()
  demo_character_step_over("net_quit")
  world:quitGame()
end
]=])

# The first run: the pier's quick save.
demo_run_headless()
expect("msg(): net: pier loaded, saved yes")
demo_check_run()
if(failures)
  demo_finish()
endif()

# The second run, the pier's waypoints gone.
file(COPY "${STAGE}/scenes" DESTINATION "${copy}")
demo_manifest_without(scenes "^file pier [.][.]/[.][.]/scenes/pier[.]wp$" 1)
demo_repack(scenes)
file(RENAME "${log_file}" "${RUN}/first.log")
set(expected_count 0)
demo_run_headless()
expect("msg(): demo: scene [harbour] is current")
expect("msg(): net: F9 in [harbour], frames true")
expect("Can't load scene [pier]: its waypoints can't be read")
expect("msg(): demo: menu loads [quicksave] failed")
expect("msg(): net: after the load in [harbour], frames true, pointer shown, flash shown")
demo_check_run()
# The running game's sounds play on: the sailors' hum of their idle steps,
# none refused for a buffer.
if(log MATCHES "LOAD GAME \\[quicksave\\]")
  string(APPEND failures "the harbour was let go for a save the check could refuse\n")
endif()
string(FIND "${log}" "its waypoints can't be read" kept_at)
if(NOT kept_at EQUAL -1)
  string(SUBSTRING "${log}" ${kept_at} -1 after_net)
  if(after_net MATCHES "allocate first")
    string(APPEND failures "a sound of the running game had no buffer\n")
  endif()
  if(NOT after_net MATCHES "event sound \\[sailor_hum\\]")
    string(APPEND failures "the sailors' hum did not play after the refused load\n")
  endif()
endif()
if(failures)
  demo_finish()
endif()

# The third run, the pier's waypoints back and the harbour's scene data
# gone (its light sets still there): New game is refused, as the pier
# save's harbour is, and the player is back at the start menu, which says
# so; F9 brings the pier save up, the pier whole.
file(COPY "${STAGE}/scenes" DESTINATION "${copy}")
demo_manifest_without(scenes "^file harbour [.][.]/[.][.]/scenes/harbour[.]ms4$" 1)
demo_repack(scenes)
file(RENAME "${log_file}" "${RUN}/second.log")
set(expected_count 0)
demo_run_headless()
expect("Can't load scene source data [harbour]")
expect("msg(): demo: scene [harbour] did not load")
expect("msg(): demo: menu says [The new game could not start: its first scene did not load]")
expect("msg(): net: F9 in [mainmenu], frames false")
expect("msg(): demo: menu loads [quicksave] done")
expect("msg(): demo: scene [pier] is current after the load")
demo_check_run()
if(log MATCHES "Create debug scene")
  string(APPEND failures "the harbour without its data was made a debug scene\n")
endif()
demo_finish()

# Clicks on the splash act on nothing: the game started in a real SDL window
# on a private X display (Xvfb) over a new shader cache, so the start menu's
# programs are made while the splash still shows (seconds on a slow
# machine). The pointer stands where the menu's Options button will be,
# and the left button is pressed there through XTEST from the window's
# coming until the log says the menu is built, and once more just after.
# Twenty frames of the menu later no button has been clicked; a click at
# the same point once the menu shows opens the Options page (the point is
# the button's). A stop signal ends the run.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp): the waits
#          for the game's frames count them
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_require(PRESENT_PROBE)
demo_x_prepare_windowed()
set(cache "${RUN}/shader-cache")
file(REMOVE_RECURSE "${cache}")
file(MAKE_DIRECTORY "${cache}")
list(APPEND demo_environment MESA_SHADER_CACHE_DIR=${cache})

string(CONCAT driver [=[
run=$1 game_path=$2 probe=$3 title=$4
]=] "${demo_x_windowed}" "${demo_x_start}" [=[
: > "$run/presents"
watched "$game_path" &
game=$!
]=] "${demo_x_helpers}" [=[
if find_window; then
  read -r nx ny <<< "$(menu_at 512 442)"
  "$probe" move "$id" "$nx" "$ny" || echo "the pointer was not moved" >> "$run/failures"
  presses=0
  while kill -0 "$game" 2>/dev/null && ! log_has "demo: menu built"; do
    "$probe" press "$id" 1 && presses=$((presses + 1))
    sleep 0.2
  done
  "$probe" press "$id" 1 && presses=$((presses + 1))
  echo "presses $presses" > "$run/splash.txt"
  after_frames 20
  log_has "demo: menu [" && echo "a click on the splash clicked a button of the menu" >> "$run/failures"
  menu_click 512 442
  wait_for_line "demo: menu [mm_options] clicked"
fi
kill -TERM "$game" 2>/dev/null
end_run "the stop signal did not end the game"
]=])
demo_x_run_driver()

expect("msg(): demo: menu built")
expect("msg(): demo: menu [mm_options] clicked")
demo_x_check_run()
run_lines(splash splash.txt)
if(NOT splash MATCHES "^presses [1-9]")
  string(APPEND failures "no click was made on the splash: [${splash}]\n")
endif()
demo_finish()

# The keyboard of a windowed game started right after another program's
# window closed, on a private X display (Xvfb) without a window manager:
# the closed window held the keyboard focus and left it on no window, where
# no window manager gives it to another. The display still announces a
# window manager (a check window named on the root) though none manages
# its windows, so SDL leaves the focus to that manager and gives none
# itself. The game's window takes it: the focus names the window, and a
# key sent without giving any window the focus reaches the game's handlers
# (Page Up scrolls the menu). The close box then ends the game.
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()

# Before the game starts: a window manager announced, a window closed.
set(before_game [=[
"$probe" announce > "$run/announce.txt" &
announcer=$!
# The announcer says so once its window is there (while it runs, a minute
# of checks at most).
for i in $(seq 1 600); do
  [ -s "$run/announce.txt" ] && break
  kill -0 "$announcer" 2>/dev/null || break
  sleep 0.1
done
[ -s "$run/announce.txt" ] || echo "no window manager was announced" >> "$run/failures"
"$probe" closed || echo "no window was closed before the game" >> "$run/failures"
"$probe" focus > "$run/focus_before.txt"
]=])
demo_x_game_driver([=[
if find_window; then
  "$probe" focus > "$run/focus.txt" || echo "the focus was not read" >> "$run/failures"
  "$probe" send Prior || echo "Page Up was not pressed" >> "$run/failures"
  wait_for_line "demo: scroll up"
  "$probe" close "$id" || echo "the close request was not sent" >> "$run/failures"
fi
end_run "the close box did not end the game" "$announcer"
]=] BEFORE_GAME "${before_game}")
demo_x_run_driver()

expect("Enter game loop mode")
expect("msg(): demo: menu built")
expect("msg(): demo: scroll up")
expect("msg(): demo: window closed")
expect("Exit from game.")
demo_x_check_run()

# The closed window left the focus on no window; the game's window took it.
run_lines(before focus_before.txt)
if(NOT before STREQUAL "focus 0")
  string(APPEND failures "the closed window did not leave the focus on no window: [${before}]\n")
endif()
demo_x_check_focus()
demo_finish()

# Fragments of the bash drivers of the demo's window tests (included by
# DemoWindowTest.cmake and the other Demo*Test.cmake scripts that drive the
# game in a window), and the checks those tests share.
#
# demo_x_start: starts a private Xvfb display ($screen, e.g. 1280x960, its
# work area $work_height rows high) and points DISPLAY at it; writes
# $run/skip and exits where Xvfb cannot start. $probe is the xwindowprobe.
# It also defines await_end MESSAGE: waits for the game ($game, its pid)
# to end while its log grows (a minute of checks without a new line, or
# ten minutes in all, is the end of the wait); where it goes on, MESSAGE is
# a failure and the game is stopped by signals. Answers the game's exit code. find_window and
# end_run (below) open and close a driver's run.
set(demo_x_start [=[
if ! command -v Xvfb >/dev/null; then
  echo "no Xvfb on the PATH" > "$run/skip"; exit 0
fi
# Xvfb picks a free display number and writes it to fd 3 once it serves.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$run/display" 2>"$run/xvfb.log" &
xvfb=$!
for i in $(seq 1 200); do
  [ -s "$run/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$run/display" ]; then
  { echo "Xvfb did not report a display:"; cat "$run/xvfb.log"; } > "$run/skip"
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; exit 0
fi
export DISPLAY=":$(head -n 1 "$run/display")"
"$probe" workarea 0 0 "${screen%x*}" "$work_height" || echo "the work area was not set" >> "$run/failures"
unset SDL_VIDEODRIVER
await_end() {
  local was=none still=0 now i
  for i in $(seq 1 6000); do
    kill -0 "$game" 2>/dev/null || break
    now=$(stat -c %s "$XDG_DATA_HOME"/Games/*/log/game.log 2>/dev/null | tr '\n' ' ')
    if [ "$now" = "$was" ]; then
      still=$((still + 1))
      [ "$still" -ge 600 ] && break
    else
      was=$now still=0
    fi
    sleep 0.1
  done
  if kill -0 "$game" 2>/dev/null; then
    echo "$1" >> "$run/failures"
    kill -TERM "$game"; sleep 5; kill -TERM "$game" 2>/dev/null
  fi
  wait "$game"
}
# watched PROGRAM: runs the game (in the background: "watched ... &", $!
# its pid) with the present probe preloaded where the test gives one
# ($PRESENT_PROBE_LIBRARY), each frame it presents a line of $run/presents:
# the helpers below wait on those frames.
watched() {
  if [ -n "${PRESENT_PROBE_LIBRARY:-}" ]; then
    PRESENT_PROBE_FD=3 LD_PRELOAD="$PRESENT_PROBE_LIBRARY" \
      ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" exec "$@" 3>>"$run/presents"
  fi
  exec "$@"
}
# find_window: finds the game's window ($title), its id and place in $id $x
# $y $w $h; where none comes within 30 s the failure is written and it
# answers 1.
find_window() {
  "$probe" find "$title" 30 > "$run/window.txt" ||
    { echo "no window titled [$title] appeared" >> "$run/failures"; return 1; }
  read -r _ id x y w h < "$run/window.txt"
}
# end_run MESSAGE [PID ...]: waits for the game to end as await_end does,
# stops the processes given and Xvfb, and exits with the game's exit code.
end_run() {
  await_end "$1"
  local code=$?
  shift
  local pid
  for pid in "$@" "$xvfb"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  exit $code
}
]=])

# demo_x_helpers: the player's hands and eyes, once the window is found
# ($id $x $y $w $h from the probe's "find", the back buffer's size in $bw
# and $bh): frames, await, after_frames, picture_in_window, menu_at,
# pointer_tip, pointer_settled, menu_point, menu_click, menu_quit, pointer_at,
# log_count, last_line, wait_for_line, seen_before, wait_for_more, key,
# turn_view, hold and let_go; the hero's reports in his eyes (report,
# told, reports_more, run_for) and his footsteps (footstep, steps). Every
# variable of a helper that the driver does not read after it is local:
# a test's own names are never written.
set(demo_x_helpers [=[
# The game's frames presented so far, where the present probe counts them
# (empty where it does not).
frames() { [ -s "$run/presents" ] && wc -l < "$run/presents"; }
# The game's log so far, in bytes.
log_size() { stat -c %s "$XDG_DATA_HOME"/Games/*/log/game.log 2>/dev/null; }
# await COMMAND ...: runs the check ten times a second until it answers 0.
# The wait follows the game, however slowly it runs: it ends (1) when the
# game has ended, or has neither presented a frame nor logged a line for a
# minute, or after ten minutes.
await() {
  local was="" still=0 i
  for i in $(seq 1 6000); do
    "$@" && return 0
    kill -0 "$game" 2>/dev/null || return 1
    local now
    now="$(frames) $(log_size)"
    if [ "$now" = "$was" ]; then
      still=$((still + 1))
      [ "$still" -ge 600 ] && return 1
    else
      was=$now; still=0
    fi
    sleep 0.1
  done
  return 1
}
# after_frames N: waits until the game has presented N frames more (the
# last of them begun after this call: its input read what came before);
# where no frames are counted, a second.
frames_reach() { [ "$(frames)" -ge "$1" ]; }
after_frames() {
  local now
  now=$(frames)
  if [ -z "$now" ]; then sleep 1; return 0; fi
  await frames_reach $((now + $1))
}
# A point of the 1024 x 768 still-frame screen in the window: the back
# buffer (bw x bh) shown with its aspect kept in the window (sx, sy, sw x
# sh), the camera's 5:4 viewport inside it (vx, vy, vw x vh), which the
# still-frame screen covers. Bars fill the rest.
picture_in_window() {
  if [ $((w * bh)) -gt $((h * bw)) ]; then sw=$(((h * bw + bh / 2) / bh)); sh=$h
  elif [ $((w * bh)) -lt $((h * bw)) ]; then sw=$w; sh=$(((w * bh + bw / 2) / bw))
  else sw=$w; sh=$h; fi
  sx=$(((w - sw) / 2)); sy=$(((h - sh) / 2))
  if [ $((bw * 4)) -gt $((bh * 5)) ]; then vw=$(((bh * 5 + 2) / 4)); vh=$bh
  else vw=$bw; vh=$(((bw * 4 + 2) / 5)); fi
  vx=$(((bw - vw) / 2)); vy=$(((bh - vh) / 2))
}
menu_at() {
  picture_in_window
  echo $((sx + (vx * 1024 + $1 * vw) * sw / (bw * 1024))) $((sy + (vy * 768 + $2 * vh) * sh / (bh * 768)))
}
# The game draws its own pointer, a pink arrow whose tip is the point its
# clicks hit; the system's pointer is hidden over the window. A player leads
# it by the mouse's motion, looking at it: the tip is looked for in the
# window, the mouse moves by what is left to go, and the driver waits until
# the game has drawn the tip within two pixels of the point of the 1024 x
# 768 still-frame screen. Where the game uses its cursor the arrow follows
# the system's pointer, pixel for pixel. Every wait is for the game's
# frames, however slowly they come.
pointer_tip() {
  "$probe" tip "$x" "$y" "$w" "$h" > "$run/aim.txt" || return 1
  read -r _ tx ty _ < "$run/aim.txt"
}
# The tip stands still: the same place before and after two frames.
pointer_settled() {
  local i was
  pointer_tip || return 1
  for i in $(seq 1 20); do
    was="$tx $ty"
    after_frames 2
    pointer_tip || return 1
    [ "$tx $ty" = "$was" ] && return 0
  done
}
# The tip within two pixels of the screen's point $aim_x, $aim_y.
pointer_there() {
  pointer_tip || return 1
  [ "$tx" != none ] || return 1
  dx=$((aim_x - tx)); dy=$((aim_y - ty))
  [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ]
}
# There, or twenty frames on (three seconds where none are counted).
pointer_there_or_late() {
  pointer_there && return 0
  local now
  now=$(frames)
  if [ -z "$now" ]; then [ $((SECONDS - aim_start)) -ge 3 ]; return; fi
  [ $((now - aim_start)) -ge 20 ]
}
menu_point() {
  local gx gy mx my mx_by my_by i dx dy
  read -r gx gy <<< "$(menu_at "$1" "$2")"
  aim_x=$((x + gx)); aim_y=$((y + gy))
  # A pointer that has just come back shows on a later frame; one out of
  # sight (in a corner of the screen, or over the bars beside the picture
  # where a view turned by the mouse left it) comes back as the mouse
  # moves it toward the picture's middle, as a player looking for it would.
  read -r mx my <<< "$(menu_at 512 384)"
  for i in $(seq 1 30); do
    pointer_settled || { echo "no screenshot to aim at $1,$2" >> "$run/failures"; return 1; }
    [ "$tx" != none ] && break
    pointer_at
    mx_by=$((x + mx - px)); my_by=$((y + my - py))
    [ "$mx_by" -gt 60 ] && mx_by=60; [ "$mx_by" -lt -60 ] && mx_by=-60
    [ "$my_by" -gt 60 ] && my_by=60; [ "$my_by" -lt -60 ] && my_by=-60
    "$probe" nudge "$id" "$mx_by" "$my_by"
  done
  local aim_try
  for aim_try in $(seq 1 8); do
    if [ "$tx" = none ]; then
      echo "no pointer on the screen to aim at $1,$2" >> "$run/failures"; return 1
    fi
    dx=$((aim_x - tx)); dy=$((aim_y - ty))
    [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] && return 0
    "$probe" nudge "$id" "$dx" "$dy" || break
    aim_start=$(frames)
    [ -n "$aim_start" ] || aim_start=$SECONDS
    await pointer_there_or_late
    pointer_there && return 0
    # Not there in time: aim again from where it stands.
    pointer_settled || break
  done
  echo "the pointer did not reach $1,$2 (its tip at $tx,$ty of the screen)" >> "$run/failures"
  return 1
}
# A click where menu_point aims; the game's frames have read it before the
# driver goes on.
menu_click() {
  menu_point "$1" "$2"
  "$probe" press "$id" 1 || echo "the point $1,$2 was not clicked" >> "$run/failures"
  after_frames 3
}
# The menu's Quit over a running game: it asks first (its page built), then
# the answer that quits.
menu_quit() {
  local seen
  seen_before "demo: menu page [menu_quit] built"
  menu_click 512 528
  wait_for_more "demo: menu page [menu_quit] built"
  menu_click 512 428
}
# Where the system's pointer stands on the screen, in px and py.
pointer_at() {
  read -r _ px py <<< "$("$probe" where)"
}
# How many lines of the log hold the text, and the last of them.
log_count() { grep -csF "$1" "$XDG_DATA_HOME"/Games/*/log/game.log; }
last_line() { grep -F "$1" "$XDG_DATA_HOME"/Games/*/log/game.log | tail -n 1; }
# Waits for a line of the log (see await).
log_has() { grep -qsF "$1" "$XDG_DATA_HOME"/Games/*/log/game.log; }
wait_for_line() {
  await log_has "$1" || echo "the log never showed [$1]" >> "$run/failures"
}
# Waits for the line to show in the log a further time: the count of the
# line's showings so far is taken first (seen_before).
seen_before() { seen=$(log_count "$1"); }
log_has_more() { [ "$(log_count "$1")" -gt "$seen" ]; }
wait_for_more() {
  await log_has_more "$1" || echo "the log never showed [$1] again" >> "$run/failures"
}
# Presses a key on the window; the game's frames have read it before the
# driver goes on.
key() { "$probe" key "$id" "$1" || echo "the key $1 was not pressed" >> "$run/failures"; after_frames 3; }
# turn_view BY: the mouse's sideways motion BY turns the view (in his eyes
# 628 of it is a quarter turn, a negative motion turns the other way); the
# game's frames have read it before the driver goes on.
turn_view() {
  "$probe" nudge "$id" "$1" 0 || echo "the mouse did not turn the view" >> "$run/failures"
  after_frames 3
}
# hold KEY ...: presses the keys down on the window and leaves them down;
# let_go KEY ...: lets them go.
hold() {
  local k
  for k in "$@"; do "$probe" down "$id" "$k" || echo "the key $k was not held" >> "$run/failures"; done
}
let_go() {
  local k
  for k in "$@"; do "$probe" up "$id" "$k"; done
}
# In his eyes the game tells where the hero stands every five seconds of
# the scene's time ("demo: character at X Y Z in his eyes": a new place
# as a message, the same place again as the scripts' trace, which the
# tests' copies write, see demo_prepare), and each of
# his footsteps, one a stride the keys ask for (the tests' copies log
# animation events).
report="in his eyes"
footstep="Object [hero] animation [none] event footstep"
told() { log_count "$report"; }
steps() { log_count "$footstep"; }
reports_reach() { [ "$(told)" -ge "$1" ]; }
# Waits (see await) for COUNT more of the hero's reports than seen_before
# took.
reports_more() {
  await reports_reach $((seen + $1)) && return 0
  echo "the hero was not told $1 more times" >> "$run/failures"
  return 1
}
# run_for COUNT: Shift and W held until the hero has been told COUNT more
# times where he stands, then let go.
run_for() {
  seen_before "$report"
  hold Shift_L w
  reports_more "$1"
  let_go w Shift_L
}
]=])

# demo_x_game_driver(BODY [WATCHED] [BEFORE_GAME TEXT]): the driver of a
# windowed player's run (demo_x_prepare_windowed), into driver: its
# arguments (run, game_path, probe, title), the display (demo_x_windowed,
# demo_x_start), TEXT, the game started (with WATCHED its frames are
# counted, see watched) and its menu waited for, the helpers
# (demo_x_helpers), then BODY.
function(demo_x_game_driver body)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WATCHED" "BEFORE_GAME" "")
  if(arg_WATCHED)
    set(launch [=[
: > "$run/presents"
watched "$game_path" &
]=])
  else()
    set(launch [=[
"$game_path" &
]=])
  endif()
  string(CONCAT text [=[
run=$1 game_path=$2 probe=$3 title=$4
]=] "${demo_x_windowed}" "${demo_x_start}" "${arg_BEFORE_GAME}" "${launch}" [=[
game=$!
]=] "${demo_wait_for_menu}" "${demo_x_helpers}" "${body}")
  set(driver "${text}" PARENT_SCOPE)
endfunction()

# demo_x_games_driver(BODY): the driver of several windowed player's runs
# (demo_x_prepare_windowed) that share the player's folder, into driver:
# its arguments (run, game_path, probe, title, user), the display
# (demo_x_windowed, demo_x_start), start_game (one run of the game, its
# frames counted, its menu awaited and its window found), the helpers
# (demo_x_helpers), then BODY.
function(demo_x_games_driver body)
  string(CONCAT text [=[
run=$1 game_path=$2 probe=$3 title=$4 user=$5
]=] "${demo_x_windowed}" "${demo_x_start}" [=[
start_game() {
  : > "$run/presents"
  watched "$game_path" &
  game=$!
]=] "${demo_wait_for_menu}" [=[
  find_window
}
]=] "${demo_x_helpers}" "${body}")
  set(driver "${text}" PARENT_SCOPE)
endfunction()

# demo_x_expect_run(NAME LINE...): the log NAME.log in RUN holds the lines
# in that order; each one missing, or out of order, is a failure.
macro(demo_x_expect_run name)
  set(run_log "")
  if(EXISTS "${RUN}/${name}.log")
    file(READ "${RUN}/${name}.log" run_log)
  endif()
  set(rest "${run_log}")
  foreach(line ${ARGN})
    string(FIND "${rest}" "${line}" at)
    if(at EQUAL -1)
      string(APPEND failures "${name}: missing, or out of order: ${line}\n")
    else()
      string(SUBSTRING "${rest}" ${at} -1 rest)
    endif()
  endforeach()
endmacro()

# After the driver: where Xvfb could not start the test ends here, skipped
# (a macro, so that its return ends the including script).
macro(demo_x_skip_if_no_display)
  if(EXISTS "${RUN}/skip")
    file(READ "${RUN}/skip" why)
    message(STATUS "SKIPPED: Xvfb cannot start here: ${why}")
    file(REMOVE_RECURSE "${RUN}")
    return()
  endif()
endmacro()

# The windowed player's runs (DemoSaveLoadTest.cmake, DemoQuestTest.cmake, DemoLateLoadTest.cmake):
# a fresh demo whose player's setup.ini (in the player's folder, user) asks
# for a window of 1024 x 768, and demo_x_windowed, the driver's lines for
# its display (1280 x 960, a panel's rows below the work area) and back
# buffer.
macro(demo_x_prepare_windowed)
  demo_require(PROBE)
  set(title "Lighthouse")
  demo_prepare()
  set(user "${RUN}/appdata/Games/lighthouse")
  file(WRITE "${user}/setup.ini" "[video]\nwindowMode = yes\nres_width = 1024\nres_height = 768\n")
endmacro()
set(demo_x_windowed [=[
screen=1280x960 work_height=900
# The back buffer of setup.ini's resolution.
bw=1024 bh=768
]=])

# The driver's time: the test's own (TEST_TIMEOUT, ctest's limit for it)
# less twenty seconds, so that a driver still waiting on a slow game is
# stopped with its failures and the log reported before ctest ends the test
# (every wait of the driver follows the game's progress, see await).
if(DEFINED TEST_TIMEOUT AND TEST_TIMEOUT GREATER 60)
  math(EXPR demo_x_driver_timeout "${TEST_TIMEOUT} - 20")
else()
  set(demo_x_driver_timeout 220)
endif()

# Runs the driver (the bash text in driver) with RUN, the game, the probe,
# the title and the further arguments given: exit_code, out and err; a
# display that cannot start ends the test skipped.
macro(demo_x_run_driver)
  set(present_environment "")
  if(DEFINED PRESENT_PROBE)
    set(present_environment PRESENT_PROBE_LIBRARY=${PRESENT_PROBE})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${demo_environment} ${present_environment}
            bash -c "${driver}" driver ${RUN} ${RUN}/demo/bin/game ${PROBE} ${title} ${ARGN}
    WORKING_DIRECTORY "${RUN}/cwd"
    TIMEOUT ${demo_x_driver_timeout}
    RESULT_VARIABLE exit_code
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  demo_x_skip_if_no_display()
endmacro()

# The run's checks (demo_check_run) and the driver's failures with stderr.
macro(demo_x_check_run)
  demo_check_run()
  if(EXISTS "${RUN}/failures")
    file(READ "${RUN}/failures" driver_failures)
    string(APPEND failures "${driver_failures}stderr:\n${err}\n")
  endif()
endmacro()

# The lines of a report of the driver (RUN/<file>); empty when there is none.
macro(run_lines var file)
  set(${var} "")
  if(EXISTS "${RUN}/${file}")
    file(STRINGS "${RUN}/${file}" ${var})
  endif()
endmacro()

# The hero's reports in his eyes in the log ("demo: character at X Y Z in
# his eyes"), into told (told_count of them): at least LEAST of them, each
# on the walkable ground, the quay's stones (x -8..8, z -18..14) or the
# pier's floor (x 8..28, z -4..8), both with their tops at y = 0 (a few
# centimetres' give at their edges, his feet within a metre of it); and
# no fall had to be caught (the net under the world never had to hold
# him).
macro(demo_x_check_on_ground least)
  string(REGEX MATCHALL "demo: character at [-0-9.]+ [-0-9.]+ [-0-9.]+ in his eyes" told "${log}")
  list(LENGTH told told_count)
  if(told_count LESS ${least})
    string(APPEND failures "the hero was told only ${told_count} times in his eyes\n")
  endif()
  foreach(line IN LISTS told)
    string(REGEX MATCH "at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)" _ "${line}")
    set(hx ${CMAKE_MATCH_1})
    set(hy ${CMAKE_MATCH_2})
    set(hz ${CMAKE_MATCH_3})
    set(on_ground FALSE)
    if(hy GREATER -1 AND hy LESS 1)
      if(hx GREATER -8.3 AND hx LESS 8.3 AND hz GREATER -18.3 AND hz LESS 14.3)
        set(on_ground TRUE)
      elseif(hx GREATER 7.7 AND hx LESS 28.3 AND hz GREATER -4.3 AND hz LESS 8.3)
        set(on_ground TRUE)
      endif()
    endif()
    if(NOT on_ground)
      string(APPEND failures "the hero left the walkable ground: ${line}\n")
    endif()
  endforeach()
  if(log MATCHES "put back where he last stood")
    string(APPEND failures "a fall had to be caught\n")
  endif()
endmacro()

# A length in metres as the log writes it (e.g. -12.5) in whole
# centimetres, into OUT.
function(centimetres metres out)
  string(REGEX MATCH "^(-?)([0-9]*)[.]?([0-9]*)$" _ "${metres}")
  set(sign "${CMAKE_MATCH_1}")
  set(whole "${CMAKE_MATCH_2}")
  string(SUBSTRING "${CMAKE_MATCH_3}00" 0 2 cents)
  if(whole STREQUAL "")
    set(whole 0)
  endif()
  math(EXPR value "${sign}(${whole} * 100 + 1${cents} - 100)")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# The game's window (RUN/window.txt, the probe's "find") has the keyboard
# focus (RUN/focus.txt, the probe's "focus"); a failure where it has not.
macro(demo_x_check_focus)
  run_lines(window window.txt)
  run_lines(focus focus.txt)
  set(window_id none)
  if(window MATCHES "^window ([0-9]+) ")
    set(window_id ${CMAKE_MATCH_1})
  endif()
  if(NOT focus STREQUAL "focus ${window_id}")
    string(APPEND failures "the game's window did not take the keyboard focus: [${window}] [${focus}]\n")
  endif()
endmacro()

# The harbour played in a real SDL window on a private X display (Xvfb)
# while every core of the machine is kept busy (one busy loop a core, for
# the whole run) and each frame takes at least 0.6 s (the present probe's
# delay): longer than the game's hold limit (0.5 s), so a click's press and
# release are often read a frame apart, as on a loaded machine.
#   New game; clicks walk the hero to the house's door and the pier's end
#   at once after the harbour is current, and a slow click there (the
#   button held 0.8 s) walks him to the pier's end again; R, and in his
#   eyes (where a hold walks him forward) clicks whose press the game reads
#   in one frame and whose release it reads in the next, 0.6 s or more
#   later (xwindowprobe's "straddle"); R; the two clicks again a while
#   later (twenty frames on); Alt+F4, F4 held 0.4 s, asks what the menu's
#   Quit asks (once); Alt+F4 again ends the game (once: "demo: quit").
# Each click is answered in the log (the slow one and the ones read a
# frame apart too: they are clicks by the X server's times, not holds by
# the frames' reads), and once the harbour is current the game presents
# frames throughout: no gap between two of more than 5 s beyond what its
# thread waited for a processor (the busy machine's share, which the
# present probe reads from the kernel's count).
#   PROBE  the xwindowprobe helper (XWindowProbe.cpp)
#   PRESENT_PROBE  the present probe library (PresentProbe.cpp)
# (DEMO, RUN: see DemoRun.cmake.) Skipped with a message only where Xvfb
# cannot start.
include(${CMAKE_CURRENT_LIST_DIR}/DemoRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoWindowDriver.cmake)
demo_x_prepare_windowed()
demo_require(PRESENT_PROBE)

# The game's frames after a click within which an unanswered click is
# given up (a guard against a wait without end: a click is answered in the
# frame that reads its release or the next), and the longest gap between
# two presented frames, less the time the game waited for a processor.
set(answer_frames 40)
set(gap_seconds 5)

string(CONCAT driver [=[
run=$1 game=$2 probe=$3 title=$4 present_probe=$5 answer_frames=$6
]=] "${demo_x_windowed}" "${demo_x_start}" [=[
busy=()
for i in $(seq 1 "$(nproc)"); do
  ( while :; do :; done ) &
  busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null' EXIT
: > "$run/presents"
mkdir -p "$run/pumps"
PRESENT_PROBE_FD=3 PRESENT_PROBE_WAITS=1 PRESENT_PROBE_DELAY_MS=600 PRESENT_PROBE_PUMPS="$run/pumps" LD_PRELOAD="$present_probe" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" "$game" 3>>"$run/presents" &
game=$!
]=] "${demo_wait_for_menu}" [=[
]=] "${demo_x_helpers}" [=[
count() { grep -csF "$1" "$XDG_DATA_HOME"/Games/*/log/game.log; }
# Waits (see await) for the answer of a click made ("demo: action" once
# more than $before), answer_frames of the game's frames after $start at
# most; writes "click WHAT FRAMES" (none: never) to FILE.
answered() { [ "$(count "demo: action")" -gt "$before" ]; }
answered_or_late() { answered || [ "$(frames)" -ge $((start + answer_frames)) ]; }
answer() {
  local result=none
  await answered_or_late
  answered && result=$(($(frames) - start))
  echo "click $2 $result" >> "$run/$1"
}
# Aims at the point, presses the button (held SECONDS, else a short
# press; at the point aimed at last without X Y) and waits for the click's
# answer: a line of clicks.txt.
timed_click() {
  [ -n "$1" ] && menu_point "$1" "$2"
  before=$(count "demo: action")
  start=$(frames)
  "$probe" press "$id" 1 ${3:-} || echo "the point $1,$2 was not clicked" >> "$run/failures"
  answer clicks.txt "${1:-here},${2:-here}"
}
# A click straddling a read of the game's events: a line of straddled.txt.
straddled_click() {
  before=$(count "demo: action")
  start=$(frames)
  "$probe" straddle "$id" 1 "$run/pumps" || echo "a straddled click was not made" >> "$run/failures"
  answer straddled.txt straddled
}
if find_window; then
  menu_click 512 262
  wait_for_line "demo: scene [harbour] is current"
  wc -l < "$run/presents" > "$run/current.txt"
  # At once, a slow click where the last one was, then in the hero's
  # eyes the straddled clicks; again a while later.
  timed_click 656 288
  timed_click 72 330
  count "demo: [hero] walks to [pier_end]" > "$run/slow_walks.txt"
  timed_click "" "" 0.8
  count "demo: [hero] walks to [pier_end]" >> "$run/slow_walks.txt"
  seen_before "demo: view [first person]"
  key r
  wait_for_more "demo: view [first person]"
  for n in 1 2; do straddled_click; done
  seen_before "demo: view [harbour]"
  key r
  wait_for_more "demo: view [harbour]"
  after_frames 20
  timed_click 656 288
  timed_click 72 330
  wc -l < "$run/presents" > "$run/last.txt"
  # Alt+F4, F4 held 0.4 s: the game's frames read its release after its
  # press has asked; a second Alt+F4 while the question shows ends it.
  "$probe" hold "$id" Alt_L+F4 0.4 || echo "Alt+F4 was not pressed" >> "$run/failures"
  wait_for_line "demo: menu page [menu_quit] built"
  "$probe" key "$id" Alt_L+F4 || echo "Alt+F4 was not pressed again" >> "$run/failures"
fi
end_run "the game did not end"
]=])
demo_x_run_driver(${PRESENT_PROBE} ${answer_frames})

expect("msg(): demo: scene [harbour] is current")
expect("msg(): demo: [hero] walks to [house_door]")
expect("msg(): demo: [hero] walks to [pier_end]")
demo_x_check_run()

# Each click answered: the four short ones and the slow one in the
# harbour, the two straddled ones in the hero's eyes.
run_lines(clicks clicks.txt)
run_lines(straddled straddled.txt)
list(LENGTH clicks click_count)
list(LENGTH straddled straddled_count)
if(NOT click_count EQUAL 5 OR NOT straddled_count EQUAL 2)
  string(APPEND failures "not every click was made: [${clicks}] [${straddled}]\n")
endif()
foreach(click IN LISTS clicks straddled)
  if(NOT click MATCHES "^click [^ ]+ ([0-9]+)$")
    string(APPEND failures "a click was never answered: [${click}]\n")
  endif()
endforeach()
# Alt+F4 held 0.4 s asked once, the second ended the game once.
foreach(counted "demo: Alt[+]F4;2" "demo: the close asks first;1" "demo: quit;1")
  list(GET counted 0 line)
  list(GET counted 1 wanted)
  string(REGEX MATCHALL "${line}" found "${log}")
  list(LENGTH found found_count)
  if(NOT found_count EQUAL wanted)
    string(APPEND failures "[${line}] came ${found_count} times, not ${wanted}\n")
  endif()
endforeach()
# The slow click walked the hero to the pier's end once more.
run_lines(slow_walks slow_walks.txt)
if(NOT slow_walks MATCHES "^([0-9]+);([0-9]+)$" OR NOT CMAKE_MATCH_2 GREATER CMAKE_MATCH_1)
  string(APPEND failures "the slow click did not walk the hero: [${slow_walks}]\n")
endif()

# The presents from the harbour's first frame to the last click: none more
# than gap_seconds after the one before, less the time the game's thread
# waited meanwhile for a processor that other work held. A frame the game
# itself held up (its work, a wait of its own) counts whole; the machine's
# load, which the test adds to, does not.
run_lines(first current.txt)
run_lines(last last.txt)
run_lines(presents presents)
if(NOT first MATCHES "^[0-9]+$" OR NOT last MATCHES "^[0-9]+$")
  string(APPEND failures "the presents were not counted: [${first}] [${last}]\n")
else()
  set(previous "")
  set(longest 0)
  set(longest_wall 0)
  set(index 0)
  foreach(line IN LISTS presents)
    math(EXPR index "${index} + 1")
    if(index LESS first OR index GREATER last)
      continue()
    endif()
    if(NOT line MATCHES "^present ([0-9]+) [0-9]+ (-?[0-9]+)$")
      string(APPEND failures "a present without the thread's wait: [${line}]\n")
      break()
    endif()
    set(now ${CMAKE_MATCH_1})
    set(waited ${CMAKE_MATCH_2})
    if(waited LESS 0)
      set(waited 0)
    endif()
    if(NOT previous STREQUAL "")
      # Milliseconds (the probe writes nanoseconds).
      math(EXPR wall "(${now} - ${previous}) / 1000000")
      math(EXPR gap "(${now} - ${previous} - (${waited} - ${previous_waited})) / 1000000")
      if(gap GREATER longest)
        set(longest ${gap})
      endif()
      if(wall GREATER longest_wall)
        set(longest_wall ${wall})
      endif()
    endif()
    set(previous ${now})
    set(previous_waited ${waited})
  endforeach()
  message(STATUS "presents ${first}..${last}, longest gap ${longest} ms without the waits for a processor "
                 "(${longest_wall} ms with them); clicks: ${clicks}")
  if(longest GREATER ${gap_seconds}000)
    string(APPEND failures "no frame was presented for ${longest} ms (not counting the waits for a processor) once the harbour was current\n")
  endif()
endif()
demo_finish()

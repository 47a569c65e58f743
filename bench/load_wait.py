#!/usr/bin/env python3
"""The wait from New game to the harbour in the demo's headless tour.

bench/load_wait.py [build folder (build/release)] [launches (3)] [new|filled] [cpu list for taskset]

Each launch plays the built demo's tour (which presses New game as its first
step) with a data and a runtime folder of its own, over a shader disk cache
that is new at each launch ("new") or filled by a first, uncounted launch
("filled"), and is stopped once the harbour has shown. The present probe
(LD_PRELOAD, CLOCK_MONOTONIC) times every presented frame; the game's log
is read as it grows (every 5 ms) for the moment New game was pressed ("demo:
new game") and the load's end ("Success load scene [harbour]"). Each launch
prints:
  wait      seconds from New game to the harbour's first frame (the first
            present after the load's end);
  still     the longest stretch within that wait without a presented frame
            (the picture the player looks at unmoving), from New game to
            the first present after it, between two presents, or up to the
            harbour's frame;
  redraws   the frames presented during the load (the loading screen's
            redraws);
  load      the load average as the launch started;
then the medians. Needs the targets demo_data and engine_present_probe of the
build folder.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

NEW_GAME = "msg(): demo: new game"
LOADED = "Success load scene [harbour]"


def find_log(data):
    for root, _, files in os.walk(data):
        if "game.log" in files and root.endswith("log"):
            return os.path.join(root, "game.log")
    return None


def launch(game, probe, folder, cache, pin):
    shutil.rmtree(folder, ignore_errors=True)
    data = os.path.join(folder, "data")
    runtime = os.path.join(folder, "runtime")
    os.makedirs(data)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    presents_path = os.path.join(folder, "presents")
    load = open("/proc/loadavg").read().split()[0]
    with open(presents_path, "w") as presents:
        env.update(SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", XDG_DATA_HOME=data,
                   XDG_RUNTIME_DIR=runtime, XDG_CACHE_HOME=cache, LD_PRELOAD=probe,
                   PRESENT_PROBE_FD=str(presents.fileno()))
        process = subprocess.Popen(pin + [game], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   pass_fds=(presents.fileno(),))
        pressed = loaded = None
        log, seen = None, 0
        deadline = time.monotonic() + 900
        while process.poll() is None and time.monotonic() < deadline:
            log = log or find_log(data)
            if log:
                with open(log, errors="replace") as f:
                    f.seek(seen)
                    text = f.read()
                now = time.monotonic_ns()
                # Whole lines only: a line cut at the end is read again.
                cut = text.rfind("\n") + 1
                seen += len(text[:cut].encode(errors="replace"))
                for line in text[:cut].splitlines():
                    if pressed is None and NEW_GAME in line:
                        pressed = now
                    if pressed is not None and loaded is None and LOADED in line:
                        loaded = now
            if loaded is not None:
                harbour = [int(line.split()[1]) for line in open(presents_path) if line.startswith("present ")]
                if any(t > loaded for t in harbour):
                    break
            time.sleep(0.005)
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if pressed is None or loaded is None:
        sys.exit("a launch did not press New game or load the harbour")
    times = [int(line.split()[1]) for line in open(presents_path) if line.startswith("present ")]
    first = next(t for t in times if t > loaded)
    during = [t for t in times if pressed < t <= loaded]
    marks = [pressed] + during + [first]
    still = max(b - a for a, b in zip(marks, marks[1:]))
    return (first - pressed) / 1e9, still / 1e9, len(during), load


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build", "release"))
    launches = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    cache_kind = sys.argv[3] if len(sys.argv) > 3 else "new"
    pin = ["taskset", "-c", sys.argv[4]] if len(sys.argv) > 4 and sys.argv[4] else []
    if cache_kind not in ("new", "filled"):
        sys.exit("the cache: new or filled, not [%s]" % cache_kind)
    game = os.path.join(build, "demo", "bin", "game")
    probe = os.path.join(build, "demo_build", "libengine_present_probe.so")
    for path, target in ((game, "demo_data"), (probe, "engine_present_probe")):
        if not os.path.exists(path):
            sys.exit("missing %s: build the target %s" % (path, target))
    run = tempfile.mkdtemp()
    try:
        cache = os.path.join(run, "cache")
        os.makedirs(cache)
        if cache_kind == "filled":
            launch(game, probe, os.path.join(run, "launch"), cache, pin)
        rows = []
        for _ in range(launches):
            if cache_kind == "new":
                shutil.rmtree(cache)
                os.makedirs(cache)
            rows.append(launch(game, probe, os.path.join(run, "launch"), cache, pin))
            print("wait %.2f s, still %.2f s, redraws %d, load %s" % rows[-1], flush=True)
        print("cache %s, pin %s: medians wait %.2f s, still %.2f s, redraws %d" %
              (cache_kind, pin[2] if pin else "none", statistics.median(r[0] for r in rows),
               statistics.median(r[1] for r in rows), statistics.median(r[2] for r in rows)))
    finally:
        shutil.rmtree(run, ignore_errors=True)


if __name__ == "__main__":
    main()

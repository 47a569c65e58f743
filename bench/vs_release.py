#!/usr/bin/env python3
"""The working tree's game against a given commit's release, side by side.

bench/vs_release.py COMMIT [--pairs N (3)] [--cpus LIST (none)] [--caches filled,new]
                           [--build-only] [--no-build]

Builds the commit's release beside the working tree's: a git worktree of the
commit under build/vs/<commit>/src, sharing the tree's .deps and compiler
cache, built in build/vs/<commit>/release with the flags play.sh builds
build/release with (which this also builds). Then plays the demo's headless
tour whole with each game, the two alternating in pairs (which goes first
alternates too), over a filled shader disk cache (each side's own, filled by
a first uncounted tour on the same cores) and over a new one (empty at each
launch). Each launch runs with a data and a runtime folder of its own,
pinned with taskset to the cores given; the present probe (LD_PRELOAD,
CLOCK_MONOTONIC) times each presented frame and the game's log is read as
it grows (every 5 ms) for its marks. A launch gives:
  fps       presented frames a second, first present to last;
  cpu/f     the process's CPU (user and system, all threads) a presented
            frame, in ms;
  rss       its peak resident set size, MiB;
  menu      seconds from the launch to the start menu's first frame (the
            first present after "demo: menu built");
  loads     each load's wait: from its ask (New game pressed, a restore's
            "LOAD GAME" line, or a scene load's start line) to the first
            present after its success line, s (the tour's: New game, two
            restores of a save, the restore through the menu, the pier);
  play fps, play cpu/f
            the same two figures for play alone: from New game's ask to the
            last present, without the loads (each from its ask to its
            success line, the process's CPU read at both from /proc as the
            log shows them): the frames the player plays, apart from the
            loads' own drawings.
Prints each launch, then for each cache the medians of both sides and the
median of the pairs' ratios (working tree / commit).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

MENU = "demo: menu built"
NEW_GAME = "msg(): demo: new game"
START = "Start to load scene ["
SUCCESS = "Success load scene ["
RESTORE = "- LOAD GAME ["
RESTORED = "SUCCESS LOADED GAME ["
FLAGS = ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DENGINE_TESTS=OFF", "-DENGINE_BENCH=OFF"]
TARGETS = ["demo_data", "tools", "engine_present_probe"]


def build(source, folder):
    subprocess.run(["cmake", "-S", source, "-B", folder] + FLAGS, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target"] + TARGETS, check=True)


def prepare(top, commit):
    """The commit's source in a worktree beside the tree and both builds."""
    sha = subprocess.run(["git", "-C", top, "rev-parse", "--verify", commit + "^{commit}"], check=True,
                         capture_output=True, text=True).stdout.strip()
    base = os.path.join(top, "build", "vs", sha)
    source = os.path.join(base, "src")
    if not os.path.exists(os.path.join(source, "CMakeLists.txt")):
        subprocess.run(["git", "-C", top, "worktree", "prune"], check=True)
        subprocess.run(["git", "-C", top, "worktree", "add", "--detach", source, sha], check=True,
                       stdout=subprocess.DEVNULL)
    deps = os.path.join(top, ".deps")
    if os.path.exists(deps) and not os.path.exists(os.path.join(source, ".deps")):
        os.symlink(os.path.realpath(deps), os.path.join(source, ".deps"))
    os.environ.setdefault("CCACHE_DIR", os.path.join(top, "build", ".ccache"))
    subprocess.run([os.path.join(top, "scripts", "setup.sh")], check=True)
    return sha, os.path.join(base, "release"), source


def process_cpu(pid):
    """The process's CPU so far (user and system, all its threads), s; None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    # utime and stime, the stat line's 14th and 15th fields (counted from
    # the pid; the split starts at the third, the state).
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def find_log(data):
    for root, _, files in os.walk(data):
        if "game.log" in files and root.endswith("log"):
            return os.path.join(root, "game.log")
    return None


def launch(build_folder, folder, cache, pin):
    """One whole tour; returns a dict of its figures."""
    game = os.path.join(build_folder, "demo", "bin", "game")
    probe = os.path.join(build_folder, "demo_build", "libengine_present_probe.so")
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
    marks = []
    with open(presents_path, "w") as presents:
        env.update(SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", XDG_DATA_HOME=data,
                   XDG_RUNTIME_DIR=runtime, XDG_CACHE_HOME=cache, LD_PRELOAD=probe,
                   PRESENT_PROBE_FD=str(presents.fileno()))
        started = time.monotonic_ns()
        process = subprocess.Popen(pin + [game], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   pass_fds=(presents.fileno(),))
        log, seen, status, usage = None, 0, None, None
        deadline = time.monotonic() + 1800
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            log = log or find_log(data)
            if log:
                with open(log, "rb") as f:
                    f.seek(seen)
                    text = f.read()
                now = time.monotonic_ns()
                # Whole lines only: a line cut at the end is read again.
                cut = text.rfind(b"\n") + 1
                seen += cut
                lines = text[:cut].decode(errors="replace").splitlines()
                found = [mark for line in lines for mark in (MENU, NEW_GAME, START, SUCCESS, RESTORE, RESTORED)
                         if mark in line]
                spent = process_cpu(process.pid) if found else None
                for mark in found:
                    marks.append((now, mark, spent))
            if pid:
                break
            if time.monotonic() > deadline:
                process.kill()
                sys.exit("a tour did not end within 30 minutes")
            time.sleep(0.005)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("a tour of %s ended with exit code %d (its folder: %s)" %
                 (game, os.waitstatus_to_exitcode(status), folder))
    times = [int(line.split()[1]) for line in open(presents_path) if line.startswith("present ")]
    if len(times) < 2:
        sys.exit("a tour presented fewer than two frames")

    def first_after(t):
        return next((p for p in times if p > t), None)

    menu = next((t for t, m, _ in marks if m == MENU), None)
    menu_frame = first_after(menu) if menu is not None else None
    waits, ask, windows = [], None, []
    for t, m, spent in marks:
        if m in (NEW_GAME, RESTORE):
            ask = (t, spent)
        elif m == START and ask is None:
            ask = (t, spent)
        elif m in (SUCCESS, RESTORED) and ask is not None:
            shown = first_after(t)
            if shown is not None:
                waits.append((shown - ask[0]) / 1e9)
            windows.append((ask, (t, spent)))
            ask = None
    cpu = usage.ru_utime + usage.ru_stime
    # Play: from New game's ask to the last present, the loads left out.
    play_fps = play_cpu = float("nan")
    start = next(((t, spent) for t, m, spent in marks if m == NEW_GAME), None)
    if start is not None and start[1] is not None and all(a[1] is not None and b[1] is not None
                                                            for a, b in windows):
        inside = lambda t: any(a[0] <= t < b[0] for a, b in windows)
        frames = [p for p in times if p >= start[0] and not inside(p)]
        wall = (times[-1] - start[0]) / 1e9 - sum((b[0] - a[0]) / 1e9 for a, b in windows if a[0] >= start[0])
        spent = cpu - start[1] - sum(b[1] - a[1] for a, b in windows if a[0] >= start[0])
        if len(frames) > 1 and wall > 0:
            play_fps = len(frames) / wall
            play_cpu = spent / len(frames) * 1000.0
    result = {
        "fps": (len(times) - 1) / ((times[-1] - times[0]) / 1e9),
        "cpu": cpu / len(times) * 1000.0,
        "rss": usage.ru_maxrss / 1024.0,
        "menu": (menu_frame - started) / 1e9 if menu_frame else float("nan"),
        "waits": waits,
        "load": load,
        "play_fps": play_fps,
        "play_cpu": play_cpu,
    }
    shutil.rmtree(folder, ignore_errors=True)
    return result


def line(side, r):
    return ("%-4s fps %6.2f  cpu/f %6.2f ms  rss %6.1f MiB  menu %5.2f s  loads %s  play fps %6.2f  cpu/f %6.2f ms"
            "  (load %s)") % (side, r["fps"], r["cpu"], r["rss"], r["menu"], " ".join("%.2f" % w for w in r["waits"]),
                              r["play_fps"], r["play_cpu"], r["load"])


def summary(kind, rows, ref_name):
    keys = [("fps", "frames a second"), ("cpu", "CPU a frame (ms)"), ("rss", "peak RSS (MiB)"),
            ("menu", "start menu (s)"), ("play_fps", "play: frames a s"), ("play_cpu", "play: CPU a f (ms)")]
    print("cache %s, %d pairs: median ours | %s | median of the pairs' ratios ours / %s" %
          (kind, len(rows), ref_name, ref_name))
    for key, name in keys:
        ours = [r[1][key] for r in rows]
        theirs = [r[0][key] for r in rows]
        ratios = [a / b for a, b in zip(ours, theirs) if b > 0]
        print("  %-18s %8.2f | %8.2f | %.2fx" % (name, statistics.median(ours), statistics.median(theirs),
                                                statistics.median(ratios) if ratios else float("nan")))
    loads = min(min(len(r[0]["waits"]), len(r[1]["waits"])) for r in rows)
    for i in range(loads):
        ours = [r[1]["waits"][i] for r in rows]
        theirs = [r[0]["waits"][i] for r in rows]
        ratios = [a / b for a, b in zip(ours, theirs) if b > 0]
        print("  %-18s %8.2f | %8.2f | %.2fx" % ("load %d wait (s)" % (i + 1), statistics.median(ours),
                                                statistics.median(theirs), statistics.median(ratios)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("commit")
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--cpus", default="")
    parser.add_argument("--caches", default="filled,new")
    parser.add_argument("--build-only", action="store_true")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sha, ref_build, ref_source = prepare(top, args.commit)
    ours_build = os.path.join(top, "build", "release")
    if not args.no_build:
        build(ref_source, ref_build)
        build(top, ours_build)
    if args.build_only:
        return
    pin = ["taskset", "-c", args.cpus] if args.cpus else []
    ref_name = sha[:8]
    print("ours: %s (working tree), theirs: %s; pin %s" %
          (subprocess.run(["git", "-C", top, "rev-parse", "--short=8", "HEAD"], capture_output=True,
                          text=True).stdout.strip(), ref_name, args.cpus or "none"), flush=True)
    run = tempfile.mkdtemp()
    try:
        for kind in args.caches.split(","):
            if kind not in ("filled", "new"):
                sys.exit("a cache: filled or new, not [%s]" % kind)
            caches = {side: os.path.join(run, "cache-" + side) for side in ("theirs", "ours")}
            for cache in caches.values():
                shutil.rmtree(cache, ignore_errors=True)
                os.makedirs(cache)
            builds = {"theirs": ref_build, "ours": ours_build}
            if kind == "filled":
                for side in ("theirs", "ours"):
                    launch(builds[side], os.path.join(run, "launch"), caches[side], pin)
            rows = []
            for i in range(args.pairs):
                pair = {}
                for side in (("theirs", "ours") if i % 2 == 0 else ("ours", "theirs")):
                    if kind == "new":
                        shutil.rmtree(caches[side])
                        os.makedirs(caches[side])
                    pair[side] = launch(builds[side], os.path.join(run, "launch"), caches[side], pin)
                    print("%s %d %s" % (kind, i + 1, line(side, pair[side])), flush=True)
                rows.append((pair["theirs"], pair["ours"]))
            summary(kind, rows, ref_name)
    finally:
        shutil.rmtree(run, ignore_errors=True)


if __name__ == "__main__":
    main()

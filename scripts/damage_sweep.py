#!/usr/bin/env python3
"""Restores of good and damaged save slots against damaged demo data.

A developer's sweep, run by hand (it runs long; ./test.sh runs only a short
sample of it, the test damage_sweep_smoke: --what slots --sample 3).
It builds nothing: it takes a built game and the built demo data folder.

  scripts/damage_sweep.py GAME DEMO [options]

GAME is the game to run (build/release/demo/bin/game, or the sanitizer
build's build/test/demo/bin/game); DEMO the built demo data folder
(build/<config>/demo). The package writer and the demo's stage (the files
the packages are written from) are found beside it in the same build
(tools/package/packtool and demo_build/stage) unless named.

First the headless tour is played once with the undamaged data: it writes
its slots ("dry", "tour", "quest") and a small driver script added to the
scripts package keeps two more, one while the keeper's dialog plays ("talk")
and one at the tour's end on the pier ("pier"). Those are the good slots.

Then, each run a fresh copy of the demo with its own user folder:
  data   every file the demo's packages hold cut in half, emptied and left
         out (the package written again by the package writer): New game is
         pressed, then every good slot restored twice in a row;
  slots  damaged copies of the slots "tour", "pier" and "talk": record-aware
         edits of each object record's scene and handle fields and of the
         handles its data names, u32 and float pokes, and cuts of the game
         data and of the file; after New game each is restored twice.

Each restore is told apart in the log: complete ("SUCCESS LOADED GAME"),
refused by its check (the running game kept; its reason line), or through
the net (the load failed after the running game was let go, or threw).
The exit code is 1 when any run reached the net, gave a sanitizer report,
crashed or hung, or when a slot's two restores answered differently.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

USER_FOLDER = "lighthouse"
GOOD_SLOTS = ["dry", "tour", "quest", "talk", "pier"]
DAMAGED_BASES = ["tour", "pier", "talk"]

# Data whose damage is known and handled elsewhere: listed, not failed.
EXPECTED = {
    ("harbour.ms4", "removed"): "a scene without its file: refused at New game too",
    ("pier.ms4", "removed"): "a scene without its file: refused at New game too",
    ("hero.fh4", "removed"): "the restore drops the saved physics model",
    ("quay.fh4", "removed"): "the restore drops the saved physics model",
    ("harbour_default.ls", "removed"): "the default light set: refused by New game and restore",
}

# The driver of the first run: the tour, two more slots kept on its way.
SETUP_DRIVER = r'''
local sweep_tour_talk = demo_tour_talk
function demo_tour_talk()
  sweep_tour_talk()
  msg("sweep: save [talk] ", game:save("talk") and "written" or "failed")
end

local sweep_tour_end = demo_tour_end
function demo_tour_end()
  msg("sweep: save [pier] ", game:save("pier") and "written" or "failed")
  sweep_tour_end()
end
'''

# The driver of the sweep's runs: New game as the menu's button starts it,
# then each slot of SWEEP_SLOTS restored twice as the Load page restores
# it, a little of the game's time between the moves where a scene runs.
SWEEP_DRIVER = r'''
local sweep_game_start = game_start
local sweep_new_game = demo_new_game
local sweep_slots = {}
local sweep_index = 0
local sweep_frames = 0

function game_start()
  demo.tour = false
  for name in string.gmatch(os.getenv("SWEEP_SLOTS") or "", "%S+") do
    table.insert(sweep_slots, name)
  end
  sweep_game_start()
  msg("sweep: new game begin")
  -- New game's button clicked as the player clicks it: pressed (event 2,
  -- "onDown"), then let go over it (event 3, "onUp"); a release alone is
  -- no click.
  if stillframe:test("mm_new") then
    stillframe:get("mm_new"):call_event(2)
    stillframe:get("mm_new"):call_event(3)
    -- A button that runs nothing (its menu half built) hands on too.
    sweep_frames = 30
    sendEvent("sweep_new_wait")
  else
    sendEvent("sweep_after_new")
  end
end

function sweep_new_wait()
  if sweep_new_ran then
    return
  end
  sweep_frames = sweep_frames - 1
  if sweep_frames > 0 then
    sendEvent("sweep_new_wait")
  else
    msg("sweep: the New game button did nothing")
    sweep_new_ran = true
    sweep_after_new()
  end
end

-- The button's work, then the sweep's next move: an error of the scripts
-- is told and the sweep goes on.
function demo_new_game()
  if sweep_new_ran then
    return sweep_new_game()
  end
  sweep_new_ran = true
  local ran, err = pcall(sweep_new_game)
  if not ran then
    msg("sweep: new game script error ", tostring(err))
  end
  sendEvent("sweep_after_new")
end

function sweep_after_new()
  msg("sweep: new game end, ", demo.scene_loaded and "ok" or "refused", ", scene [", game ~= nil and game.scene or "", "]")
  sweep_wait()
end

-- A few frames between the moves: a posted call runs at the next frame.
function sweep_wait()
  sweep_frames = 10
  sendEvent("sweep_tick")
end

function sweep_tick()
  sweep_frames = sweep_frames - 1
  sendEvent(sweep_frames > 0 and "sweep_tick" or "sweep_next")
end

function sweep_next()
  sweep_index = sweep_index + 1
  local slot = sweep_slots[math.floor((sweep_index + 1) / 2)]
  if slot == nil then
    msg("sweep: all done")
    world:quitGame()
    return
  end
  msg("sweep: restore begin [", slot, "]")
  local ran, done = pcall(demo_menu_load, slot)
  if not ran then
    msg("sweep: restore script error ", tostring(done))
    done = game:state()
  end
  msg("sweep: restore end [", slot, "] ", done and "done" or "failed", ", scene [", game.scene, "]")
  sweep_wait()
end
'''

SANITIZER_MARKS = ("Sanitizer", "runtime error:")
CRASH_MARKS = ("Fatal exception", "Exception at")
LOG_PREFIX = re.compile(r"^\d{4}-\d\d-\d\d \d\d-\d\d-\d\d\s+")


def log_text(line):
    """A log line without its time stamp."""
    return LOG_PREFIX.sub("", line).strip()


def is_problem_line(line):
    text = log_text(line)
    return not text.startswith("Info") and "|" in text


class Sweep:
    def __init__(self, args):
        self.args = args
        self.game = os.path.abspath(args.game)
        self.demo = os.path.abspath(args.demo)
        build = os.path.dirname(self.demo)
        self.stage = os.path.abspath(args.stage or os.path.join(build, "demo_build", "stage"))
        self.packtool = os.path.abspath(args.packtool or os.path.join(build, "tools", "package", "packtool"))
        self.work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="damage_sweep.", dir=build))
        self.timeout = args.timeout
        self.lock = threading.Lock()
        for path in (self.game, os.path.join(self.demo, "data.txt"), self.packtool,
                     os.path.join(self.stage, "packages", "000")):
            if not os.path.exists(path):
                sys.exit(f"damage_sweep: [{path}] does not exist")
        self.manifest_dir = os.path.join(self.stage, "packages", "000")
        self.manifests = {}
        for name in sorted(os.listdir(self.manifest_dir)):
            if name.endswith(".manifest"):
                with open(os.path.join(self.manifest_dir, name)) as f:
                    self.manifests[name[: -len(".manifest")]] = f.read().splitlines()
        os.makedirs(self.work, exist_ok=True)

    # --- the demo's copies -------------------------------------------------

    def manifest_lines(self, package, damaged_line=None, damage=None, scratch=None, driver=None):
        """The package's manifest with absolute paths; one file line damaged
        (a copy cut or emptied, or the line left out) and the driver script
        added to the scripts package."""
        out = []
        for index, line in enumerate(self.manifests[package]):
            words = line.split()
            if words and words[0] == "file" and len(words) >= 3:
                path = os.path.normpath(os.path.join(self.manifest_dir, words[2]))
                if index == damaged_line:
                    if damage == "removed":
                        continue
                    copy = os.path.join(scratch, "damaged_" + os.path.basename(path))
                    shutil.copyfile(path, copy)
                    size = os.path.getsize(copy)
                    os.truncate(copy, size // 2 if damage == "cut" else 0)
                    path = copy
                words[2] = path
                line = " ".join(words)
            out.append(line)
        if driver:
            out.append(f"file zz_sweep {driver}")
        return "\n".join(out) + "\n"

    def pack(self, manifest_text, where, package):
        manifest = os.path.join(where, package + ".manifest")
        with open(manifest, "w") as f:
            f.write(manifest_text)
        target = os.path.join(where, package + ".pak")
        done = subprocess.run([self.packtool, manifest, target], capture_output=True, text=True)
        if done.returncode != 0:
            return None, (done.stdout + done.stderr).strip().splitlines()[-1:]
        return target, None

    def demo_copy(self, run, packages):
        """RUN/demo: the demo's files linked, bin/game the game under test,
        the packages named replaced by the given files."""
        target = os.path.join(run, "demo")
        for root, _, files in os.walk(self.demo):
            rel = os.path.relpath(root, self.demo)
            os.makedirs(os.path.join(target, rel), exist_ok=True)
            for name in files:
                source = os.path.join(root, name)
                dest = os.path.join(target, rel, name)
                if rel == "bin" and name == "game":
                    source = self.game
                elif rel == "000" and name[: -len(".pak")] in packages:
                    source = packages[name[: -len(".pak")]]
                try:
                    os.link(source, dest)
                except OSError:
                    shutil.copyfile(source, dest)
                    shutil.copymode(source, dest)
        return target

    # --- one run of the game -----------------------------------------------

    def play(self, run, packages, slots, slot_files, setup=False):
        """Plays the copied demo headless; answers (exit code, log, stderr)."""
        demo = self.demo_copy(run, packages)
        appdata = os.path.join(run, "appdata")
        save_dir = os.path.join(appdata, "Games", USER_FOLDER, "save")
        os.makedirs(save_dir, exist_ok=True)
        for name, path in slot_files.items():
            shutil.copyfile(path, os.path.join(save_dir, name + ".jpg"))
        for sub in ("runtime", "cwd"):
            os.makedirs(os.path.join(run, sub), exist_ok=True)
        env = dict(os.environ)
        env.update(XDG_DATA_HOME=appdata, XDG_RUNTIME_DIR=os.path.join(run, "runtime"),
                   SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", SWEEP_SLOTS=" ".join(slots))
        env.setdefault("LP_NUM_THREADS", "0")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0")
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lsan.supp")
        env.setdefault("LSAN_OPTIONS", "suppressions=" + os.path.normpath(supp))
        log_path = os.path.join(appdata, "Games", USER_FOLDER, "log", "game.log")
        # A game that has not ended after the time limit is asked to stop
        # (SIGTERM: it ends cleanly, a slow run rather than a fault); one
        # still running 30 s later is sent SIGSEGV, whose fault handler
        # writes the call stack of the hang into the log, and is killed
        # 30 s after that. One whose scripts (damaged) never start the
        # driver is stopped sooner.
        with open(os.path.join(run, "stderr.txt"), "w+") as err_file:
            game = subprocess.Popen([os.path.join(demo, "bin", "game")],
                                    cwd=os.path.join(run, "cwd"), env=env, stdout=subprocess.DEVNULL,
                                    stderr=err_file, start_new_session=True)
            waited = 0
            quiet = 0
            size = -1
            code = None
            over = False
            while code is None:
                try:
                    code = game.wait(timeout=1)
                except subprocess.TimeoutExpired:
                    waited += 1
                    grown = os.path.getsize(log_path) if os.path.exists(log_path) else 0
                    quiet = 0 if grown != size else quiet + 1
                    size = grown
                    # A game whose log stands still that long waits for a
                    # driver its damaged scripts stopped, or hangs.
                    if not setup and quiet >= self.args.start_limit:
                        self.stop(game)
                        code = "quiet"
                    elif waited > self.timeout + 60:
                        self.stop(game)
                        code = "hung"
                    elif waited == self.timeout + 30:
                        game.send_signal(signal.SIGSEGV)
                    elif waited == self.timeout:
                        over = True
                        game.send_signal(signal.SIGTERM)
            if over and code not in ("quiet", "hung"):
                code = "timeout"
            err_file.seek(0)
            err = err_file.read()
        log = ""
        if os.path.exists(log_path):
            with open(log_path, errors="replace") as f:
                log = f.read()
        return code, log, err, save_dir

    @staticmethod
    def stop(game):
        """Stops the run's game and its time limit (their own group)."""
        try:
            os.killpg(game.pid, signal.SIGKILL)
        except OSError:
            pass
        game.wait()

    # --- reading a run's log -------------------------------------------------

    @staticmethod
    def reason(lines):
        """The refusal's own line: the last one said before the load gave up
        (what a resource read logs once is not it), else the first."""
        said = []
        for line in lines:
            if "Fail to load game from file" in line:
                break
            if is_problem_line(line) and "its saved record is refused" not in line:
                said.append(log_text(line).split("|", 1)[-1].strip())
        if said and any("Fail to load game from file" in line for line in lines):
            return said[-1]
        return said[0] if said else ""

    def read_run(self, code, log, err, slots):
        """New game's answer, each restore's answer and the run's troubles."""
        lines = log.splitlines()
        result = {"new_game": None, "new_reason": "", "restores": [], "troubles": []}
        marks = [i for i, line in enumerate(lines) if "msg(): sweep: " in line]
        begin = None
        for i in marks:
            text = lines[i].split("msg(): sweep: ", 1)[1]
            if text.startswith("new game begin"):
                begin = i
            elif text.startswith("new game end"):
                result["new_game"] = "ok" if text.startswith("new game end, ok") else "refused"
                if result["new_game"] == "refused" and begin is not None:
                    result["new_reason"] = self.reason(lines[begin:i])
            elif text.startswith("restore begin"):
                begin = i
            elif text.startswith("restore end") and begin is not None:
                slot = re.search(r"\[(.*?)\]", text).group(1)
                segment = lines[begin:i]
                joined = "\n".join(segment)
                banner = "LOAD GAME [" in joined
                success = "SUCCESS LOADED GAME [" in joined
                if success and " done" in text:
                    answer = "complete"
                elif banner or "Exception at load game" in joined:
                    answer = "net"
                elif " failed" in text:
                    answer = "refused"
                else:
                    answer = "odd"
                result["restores"].append({"slot": slot, "answer": answer, "reason": self.reason(segment)
                                           if answer != "complete" else ""})
                begin = None
        if begin is not None:
            slot = re.search(r"\[(.*?)\]", lines[begin]).group(1) if "restore begin" in lines[begin] else None
            result["died_in"] = slot
        # The game that refuses to start, or whose damaged scripts never run
        # the driver, is told apart from one that fails.
        result["note"] = ""
        if code in (1, 2) and "Its log:" in err and not any(mark in log + err for mark in CRASH_MARKS):
            result["note"] = "the game does not start: " + " ".join(err.strip().split("\n")[1:2]).strip()
        elif code == "quiet":
            # Stopped by the script error that ended the driver's chain, or
            # a game that hangs.
            last = max([i for i, line in enumerate(lines) if "msg(): sweep: " in line] or [0])
            said = [log_text(line).split("|", 1)[-1].strip() for line in lines[last:] if "Exception:" in line]
            if said:
                result["note"] = "the scripts stopped the driver" + (": " + said[0] if said else "")
            else:
                code = "hung"
        both = log + err
        if any(mark in both for mark in SANITIZER_MARKS):
            result["troubles"].append("sanitizer")
        if code in ("hung", "timeout"):
            result["troubles"].append("hung")
        elif (any(mark in both for mark in CRASH_MARKS) or code != 0) and not result["note"]:
            result["troubles"].append(f"crash (exit {code})")
        if "msg(): sweep: all done" not in log and not result["troubles"] and not result["note"]:
            result["note"] = "the driver ended early"
        return result

    # --- the good slots --------------------------------------------------------

    def make_good_slots(self):
        run = os.path.join(self.work, "setup")
        shutil.rmtree(run, ignore_errors=True)
        os.makedirs(run)
        driver = os.path.join(run, "zz_sweep_setup.lua")
        with open(driver, "w") as f:
            f.write(SETUP_DRIVER)
        scripts, error = self.pack(self.manifest_lines("scripts", driver=driver), run, "scripts")
        if not scripts:
            sys.exit(f"damage_sweep: the scripts package was not written: {error}")
        if self.args.good:
            code, log, err, save_dir = 0, "", "", os.path.abspath(self.args.good)
        else:
            code, log, err, save_dir = self.play(run, {"scripts": scripts}, [], {})
        self.good = {}
        for name in GOOD_SLOTS:
            path = os.path.join(save_dir, name + ".jpg")
            if os.path.exists(path):
                self.good[name] = path
        if code != 0 or any(m in log + err for m in SANITIZER_MARKS):
            print(f"damage_sweep: the tour with the undamaged data ended with [{code}]: see {run}", file=sys.stderr)
        missing = [name for name in GOOD_SLOTS if name not in self.good]
        print(f"good slots: {' '.join(self.good)}" + (f" (not written: {' '.join(missing)})" if missing else ""))
        if not self.good:
            sys.exit("damage_sweep: the tour wrote no slot")
        # The sweep's scripts package, the same for every run whose damage
        # lies elsewhere.
        self.driver = os.path.join(self.work, "zz_sweep.lua")
        with open(self.driver, "w") as f:
            f.write(SWEEP_DRIVER)
        scripts, error = self.pack(self.manifest_lines("scripts", driver=self.driver), self.work, "scripts")
        if not scripts:
            sys.exit(f"damage_sweep: the sweep's scripts package was not written: {error}")
        self.scripts = scripts

    # --- damaged data ------------------------------------------------------------

    def data_cases(self):
        cases = []
        for package, lines in self.manifests.items():
            for index, line in enumerate(lines):
                words = line.split()
                if words and words[0] == "file" and len(words) >= 3:
                    label = f"{package}:{words[1]}{os.path.splitext(words[2])[1]}"
                    for damage in ("cut", "emptied", "removed"):
                        cases.append((package, index, label, damage))
        if self.args.only:
            cases = [c for c in cases if re.search(self.args.only, f"{c[2]} {c[3]}")]
        return cases

    def run_data_case(self, case):
        package, index, label, damage = case
        run = tempfile.mkdtemp(prefix="data.", dir=self.work)
        text = self.manifest_lines(package, index, damage, run, self.driver if package == "scripts" else None)
        pak, error = self.pack(text, run, package)
        name = f"{label} {damage}"
        file_name = label.split(":", 1)[1]
        expected = EXPECTED.get((file_name, damage))
        if not pak:
            return {"case": name, "packtool": error, "expected": expected, "run": run}
        packages = {package: pak}
        if package != "scripts":
            packages["scripts"] = self.scripts
        slots = list(self.good)
        code, log, err, _ = self.play(run, packages, slots, self.good)
        result = self.read_run(code, log, err, slots)
        result.update(case=name, expected=expected, run=run)
        self.judge(result, slots)
        if not result["failures"] and not self.args.keep:
            shutil.rmtree(run, ignore_errors=True)
        return result

    # --- damaged slots -------------------------------------------------------------

    @staticmethod
    def game_data(blob):
        """(start, end, unpacked bytes) of a slot's packed game data."""
        start = struct.unpack_from("<I", blob, len(blob) - 8)[0] + 12
        flag, packed, size = struct.unpack_from("<BII", blob, start)
        if flag != 1:
            raise ValueError("no packed game data")
        end = start + 9 + packed
        return start, end, zlib.decompress(blob[start + 9:end])

    @staticmethod
    def with_game_data(blob, start, end, data):
        packed = zlib.compress(bytes(data), 6)
        return blob[:start] + struct.pack("<BII", 1, len(packed), len(data)) + packed + blob[end:]

    @staticmethod
    def record_heads(data):
        """The object records' heads: (offset, type, scene, handle, name)."""
        heads = []
        for at in range(0, len(data) - 17):
            kind, scene, handle, _subtype, length = struct.unpack_from("<IIIIB", data, at)
            if kind >= 13 or scene > 4096 or not 0 < handle <= 4096 or length == 0:
                continue
            name = data[at + 17:at + 17 + length]
            if len(name) == length and all(32 < c < 127 for c in name):
                heads.append((at, kind, scene, handle, name.decode()))
        return heads

    def slot_variants(self, base, blob):
        """(label, bytes) of the damaged copies of one slot."""
        start, end, data = self.game_data(blob)
        heads = self.record_heads(data)
        rng = random.Random(f"{self.args.seed}:{base}")
        scenes = sorted({h[3] for h in heads if h[1] == 3})
        handles = sorted({h[3] for h in heads})
        others = [h for h in handles if h not in scenes]
        head_fields = {h[0] + 4 for h in heads} | {h[0] + 8 for h in heads}
        variants = []

        def poke(label, at, value, fmt="<I"):
            changed = bytearray(data)
            struct.pack_into(fmt, changed, at, value)
            variants.append((label, self.with_game_data(blob, start, end, changed)))

        for at, kind, scene, handle, name in heads:
            for value in sorted({0, *scenes, *(others[:1]), 0x00FFFFFE} - {scene}):
                poke(f"{name}.scene={value}", at + 4, value)
            for value in sorted({0, rng.choice(handles), max(handles) + 1} - {handle}):
                poke(f"{name}.handle={value}", at + 8, value)
        # Handles named inside the records' data (a scene's lists, a
        # light's, a sound's or a trigger's scene).
        # Small numbers are common in the data: a sample of the places, each
        # given one of the values a damaged handle takes.
        last = {h[0]: h[4] for h in heads}
        named = [at for at in range(heads[0][0] if heads else 0, len(data) - 3)
                 if at not in head_fields and 2 <= struct.unpack_from("<I", data, at)[0] <= max(handles or [0])
                 and struct.unpack_from("<I", data, at)[0] in handles]
        for at in sorted(rng.sample(named, min(self.args.inner, len(named)))):
            value = struct.unpack_from("<I", data, at)[0]
            owner = last[max(h for h in last if h <= at)]
            new = rng.choice(sorted({0, rng.choice(scenes or [1]), rng.choice(others or [1]), 0x00FFFFFE} - {value}))
            poke(f"{owner}+{at}:{value}->{new}", at, new)
        for _ in range(self.args.pokes):
            at = rng.randrange(0, len(data) - 3)
            value = rng.choice([0, 0xFFFFFFFF, 0x7FFFFFFF, struct.unpack_from("<I", data, at)[0] ^ 1])
            poke(f"u32@{at}={value:#x}", at, value)
        floats = [at for at in range(0, len(data) - 3)
                  if 1e-3 < abs(struct.unpack_from("<f", data, at)[0]) < 1e5]
        for at in rng.sample(floats, min(self.args.pokes, len(floats))):
            value = rng.choice([float("nan"), float("inf"), -1e30, 1e30, 0.0])
            poke(f"float@{at}={value}", at, value, "<f")
        for fraction in (0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99):
            cut = int(len(data) * fraction)
            variants.append((f"data cut at {cut}", self.with_game_data(blob, start, end, data[:cut])))
        variants.append(("data cut by a byte", self.with_game_data(blob, start, end, data[:-1])))
        for fraction in (0.0, 0.5, 0.9, 0.999):
            variants.append((f"file cut at {int(len(blob) * fraction)}", blob[: int(len(blob) * fraction)]))
        return [(f"{base}: {label}", payload) for label, payload in variants]

    def slot_batches(self):
        everything = []
        for base in DAMAGED_BASES:
            if base not in self.good:
                continue
            with open(self.good[base], "rb") as f:
                blob = f.read()
            variants = self.slot_variants(base, blob)
            if self.args.only:
                variants = [v for v in variants if re.search(self.args.only, v[0])]
            everything.extend(variants)
        if self.args.sample and len(everything) > self.args.sample:
            everything = random.Random(self.args.seed).sample(everything, self.args.sample)
        size = self.args.batch
        return [everything[i:i + size] for i in range(0, len(everything), size)]

    def run_slot_batch(self, batch):
        """One game restores the batch's slots; where a restore kills the
        game, the slots after it get a run of their own."""
        results = []
        while batch:
            run = tempfile.mkdtemp(prefix="slots.", dir=self.work)
            files = {}
            names = {}
            for i, (label, payload) in enumerate(batch):
                path = os.path.join(run, f"d{i}.jpg")
                with open(path, "wb") as f:
                    f.write(payload)
                files[f"d{i}"] = path
                names[f"d{i}"] = label
            with open(os.path.join(run, "slots.txt"), "w") as f:
                f.write("".join(f"d{i} {label}\n" for i, (label, _) in enumerate(batch)))
            slots = list(files)
            code, log, err, _ = self.play(run, {"scripts": self.scripts}, slots, files)
            result = self.read_run(code, log, err, slots)
            done = {}
            for restore in result["restores"]:
                done.setdefault(restore["slot"], []).append(restore)
            died = result.get("died_in")
            # The first slot that failed ends the batch: the game it left
            # behind is not the one the slots after it would meet.
            for slot in slots:
                if slot == died:
                    break
                answers = done.get(slot, [])
                if len(answers) < 2 or any(a["answer"] in ("net", "odd") for a in answers) or \
                        answers[0]["answer"] != answers[1]["answer"]:
                    if slot in done:
                        died = died or slot
                    break
            rest = []
            cut = slots.index(died) if died in slots else len(slots)
            for i, slot in enumerate(slots):
                if i <= cut and (slot in done or slot == died):
                    one = {"case": names[slot], "new_game": result["new_game"], "new_reason": "",
                           "restores": done.get(slot, []), "troubles": [], "run": run, "expected": None}
                    if slot == died or (len(done.get(slot, [])) < 2 and i == len(done) - 1):
                        one["troubles"] = list(result["troubles"])
                    self.judge(one, [slot])
                    results.append(one)
                else:
                    rest.append(batch[i])
            if not rest or len(rest) == len(batch):
                if rest:
                    for label, _ in rest:
                        one = {"case": label, "new_game": result["new_game"], "restores": [],
                               "troubles": list(result["troubles"]) or ["not run"], "run": run, "expected": None}
                        self.judge(one, [])
                        results.append(one)
                if not any(r["failures"] for r in results if r["run"] == run) and not self.args.keep:
                    shutil.rmtree(run, ignore_errors=True)
                break
            if not any(r["failures"] for r in results if r["run"] == run) and not self.args.keep:
                shutil.rmtree(run, ignore_errors=True)
            batch = rest
        return results

    # --- the verdicts -----------------------------------------------------------------

    @staticmethod
    def judge(result, slots):
        failures = list(result.get("troubles", []))
        by_slot = {}
        for restore in result.get("restores", []):
            by_slot.setdefault(restore["slot"], []).append(restore)
            if restore["answer"] in ("net", "odd"):
                failures.append(f"{restore['answer']} [{restore['slot']}]: {restore['reason']}")
        for slot in slots if not result.get("note") else []:
            answers = by_slot.get(slot, [])
            if len(answers) == 2 and answers[0]["answer"] != answers[1]["answer"]:
                failures.append(f"differs [{slot}]: {answers[0]['answer']} / {answers[1]['answer']}: "
                                f"{answers[0]['reason']} / {answers[1]['reason']}")
            elif len(answers) < 2 and "troubles" in result and not result["troubles"]:
                failures.append(f"[{slot}] restored {len(answers)} time(s), not twice")
        if result.get("packtool"):
            failures = []
        result["failures"] = failures

    def report(self, results, title):
        counts = dict(runs=0, new_ok=0, new_refused=0, restores=0, complete=0, refused=0, net=0, sanitizer=0,
                      crash=0, differing=0)
        failed = []
        expected = []
        print(f"\n== {title}")
        for r in results:
            if r.get("packtool"):
                print(f"  {r['case']}: the package writer refused it: {' '.join(r['packtool'])}")
                continue
            counts["runs"] += 1
            if r.get("new_game") == "ok":
                counts["new_ok"] += 1
            elif r.get("new_game") == "refused":
                counts["new_refused"] += 1
            for restore in r["restores"]:
                counts["restores"] += 1
                if restore["answer"] in counts:
                    counts[restore["answer"]] += 1
            troubles = " ".join(r.get("troubles", []))
            counts["sanitizer"] += "sanitizer" in troubles
            counts["crash"] += "crash" in troubles or "hung" in troubles
            counts["differing"] += sum(f.startswith("differs") for f in r["failures"])
            if self.args.verbose or r["failures"]:
                answers = " ".join(f"{x['slot']}:{x['answer'][0]}" for x in r["restores"])
                reasons = sorted({x["reason"] for x in r["restores"] if x["reason"]})
                line = f"  {r['case']}: new game {r.get('new_game')}; {answers}"
                if r.get("note"):
                    line += f"\n      {r['note']}"
                if r.get("new_reason"):
                    line += f"\n      new game: {r['new_reason']}"
                for reason in reasons[:3]:
                    line += f"\n      {reason}"
                print(line)
            if r["failures"]:
                (expected if r.get("expected") else failed).append(r)
        counts["not played"] = sum(1 for r in results if r.get("note"))
        print("  " + ", ".join(f"{k} {v}" for k, v in counts.items()))
        for r in results:
            if r.get("note") and not self.args.verbose:
                print(f"  not played: {r['case']}: {r['note']}")
        for r in expected:
            print(f"  expected ({r['expected']}): {r['case']}: {'; '.join(r['failures'])}")
        for r in failed:
            print(f"  FAILED {r['case']}: {'; '.join(r['failures'])}\n      run kept: {r['run']}")
        return counts, failed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("game", help="the game to run")
    parser.add_argument("demo", help="the built demo data folder (build/<config>/demo)")
    parser.add_argument("--stage", help="the demo's stage (default: DEMO/../demo_build/stage)")
    parser.add_argument("--packtool", help="the package writer (default: DEMO/../tools/package/packtool)")
    parser.add_argument("--work", help="the folder of the runs (default: a new one beside DEMO)")
    parser.add_argument("--what", default="data,slots", help="data, slots or both (default)")
    parser.add_argument("--only", help="a regular expression: only the cases it finds")
    parser.add_argument("-j", "--jobs", type=int, default=2, help="runs at once (default 2)")
    parser.add_argument("--timeout", type=int, default=400, help="seconds a run may take (default 400)")
    parser.add_argument("--start-limit", type=int, default=90,
                        help="seconds a run's log may stand still before it is stopped (default 90)")
    parser.add_argument("--batch", type=int, default=20, help="damaged slots a run restores (default 20)")
    parser.add_argument("--sample", type=int, default=0, help="at most this many damaged slots, chosen at random")
    parser.add_argument("--pokes", type=int, default=40, help="u32 and float pokes a slot (default 40 each)")
    parser.add_argument("--inner", type=int, default=150,
                        help="handles named inside the records' data changed, a slot (default 150)")
    parser.add_argument("--seed", default="1", help="the pokes' and the sample's seed")
    parser.add_argument("--good", help="the good slots' folder of an earlier sweep (WORK/setup/appdata/Games/"
                        + USER_FOLDER + "/save): the tour is not played again")
    parser.add_argument("--keep", action="store_true", help="keep the runs' folders that passed")
    parser.add_argument("-v", "--verbose", action="store_true", help="a line for every case")
    args = parser.parse_args()

    sweep = Sweep(args)
    print(f"runs in {sweep.work}")
    sweep.make_good_slots()
    failed = []
    what = args.what.split(",")
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        if "data" in what:
            results = list(pool.map(sweep.run_data_case, sweep.data_cases()))
            failed += sweep.report(results, "damaged data: New game, then every good slot restored twice")[1]
        if "slots" in what:
            batches = sweep.slot_batches()
            results = [r for batch in pool.map(sweep.run_slot_batch, batches) for r in batch]
            failed += sweep.report(results, "damaged slots: each restored twice after New game")[1]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

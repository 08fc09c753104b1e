#!/usr/bin/env python3
"""Seeded random-input soak of the game against a local lingxu-cloud whose manifest keeps changing.

The game is driven by its input script alone: walking, sprinting, jumps, flight up and down, every
act and treasure, view, spirit eye and talisman toggles, look drags and gyro, and taps on every HUD
button (the cloud panel, the quality tier and time of day among them), while the server changes its
tunables, announcement and weather every few seconds. The game's resident memory is sampled every
two seconds; the run passes when the game exits cleanly and its RSS at the end is within the given
percentage of what it was once warmed up (the first quarter of the run).

Headless, the game runs S seconds of game time paced to the wall clock. Windowed (--windowed), a
frame on a software rasteriser can take longer than the quarter second of game time a frame may
advance, so the game would fall behind the clock: there S is wall time, and when it is up the game is
sent SIGTERM, which it handles like a closed window (it saves, dumps and exits 0). A window's memory
also follows the quality tier the taps pick, so there each tier is compared with itself (the script
dumps the state every two seconds to say which tier is on screen).

  tests/soak/soak.py --game build/lingxu --cloud build/server/lingxu-cloud --seconds 300 --out DIR
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WEATHERS = ["翎墟晚照", "太虚晴昼", "晨曦青绿", "星河清夜"]
KEYS = ["W", "A", "S", "D", "Shift", "Space", "E", "Q", "V", "Tab", "G", "F", "R", "T", "B", "1", "2", "3"]


def button_rects(game, user, data_args):
    """Where each visible HUD button sits at the default window size (from a two-frame dump)."""
    dump = os.path.join(user, "layout.json")
    subprocess.run([game, "--headless", "--frames", "2", "--user-data", user, "--dump-state", dump] + data_args,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(dump, encoding="utf-8") as f:
        buttons = json.load(f)["hud"]["buttons"]
    return {k: v["rect"] for k, v in buttons.items() if v.get("visible") and v["rect"][2] > 0}


def make_script(rng, seconds, rects):
    lines = []
    held = set()
    t = 0.5
    while t < seconds - 1.0:
        roll = rng.random()
        if roll < 0.35:  # movement and flight keys, held for a while
            key = rng.choice(["W", "W", "A", "S", "D", "Shift", "E", "Q", "Space"])
            if key in held:
                lines.append(f"{t:.3f} key {key} up")
                held.discard(key)
            else:
                lines.append(f"{t:.3f} key {key} down")
                held.add(key)
        elif roll < 0.55:  # a tap of any action key
            key = rng.choice(KEYS)
            if key not in held:
                lines.append(f"{t:.3f} key {key} down")
                lines.append(f"{t + 0.05:.3f} key {key} up")
        elif roll < 0.70:  # look: mouse, a drag on open screen, or the gyro
            kind = rng.random()
            if kind < 0.4:
                lines.append(f"{t:.3f} mouse_motion {rng.uniform(-60, 60):.1f} {rng.uniform(-20, 20):.1f}")
            elif kind < 0.8:
                x, y = rng.uniform(500, 800), rng.uniform(250, 450)
                lines.append(f"{t:.3f} touch down 5 {x:.0f} {y:.0f}")
                lines.append(f"{t + 0.1:.3f} touch move 5 {x + rng.uniform(-80, 80):.0f} {y + rng.uniform(-40, 40):.0f}")
                lines.append(f"{t + 0.2:.3f} touch up 5 {x:.0f} {y:.0f}")
            else:
                lines.append(f"{t:.3f} gyro {rng.uniform(-1, 1):.2f} {rng.uniform(-1, 1):.2f} 0")
                lines.append(f"{t + 0.3:.3f} gyro 0 0 0")
        elif roll < 0.90 and rects:  # tap a HUD button: panels, tier, time of day, acts
            name = rng.choice(sorted(rects))
            x, y, w, h = rects[name]
            cx, cy = x + w / 2, y + h / 2
            lines.append(f"{t:.3f} touch down 1 {cx:.0f} {cy:.0f}")
            lines.append(f"{t + 0.08:.3f} touch up 1 {cx:.0f} {cy:.0f}")
        else:  # the joystick, pushed one way for a moment
            lines.append(f"{t:.3f} touch down 2 150 560")
            lines.append(f"{t + 0.1:.3f} touch move 2 {150 + rng.uniform(-80, 80):.0f} {560 + rng.uniform(-80, 80):.0f}")
            lines.append(f"{t + rng.uniform(0.5, 2.0):.3f} touch up 2 150 560")
        t += rng.uniform(0.1, 0.6)
    for key in sorted(held):
        lines.append(f"{t:.3f} key {key} up")
    return "\n".join(lines) + "\n"


def warm_up_flight(t):
    """A jump and a take-off, a climb turning all the way round, and the way down (11 s)."""
    lines = [f"{t + dt:.3f} key Space {edge}" for dt, edge in
             ((0.0, "down"), (0.05, "up"), (0.25, "down"), (0.3, "up"), (0.5, "down"), (0.55, "up"))]
    lines += [f"{t + 1.0:.3f} key E down", f"{t + 6.0:.3f} key E up"]
    lines += [f"{t + 1.5 + 0.5 * k:.3f} mouse_motion 150 {20 if k < 4 else -20}" for k in range(8)]
    lines += [f"{t + 6.5:.3f} key Q down", f"{t + 10.5:.3f} key Q up"]
    return "\n".join(lines) + "\n"


def write_manifest(path, rng, version):
    manifest = {
        "ok": True,
        "config_version": version,
        "game_config": {
            "move_speed": round(rng.uniform(6, 14), 2),
            "fly_speed": round(rng.uniform(12, 30), 2),
            "exp_gain_mult": round(rng.uniform(0.5, 3), 2),
            "default_weather": rng.choice(WEATHERS),
            "announcement": f"【翎墟仙音】第 {version} 次调参",
        },
    }
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False)
    os.replace(path + ".new", path)


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def tier_levels(samples, dumps, start, n):
    """The RSS after warm-up and at the end of the tier that grew most, in a windowed run.

    Each dump says which tier was on screen when it was written (its mtime on the soak's clock);
    each RSS sample takes the tier of the nearest dump. After the first quarter (the warm-up) the
    samples fall in an earlier and a later half; per tier, the medians of the two are compared."""
    stamps = []
    for name in sorted(os.listdir(dumps)):
        path = os.path.join(dumps, name)
        try:
            with open(path, encoding="utf-8") as f:
                tier = json.load(f)["graphics"]["current_tier"]
        except (OSError, ValueError, KeyError):
            continue
        stamps.append((os.path.getmtime(path) - (time.time() - time.monotonic()) - start, tier))
    if not stamps:
        return None, None

    def tier_at(t):
        return min(stamps, key=lambda s: abs(s[0] - t))[1]

    def median(xs):
        xs = sorted(xs)
        return xs[len(xs) // 2]

    warm_by, end_by = {}, {}
    for i, (t, mb) in enumerate(samples):
        if n // 4 <= i < (n + n // 4) // 2:
            warm_by.setdefault(tier_at(t), []).append(mb)
        elif i >= (n + n // 4) // 2:
            end_by.setdefault(tier_at(t), []).append(mb)
    worst = None
    for tier in set(warm_by) & set(end_by):
        w, e = median(warm_by[tier]), median(end_by[tier])
        print(f"soak: tier {tier}: {w:.1f} MB after warm-up ({len(warm_by[tier])} samples), "
              f"{e:.1f} MB at the end ({len(end_by[tier])} samples)")
        if worst is None or e / w > worst[1] / worst[0]:
            worst = (w, e)
    return worst if worst else (None, None)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--game", required=True)
    ap.add_argument("--cloud", required=True)
    ap.add_argument("--seconds", type=float, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True, help="folder for the script, the RSS curve and the logs")
    ap.add_argument("--tolerance", type=float, default=5.0, help="allowed RSS growth after warm-up, percent")
    ap.add_argument("--windowed", action="store_true",
                    help="a real window (needs a display) instead of --headless; S is then wall time")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="lingxu-soak-")
    user = os.path.join(work, "user")
    os.makedirs(os.path.join(work, "files"))
    manifest = os.path.join(work, "manifest.json")
    version = 1
    write_manifest(manifest, rng, version)

    cloud_log_path = os.path.join(args.out, "cloud.log")
    cloud_log = open(cloud_log_path, "w")
    cloud = subprocess.Popen([args.cloud, "--port", "0", "--bind", "127.0.0.1", "--manifest", manifest,
                              "--files", os.path.join(work, "files")], stdout=cloud_log, stderr=subprocess.STDOUT)
    port = None
    for _ in range(100):
        with open(cloud_log_path) as f:
            m = re.search(r"listening on http://127\.0\.0\.1:(\d+)", f.read())
        if m:
            port = int(m.group(1))
            break
        time.sleep(0.05)
    if not port:
        print("soak: lingxu-cloud did not start", file=sys.stderr)
        cloud.kill()
        return 1

    game_log = open(os.path.join(args.out, "game.log"), "w")
    try:
        rects = button_rects(args.game, user, [])
        script = os.path.join(args.out, "soak_script.txt")
        dumps = os.path.join(args.out, "dumps")
        with open(script, "w") as f:
            f.write(make_script(rng, args.seconds, rects))
            if args.windowed:  # which tier is on screen when, to compare memory like with like
                shutil.rmtree(dumps, ignore_errors=True)
                os.makedirs(dumps)
                for k in range(int(args.seconds // 2)):
                    f.write(f"{2.0 * k + 1.0:.3f} dump {dumps}/{k:05d}.json\n")
                # Every tier once during the warm-up, each with a climb on the sword and a look all
                # round, so each one's targets and the programs of everything in the world (the
                # driver compiles each for what it meets first) exist before the compared levels.
                if "quality" in rects:
                    x, y, w, h = rects["quality"]
                    for t in (3.0, 15.0, 27.0, 39.0):
                        f.write(f"{t:.3f} touch down 1 {x + w / 2:.0f} {y + h / 2:.0f}\n"
                                f"{t + 0.08:.3f} touch up 1 {x + w / 2:.0f} {y + h / 2:.0f}\n")
                        f.write(warm_up_flight(t + 1.0))
        cmd = [args.game, "--realtime", "--seconds", str(args.seconds), "--seed", str(args.seed), "--input-script",
               script, "--user-data", user, "--server-url", f"http://127.0.0.1:{port}", "--dump-state",
               os.path.join(args.out, "end.json")]
        if not args.windowed:
            cmd.insert(1, "--headless")
        start = time.monotonic()
        game = subprocess.Popen(cmd, stdout=game_log, stderr=subprocess.STDOUT)
        samples = []
        stopping = 0.0  # when SIGTERM was sent
        next_manifest = start + 8.0
        while game.poll() is None:
            now = time.monotonic()
            mb = rss_mb(game.pid)
            if mb is not None:
                samples.append((now - start, mb))
            if now >= next_manifest:
                version += 1
                write_manifest(manifest, rng, version)
                next_manifest = now + 8.0
            if args.windowed and now - start > args.seconds and not stopping:
                game.send_signal(signal.SIGTERM)
                stopping = now
            if stopping and now - stopping > 120:
                game.kill()
                print("soak: the game did not exit within 120 s of SIGTERM (a frame that never ends?)",
                      file=sys.stderr)
                return 1
            if now - start > args.seconds * 3 + 60:
                game.kill()
                print("soak: the game did not finish in time", file=sys.stderr)
                return 1
            time.sleep(2.0)
        code = game.returncode
    finally:
        cloud.terminate()
        cloud.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)

    with open(os.path.join(args.out, "rss.csv"), "w") as f:
        f.write("seconds,rss_mb\n")
        for s, mb in samples:
            f.write(f"{s:.1f},{mb:.1f}\n")
    if code != 0:
        print(f"soak: the game exited with {code}; see {args.out}/game.log", file=sys.stderr)
        return 1
    with open(cloud_log_path) as f:
        polls = f.read().count("GET /api/manifest.php")
    if polls < 2:
        print(f"soak: the game asked for the manifest {polls} times", file=sys.stderr)
        return 1
    if len(samples) < 8:
        print("soak: too few RSS samples", file=sys.stderr)
        return 1

    def median(xs):
        xs = sorted(xs)
        return xs[len(xs) // 2]

    n = len(samples)
    peak = max(mb for _, mb in samples)
    if args.windowed:
        # In a window the memory follows the quality tier the taps pick, since each tier has its own
        # targets: compare each tier's memory in the second half with its own after warm-up.
        warm, end = tier_levels(samples, dumps, start, n)
        if warm is None:
            print("soak: no tier was on screen both after warm-up and at the end", file=sys.stderr)
            return 1
    else:
        warm = median([mb for _, mb in samples[n // 4: n // 4 + max(2, n // 10)]])
        end = median([mb for _, mb in samples[-max(2, n // 10):]])
    growth = (end / warm - 1.0) * 100.0
    print(f"soak: {args.seconds:.0f} s, {polls} manifest polls, {version - 1} manifest changes, RSS after warm-up "
          f"{warm:.1f} MB, at the end {end:.1f} MB ({growth:+.1f} %), peak {peak:.1f} MB")
    if growth > args.tolerance:
        print(f"soak: RSS grew {growth:.1f} % after warm-up (allowed {args.tolerance} %)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

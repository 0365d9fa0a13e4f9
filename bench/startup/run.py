#!/usr/bin/env python3
"""Start-up time and memory of the program against a bare WebKitGTK floor.

Runs orvantide-bench and orvantide-floor alternately under one Xvfb and one
D-Bus session, each start with a fresh XDG_DATA_HOME. For every start it reads
the first-paint time the program prints, waits for things to settle, sums the
resident memory (VmRSS and PSS) of the program and all its descendants (web,
network processes) and ends the whole process group. Prints the medians, the
program/floor ratios and the raw size of the interface's start module.
"""

import argparse
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# Program/floor ratios of the medians; a first start may take a little more,
# as WebKit creates its storage before the page can read it.
GOAL_START = {"returning": 1.30, "first": 1.35}
GOAL_MEMORY = 1.12
# The module the entry page loads before anything can show: raw bytes, in the
# kilobytes of 1000 the interface build reports.
GOAL_MAIN_MODULE = 350_000


def repo_root():
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def children_of():
    """Map of pid -> list of child pids, from /proc."""
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses; fields follow the last ")".
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def descendants(pid):
    kids = children_of()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def memory_kib(pid):
    """(VmRSS, Pss) of one process in KiB; zeros when it is gone."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def process_names(pids):
    names = []
    for p in pids:
        try:
            with open(f"/proc/{p}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def stop_group(proc, pids):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        # Helpers that left the group still die with it.
        for p in pids:
            try:
                os.kill(p, sig)
            except ProcessLookupError:
                pass
        try:
            proc.wait(timeout=3)
            break
        except subprocess.TimeoutExpired:
            continue


def one_start(binary, display, settle, timeout, data_home=None):
    fresh = data_home is None
    if fresh:
        data_home = tempfile.mkdtemp(prefix="orvantide-bench-xdg-")
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=data_home)
    env.pop("WAYLAND_DISPLAY", None)
    proc = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                            start_new_session=True)
    paint = None
    deadline = time.monotonic() + timeout
    try:
        fd = proc.stdout.fileno()
        buf = b""
        while paint is None and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if not ready:
                continue
            chunk = os.read(fd, 4096)
            if not chunk:
                break  # the program ended
            buf += chunk
            for line in buf.decode(errors="replace").splitlines():
                if line.startswith("first-paint-ms "):
                    paint = float(line.split()[1])
        if paint is None:
            return None
        time.sleep(settle)
        pids = descendants(proc.pid)
        totals = [memory_kib(p) for p in pids]
        rss = sum(t[0] for t in totals)
        pss = sum(t[1] for t in totals)
        return {"paint": paint, "rss": rss, "pss": pss, "procs": process_names(pids)}
    finally:
        stop_group(proc, descendants(proc.pid))
        if fresh:
            shutil.rmtree(data_home, ignore_errors=True)


def start_xvfb():
    for n in range(97, 140):
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return xvfb, f":{n}"
            if xvfb.poll() is not None:
                break
            time.sleep(0.05)
        xvfb.kill()
    sys.exit("could not start Xvfb")


def main_module(dist):
    """(path, raw size) of the interface's start module, the script the entry
    page loads; None without a build."""
    try:
        with open(os.path.join(dist, "index.html")) as f:
            html = f.read()
    except OSError:
        return None
    found = re.search(r'<script type="module"[^>]*\ssrc="/?(assets/[^"]+\.js)"', html)
    if not found:
        return None
    path = os.path.join(dist, found.group(1))
    return (path, os.path.getsize(path)) if os.path.exists(path) else None


def mib(kib):
    return kib / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=7, help="starts of each program (default 7)")
    parser.add_argument("--bin-dir", default=os.path.join(repo_root(), "build", "bin"))
    parser.add_argument("--dist", default=os.path.join(repo_root(), "dist"),
                        help="interface build whose start module is weighed")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds between first paint and reading memory")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for a first paint")
    parser.add_argument("--verbose", action="store_true", help="print every start")
    parser.add_argument("--profile", choices=("first", "returning"), default="first",
                        help="first: every start with a new, empty data directory (a first start); "
                             "returning: every start with the data directory a previous start left "
                             "(one unmeasured start makes it), as a returning user starts the program")
    args = parser.parse_args()

    # One session bus for the whole run: without one GTK may wait for a portal.
    if "ORVANTIDE_BENCH_IN_DBUS" not in os.environ:
        env = dict(os.environ, ORVANTIDE_BENCH_IN_DBUS="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)

    programs = {"program": os.path.join(args.bin_dir, "orvantide-bench"),
                "floor": os.path.join(args.bin_dir, "orvantide-floor")}
    for path in programs.values():
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build first (cmake --build build)")

    xvfb, display = start_xvfb()
    results = {name: [] for name in programs}
    failures = 0
    homes = {name: None for name in programs}
    try:
        if args.profile == "returning":
            for name in programs:
                homes[name] = tempfile.mkdtemp(prefix=f"orvantide-bench-{name}-")
                one_start(programs[name], display, 0.5, args.timeout, homes[name])
        for i in range(args.runs):
            # Alternate which one goes first so neither always gets the warmer start.
            order = list(programs) if i % 2 == 0 else list(reversed(programs))
            for name in order:
                r = one_start(programs[name], display, args.settle, args.timeout, homes[name])
                if r is None:
                    failures += 1
                    print(f"{name}: run {i + 1}: no first paint within {args.timeout:.0f} s", file=sys.stderr)
                    continue
                results[name].append(r)
                if args.verbose:
                    print(f"  {name:8} run {i + 1}: first paint {r['paint']:7.1f} ms  "
                          f"RSS {mib(r['rss']):6.1f} MiB  PSS {mib(r['pss']):6.1f} MiB  "
                          f"({', '.join(r['procs'])})")
    finally:
        xvfb.terminate()
        xvfb.wait()
        for home in homes.values():
            if home:
                shutil.rmtree(home, ignore_errors=True)

    if not all(results.values()):
        sys.exit("not enough successful starts to compare")

    med = {name: {k: statistics.median(r[k] for r in rs) for k in ("paint", "rss", "pss")}
           for name, rs in results.items()}
    p, f = med["program"], med["floor"]
    print(f"start-up benchmark ({args.profile} start): {len(results['program'])} starts of orvantide-bench, "
          f"{len(results['floor'])} of orvantide-floor (medians)")
    for name in programs:
        m = med[name]
        print(f"  {name:8} first paint {m['paint']:7.1f} ms   RSS {mib(m['rss']):6.1f} MiB   "
              f"PSS {mib(m['pss']):6.1f} MiB")
    start_ratio = p["paint"] / f["paint"]
    pss_ratio = p["pss"] / f["pss"]
    rss_ratio = p["rss"] / f["rss"]
    goal_start = GOAL_START[args.profile]
    print(f"  ratio    start {start_ratio:.2f} (goal <= {goal_start:.2f}: "
          f"{'met' if start_ratio <= goal_start else 'MISSED'})   "
          f"memory PSS {pss_ratio:.2f} (goal <= {GOAL_MEMORY:.2f}: "
          f"{'met' if pss_ratio <= GOAL_MEMORY else 'MISSED'})   RSS {rss_ratio:.2f}")
    module = main_module(args.dist)
    if module is None:
        print(f"  main module: none found under {args.dist} (goal <= {GOAL_MAIN_MODULE / 1000:.0f} kB: MISSED)")
    else:
        path, size = module
        print(f"  main module {os.path.basename(path)} {size / 1000:.1f} kB (goal <= {GOAL_MAIN_MODULE / 1000:.0f} kB: "
              f"{'met' if size <= GOAL_MAIN_MODULE else 'MISSED'})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

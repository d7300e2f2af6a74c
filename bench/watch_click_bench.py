#!/usr/bin/python3
"""Times the window's answer to a click with no watch and with three watches running.

watch_click (bench/watch_click.cpp) runs in a network namespace of this run, beside pathsim
playing a path of 30 hops rising 5..150 ms behind a TUN device; the watches watch its
destination at the least interval. It prints one line a click; this prints the figures in
Markdown. Started by bench/watch_click, which builds first; run as root.
"""

import argparse
import datetime
import os
import platform
import signal
import statistics
import subprocess
import sys
import tempfile

from trace_bench import DESTINATION, SHAPES, Namespace, Pathsim, cpu_model

PATH = SHAPES[1]  # 30 hops rising 5..150 ms
# A dotted address: the window answers it without asking a name server.
ADDRESS = "198.19.0.1"
RUN_TIMEOUT_S = 600


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def read_phases(output):
    """{watches: (click ms list, failed clicks, rounds per watch, cpu ms, wall ms)}"""
    phases, phase = {}, None
    for line in output.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "phase":
            phase = int(words[1])
            phases[phase] = ([], 0, [], 0.0, 0.0)
        elif phase is None:
            continue
        elif words[0] == "click":
            times, failed, rounds, cpu, wall = phases[phase]
            us = int(words[1])
            if us < 0:
                failed += 1
            else:
                times.append(us / 1000)
            phases[phase] = (times, failed, rounds, cpu, wall)
        elif words[0] == "rounds":
            phases[phase][2].append(int(words[1]))
        elif words[0] == "cpu":
            times, failed, rounds, _, _ = phases[phase]
            phases[phase] = (times, failed, rounds, float(words[1]), float(words[2]))
    return phases


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--clicks", type=int, default=200, help="clicks a phase (default 200)")
    parser.add_argument("--watches", type=int, default=3, help="watches (default 3)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench/watch_click: needs root (network namespaces and TUN devices)")
    driver = os.path.join(args.build_dir, "bench/watch_click")
    pathsim = os.path.join(args.build_dir, "tests/netsim/pathsim")
    for binary in (driver, pathsim):
        if not os.access(binary, os.X_OK):
            sys.exit(f"bench/watch_click: {binary} is missing; build it first")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    namespace = Namespace()
    try:
        with tempfile.TemporaryDirectory(prefix="ipdns-bench-") as workdir:
            sim = Pathsim(pathsim, PATH, os.path.join(workdir, "pathsim.log"))
            try:
                run = subprocess.run(
                    [driver, DESTINATION["4"], ADDRESS, str(args.clicks), str(args.watches)],
                    env={**os.environ, "QT_QPA_PLATFORM": "offscreen"}, capture_output=True,
                    text=True, timeout=RUN_TIMEOUT_S)
            finally:
                sim.stop()
    finally:
        namespace.close()
    if run.returncode != 0:
        print(f"watch_click ended with status {run.returncode}: {run.stderr.strip()}")
    phases = read_phases(run.stdout)

    load = os.getloadavg()
    print(f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
          f"{os.cpu_count()} CPUs ({cpu_model()}), kernel {platform.release()}, load average "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}; path: {PATH.name}\n")
    print("| watches | clicks | median ms | p95 ms | max ms | unanswered | rounds a watch "
          "| rounds/s a watch | CPU of the process |")
    print("|---:|---:|---:|---:|---:|---:|---|---:|---:|")
    for watches, (times, failed, rounds, cpu, wall) in sorted(phases.items()):
        if not times:
            print(f"| {watches} | 0 | | | | {failed} | | | |")
            continue
        rate = statistics.mean(rounds) / (wall / 1000) if rounds and wall else 0
        print(f"| {watches} | {len(times) + failed} | {statistics.median(times):.2f} | "
              f"{percentile(times, 0.95):.2f} | {max(times):.2f} | {failed} | "
              f"{', '.join(map(str, rounds)) or '-'} | {rate:.1f} | "
              f"{100 * cpu / wall if wall else 0:.0f} % |")


if __name__ == "__main__":
    main()

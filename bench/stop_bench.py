#!/usr/bin/python3
"""Times how soon a run ends once the user says so: SIGINT to `ipdns trace`, and Stop, Escape,
closing and destroying the window.

`ipdns trace` runs on a simulated path whose hop 2 is silent (pathsim behind a TUN device in a
network namespace of this run) and gets SIGINT in hop 2's wait; and it traces a name that a
silent name server holds (a UDP socket of this process that never reads), getting SIGINT while
it waits for the lookup. The time runs from the signal to `wait4`. The window's figures come
from window_chain_tests (a chain of namespaces with a silent router and a silent name server),
which prints how long after each word the run ended. Started by bench/stop, which builds first;
run as root.
"""

import argparse
import datetime
import json
import os
import platform
import re
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from trace_bench import DESTINATION, PAUSE_BETWEEN_RUNS_S, Namespace, Path, Pathsim, cpu_model

# Hop 1 answers, hop 2 stays silent, the destination is hop 3.
SILENT_HOP_PATH = Path("3 hops of 5 ms, hop 2 silent", ["5", "silent"], "5")
# Into the silence before the signal: hop 2's timeout is 2.4 s away.
INTO_THE_SILENCE_S = 0.2
# Into the silence before the signal to `ipdns trace --json`, which prints nothing before its
# end: hop 2 falls silent 3.4 s after the start (two requests a second apart, 2.4 s each).
JSON_INTO_THE_SILENCE_S = 3.0
# Into the lookup before the signal; the silent name server holds it for RESOLVER_TIMEOUT_S.
INTO_THE_LOOKUP_S = 0.5
RESOLVER_TIMEOUT_S = 10
SILENT_NAME = "silent.bench.test"
NAME_SERVER = "127.0.0.1"
RUN_TIMEOUT_S = 30
STOPPED = "\nTrace Route Stopped\n"
# What window_in_chain prints: "<word> in the silence: the run ended N ms after it" and
# "trace to a name, Stop: run N ms, ended N ms after it, ...".
WINDOW_FILTER = ("WindowInChain.*:InChain.SilentRouterStopEscapeAndClosingEndTheRunAtOnce:"
                 "InChain.SilentNameServerATraceToANameLetsTheWindowLiveAndStopEndsItAtOnce")
WINDOW_LINES = [
    (re.compile(r"^(\w+) in the silence: the run ended (\d+) ms after it"),
     lambda m: f"{m.group(1)}, in a silent hop's wait"),
    (re.compile(r"^trace to a name, (\w+): run \d+ ms, ended (\d+) ms after it"),
     lambda m: f"{m.group(1)}, in the destination's lookup"),
]


def read_until(process, text, timeout):
    """Reads the process's output until it holds `text`; what was read."""
    out = b""
    end = time.monotonic() + timeout
    while text.encode() not in out:
        left = end - time.monotonic()
        if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
            break
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            break
        out += chunk
    return out.decode(errors="replace")


def signalled(argv, ready, env=None):
    """Starts `argv`, waits for `ready` (a text of its output, or seconds), sends SIGINT and
    returns the ms from the signal to the process's end, its status and its whole output."""
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    if isinstance(ready, str):
        out = read_until(process, ready, RUN_TIMEOUT_S)
        time.sleep(INTO_THE_SILENCE_S)
    else:
        out = ""
        time.sleep(ready)
    start = time.monotonic()
    process.send_signal(signal.SIGINT)
    _, status = os.waitpid(process.pid, 0)
    took = (time.monotonic() - start) * 1000
    process.returncode = os.waitstatus_to_exitcode(status)
    out += process.stdout.read().decode(errors="replace")
    process.stdout.close()
    return took, process.returncode, out


def sigint_in_silent_hop(ipdns, pathsim, runs, workdir):
    sim = Pathsim(pathsim, SILENT_HOP_PATH, os.path.join(workdir, "pathsim.log"))
    times, failures = [], []
    try:
        for _ in range(runs):
            took, status, out = signalled([ipdns, "trace", DESTINATION["4"]], "198.18.1.1")
            if status != 1 or not out.endswith(STOPPED):
                failures.append(f"status {status}: {out!r}")
            times.append(took)
            time.sleep(PAUSE_BETWEEN_RUNS_S)
    finally:
        sim.stop()
    return times, failures


def sigint_with_json(ipdns, pathsim, runs, workdir):
    """SIGINT into `ipdns trace --json` in the silent hop's wait: the one document it prints
    must say the run was stopped and hold the hop shown before it."""
    sim = Pathsim(pathsim, SILENT_HOP_PATH, os.path.join(workdir, "pathsim.log"))
    times, failures = [], []
    try:
        for _ in range(runs):
            took, status, out = signalled([ipdns, "trace", "--json", DESTINATION["4"]],
                                          JSON_INTO_THE_SILENCE_S)
            try:
                document = json.loads(out)
                stopped = document["stop_reason"] == "stopped" and len(document["hops"]) == 1
            except (ValueError, KeyError, TypeError):
                stopped = False
            if status != 1 or not stopped:
                failures.append(f"--json, status {status}: {out!r}")
            times.append(took)
            time.sleep(PAUSE_BETWEEN_RUNS_S)
    finally:
        sim.stop()
    return times, failures


def sigint_in_lookup(ipdns, namespace, runs):
    """The namespace's resolv.conf names a server at NAME_SERVER that never answers: this
    process binds its port and never reads. `ip netns exec` puts the file in place."""
    etc = f"/etc/netns/{namespace.name}"
    os.makedirs(etc, exist_ok=True)
    with open(f"{etc}/resolv.conf", "w") as f:
        f.write(f"nameserver {NAME_SERVER}\noptions timeout:{RESOLVER_TIMEOUT_S} attempts:1\n")
    with open(f"{etc}/hosts", "w") as f:
        f.write("127.0.0.1 localhost\n")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind((NAME_SERVER, 53))
    times, failures = [], []
    try:
        for _ in range(runs):
            took, status, out = signalled(
                ["ip", "netns", "exec", namespace.name, ipdns, "trace", SILENT_NAME],
                INTO_THE_LOOKUP_S)
            if status != 1 or out != STOPPED:
                failures.append(f"status {status}: {out!r}")
            times.append(took)
    finally:
        silent.close()
        for name in ("resolv.conf", "hosts"):
            os.remove(f"{etc}/{name}")
        os.rmdir(etc)
    return times, failures


def window_words(window_chain_tests, runs):
    """How long after each word the window's run ended, by word: ms of every run."""
    times, failures = {}, []
    env = dict(os.environ, GTEST_FILTER=WINDOW_FILTER)
    for _ in range(runs):
        run = subprocess.run([window_chain_tests], env=env, capture_output=True, text=True,
                             timeout=300)
        if run.returncode != 0:
            failures.append(run.stdout[-2000:])
        for line in run.stdout.splitlines():
            for pattern, label in WINDOW_LINES:
                m = pattern.match(line.strip())
                if m:
                    times.setdefault(label(m), []).append(float(m.group(2)))
    return times, failures


def row(what, times):
    if not times:
        return f"| {what} | - | - | - | 0 |"
    return (f"| {what} | {min(times):.1f} | {statistics.median(times):.1f} | "
            f"{max(times):.1f} | {len(times)} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=11, help="signals per case (default 11)")
    parser.add_argument("--window-runs", type=int, default=3,
                        help="runs of window_chain_tests (default 3; 0 skips the window)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench/stop: needs root (network namespaces and TUN devices)")
    ipdns = os.path.join(args.build_dir, "src/app/ipdns")
    pathsim = os.path.join(args.build_dir, "tests/netsim/pathsim")
    window = os.path.join(args.build_dir, "tests/window/window_chain_tests")
    for binary in (ipdns, pathsim):
        if not os.access(binary, os.X_OK):
            sys.exit(f"bench/stop: {binary} is missing; build it first")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    rows, failures = [], []
    namespace = Namespace()
    try:
        with tempfile.TemporaryDirectory(prefix="ipdns-bench-") as workdir:
            times, failed = sigint_in_silent_hop(ipdns, pathsim, args.runs, workdir)
            rows.append(("ipdns, SIGINT in a silent hop's wait", times))
            failures += failed
            times, failed = sigint_with_json(ipdns, pathsim, args.runs, workdir)
            rows.append(("ipdns --json, SIGINT in a silent hop's wait", times))
            failures += failed
            times, failed = sigint_in_lookup(ipdns, namespace, args.runs)
            rows.append(("ipdns, SIGINT in the destination's lookup", times))
            failures += failed
    finally:
        namespace.close()
    if args.window_runs > 0 and os.access(window, os.X_OK):
        by_word, failed = window_words(window, args.window_runs)
        rows += [(f"window, {word}", times) for word, times in by_word.items()]
        failures += failed

    load = os.getloadavg()
    print(f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
          f"{os.cpu_count()} CPUs ({cpu_model()}), kernel {platform.release()}, load average "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}\n")
    print("| from the word to the end of the run | min ms | median ms | max ms | runs |")
    print("|---|---:|---:|---:|---:|")
    for what, times in rows:
        print(row(what, times))
    for failure in failures:
        print(f"\nA run did not end as it should: {failure}")


if __name__ == "__main__":
    main()

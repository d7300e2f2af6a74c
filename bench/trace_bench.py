#!/usr/bin/python3
"""Times `ipdns trace` against the physical limit and against tracepath and traceroute.

Every tool traces the same simulated paths (pathsim behind a TUN device in a network namespace
of this run), over IPv4 and over IPv6, several times each, taking turns. Then the start-up of the app to its first shown
window under Xvfb and the peak memory of both programs. Started by bench/trace, which installs
what is missing and builds first; run as root.
"""

import argparse
import ctypes
import datetime
import os
import platform
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

# The client's address (and the prefix routed into the path) and the destination, by family.
CLIENT = {"4": "198.18.0.1/15", "6": "2001:2::1/48"}
DESTINATION = {"4": "198.19.0.1", "6": "2001:2:0:2::1"}
# The probe timeout of ipdns, and how often it probes a silent TTL before going on.
PROBE_TIMEOUT_MS = 2400
ATTEMPTS_PER_SILENT_HOP = 2
# Goal: within this share of the limit, plus this much per hop.
GOAL_SHARE = 0.02
GOAL_PER_HOP_MS = 1.0
# Lets a tool's unanswered probes drain out of the path before the next tool starts.
PAUSE_BETWEEN_RUNS_S = 0.05
READY_TIMEOUT_S = 5
WINDOW_TIMEOUT_S = 30
FIRST_DISPLAY = 90
# How long the app stays up after its window shows, so its resident memory settles.
APP_SETTLE_S = 1.0
CLONE_NEWNET = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)


@dataclass
class Path:
    name: str
    routers: list  # pathsim node specs of the routers at TTL 1, 2, ...
    destination: str
    family: str = "4"  # "4" or "6"

    def hops(self):
        return len(self.routers) + 1

    def silent(self):
        return sum(1 for r in self.routers if r == "silent")

    def limit_ms(self):
        """What a tracer that probes one TTL at a time as ipdns does cannot beat: every round
        trip, and the full timeout of every attempt at a silent TTL."""
        delays = sum(int(r) for r in self.routers + [self.destination] if r != "silent")
        return delays + self.silent() * ATTEMPTS_PER_SILENT_HOP * PROBE_TIMEOUT_MS


SHAPES = [
    Path("8 hops of 5 ms", ["5"] * 7, "5"),
    Path("15 hops rising 2..30 ms", [str(2 * k) for k in range(1, 15)], "30"),
    Path("30 hops of 10 ms", ["10"] * 29, "10"),
    Path("10 hops of 5 ms, hop 4 silent", ["5", "5", "5", "silent", "5", "5", "5", "5", "5"], "5"),
]
# The same shapes over IPv4 (paths 1 to 4), then over IPv6 (paths 5 to 8).
PATHS = SHAPES + [Path(p.name + ", IPv6", p.routers, p.destination, "6") for p in SHAPES]


@dataclass
class Tool:
    name: str
    argv: list
    reached: callable  # output text -> did the trace reach the destination


def tools(ipdns, family):
    """The tools on a path of `family`: ipdns needs no flag, as the destination is an address
    of that family; the peers are told."""
    destination = DESTINATION[family]
    peer = ["-6"] if family == "6" else []
    return [
        Tool("ipdns", [ipdns, "trace", destination], lambda out: "Trace Route Complete" in out),
        Tool("tracepath", ["tracepath"] + peer + ["-n", destination],
             lambda out: "reached" in out),
        Tool("traceroute",
             ["traceroute"] + peer + ["-I", "-n", "-q", "1", "-N", "1", "-w", "2.4", destination],
             lambda out: out.strip().splitlines()[-1].split()[1:2] == [destination]),
    ]


@dataclass
class Runs:
    wall_ms: list = field(default_factory=list)
    cpu_ms: list = field(default_factory=list)
    probes: list = field(default_factory=list)
    # Where the wall time goes: from start to the first probe, from the first probe to the last
    # answer, from the last answer to exit.
    to_first_probe_ms: list = field(default_factory=list)
    tracing_ms: list = field(default_factory=list)
    after_last_answer_ms: list = field(default_factory=list)
    # How much later than planned the simulator sent its answers: its share of "probing".
    sim_late_us: list = field(default_factory=list)
    # From an answer to the next probe: the tool's own share of "probing".
    reaction_us: list = field(default_factory=list)
    max_rss_kb: int = 0
    failures: list = field(default_factory=list)


def setns(fd):
    if libc.setns(fd, CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "setns: " + os.strerror(err))


class Namespace:
    """A network namespace of this run that the bench process itself works in, so every tool it
    starts runs there without a wrapper adding to its time."""

    def __init__(self):
        self.name = f"ipdns-bench-{os.getpid()}"
        self.home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        fd = os.open(f"/run/netns/{self.name}", os.O_RDONLY)
        try:
            setns(fd)
        finally:
            os.close(fd)
        # /proc/sys/net shows the namespace of the thread that opens it.
        for key, value in [("ipv4/conf/all/rp_filter", "0"), ("ipv4/conf/default/rp_filter", "0"),
                           ("ipv4/ping_group_range", "0 2147483647")]:
            with open(f"/proc/sys/net/{key}", "w") as f:
                f.write(value)

    def close(self):
        setns(self.home)
        os.close(self.home)
        subprocess.run(["ip", "netns", "delete", self.name], check=False)


class Pathsim:
    def __init__(self, binary, path, log):
        self.log = log
        self.offset = 0
        self.process = subprocess.Popen(
            [binary, "--tun", "sim0", "--address", CLIENT[path.family], "--hops",
             ",".join(path.routers), "--dest", DESTINATION[path.family], "--dest-delay",
             path.destination, "--log", log],
            stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], READY_TIMEOUT_S)
        if not ready or not self.process.stdout.readline().startswith("ready"):
            self.stop()
            raise RuntimeError("pathsim did not come up")

    def events_since_last(self):
        """The probes and answers logged since the last call: (monotonic seconds, "probe" or
        "answer", fields)."""
        with open(self.log) as f:
            f.seek(self.offset)
            text = f.read()
            self.offset = f.tell()
        events = []
        for line in text.splitlines():
            words = line.split()
            if len(words) >= 2 and words[1] in ("probe", "answer"):
                fields = dict(w.split("=", 1) for w in words[2:] if "=" in w)
                events.append((float(words[0]), words[1], fields))
        return events

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=5)
        self.process.stdout.close()


def spawn(argv, env=None, stdout_path=os.devnull):
    actions = [(os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    return os.posix_spawnp(argv[0], argv, env if env is not None else os.environ,
                           file_actions=actions)


def probe_key(fields):
    return (fields.get("id"), fields.get("seq"), fields.get("sport"), fields.get("dport"))


def answer_lateness_us(events, path):
    """For each answer: how long after the planned delay past its probe the simulator sent it."""
    sent = {}
    late = []
    for t, what, fields in events:
        key = probe_key(fields)
        if what == "probe":
            sent[key] = t
        elif key in sent:
            node = int(fields["node"])
            planned = path.routers[node - 1] if node <= len(path.routers) else path.destination
            late.append((t - sent.pop(key) - int(planned) / 1000) * 1e6)
    return late


def reaction_us(events):
    """For each probe that follows an answer: how long after the answer it came."""
    gaps = []
    last_answer = None
    for t, what, _ in events:
        if what == "answer":
            last_answer = t
        elif last_answer is not None:
            gaps.append((t - last_answer) * 1e6)
            last_answer = None
    return gaps


def run_once(tool, out_path):
    """Start and exit (monotonic seconds), CPU time and whether the trace got through."""
    start = time.monotonic()
    pid = spawn(tool.argv, stdout_path=out_path)
    _, status, usage = os.wait4(pid, 0)
    end = time.monotonic()
    with open(out_path) as f:
        output = f.read()
    ok = os.waitstatus_to_exitcode(status) == 0 and tool.reached(output)
    cpu_ms = (usage.ru_utime + usage.ru_stime) * 1000
    return start, end, cpu_ms, ok, output


def peak_rss_kb(tool, workdir):
    """Peak resident memory of one run, measured by GNU time: it forks the tool from its own
    small process. (A child that this Python process spawns would count Python's memory from
    before its exec in its own peak.)"""
    report = os.path.join(workdir, "rss.txt")
    pid = spawn(["/usr/bin/time", "-f", "%M", "-o", report] + tool.argv)
    os.waitpid(pid, 0)
    with open(report) as f:
        return int(f.read().split()[-1])


def bench_path(path, pathsim_binary, ipdns, runs, workdir):
    log = os.path.join(workdir, "pathsim.log")
    out = os.path.join(workdir, "out.txt")
    sim = Pathsim(pathsim_binary, path, log)
    results = {}
    try:
        order = tools(ipdns, path.family)
        for tool in order:
            results[tool.name] = Runs()
            # One untimed run each, so that no tool's first timed run pays for cold caches.
            run_once(tool, out)
        for round_number in range(runs):
            # Taking turns, each round starting with another tool, spreads slow moments of the
            # machine over all of them.
            shift = round_number % len(order)
            for tool in order[shift:] + order[:shift]:
                sim.events_since_last()
                start, end, cpu, ok, output = run_once(tool, out)
                time.sleep(PAUSE_BETWEEN_RUNS_S)
                events = sim.events_since_last()
                r = results[tool.name]
                r.wall_ms.append((end - start) * 1000)
                r.cpu_ms.append(cpu)
                probes = [t for t, what, _ in events if what == "probe"]
                answers = [t for t, what, _ in events if what == "answer" and t <= end]
                r.probes.append(len(probes))
                r.sim_late_us.extend(answer_lateness_us(events, path))
                r.reaction_us.extend(reaction_us(events))
                if probes and answers:
                    r.to_first_probe_ms.append((probes[0] - start) * 1000)
                    r.tracing_ms.append((answers[-1] - probes[0]) * 1000)
                    r.after_last_answer_ms.append((end - answers[-1]) * 1000)
                if not ok:
                    r.failures.append(output)
            print(f"  {path.name}: round {round_number + 1}/{runs} done", file=sys.stderr)
        for tool in order:
            sim.events_since_last()
            results[tool.name].max_rss_kb = peak_rss_kb(tool, workdir)
            time.sleep(PAUSE_BETWEEN_RUNS_S)
    finally:
        sim.stop()
    return results


def vm_hwm_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def connect_x(xdisplay, name, xvfb, xvfb_log):
    """A connection to the new server, as soon as it takes one."""
    deadline = time.monotonic() + READY_TIMEOUT_S * 2
    while True:
        try:
            return xdisplay.Display(name)
        except Exception:
            if xvfb.poll() is not None or time.monotonic() > deadline:
                xvfb_log.seek(0)
                raise RuntimeError(f"Xvfb {name} took no connection:\n"
                                   + xvfb_log.read().decode(errors="replace"))
            time.sleep(0.05)


def measure_app(app, runs):
    """Start-up to the first shown window (the MapNotify of its top-level window under Xvfb)
    and peak resident memory, per run."""
    from Xlib import X, display as xdisplay

    # A display number of its own, away from the ones that test runs and desktops take.
    number = next(n for n in range(FIRST_DISPLAY, FIRST_DISPLAY + 100)
                  if not os.path.exists(f"/tmp/.X{n}-lock"))
    name = f":{number}"
    xvfb_log = tempfile.TemporaryFile()
    xvfb = subprocess.Popen(["Xvfb", name, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                            stdout=subprocess.DEVNULL, stderr=xvfb_log)
    try:
        x = connect_x(xdisplay, name, xvfb, xvfb_log)
        root = x.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        x.sync()
        env = dict(os.environ, DISPLAY=name, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        startups, rss = [], []
        window = None
        for _ in range(runs):
            while x.pending_events():
                x.next_event()
            start = time.perf_counter()
            pid = spawn([app], env=env)
            shown = None
            deadline = start + WINDOW_TIMEOUT_S
            while shown is None and time.perf_counter() < deadline:
                if x.pending_events() == 0:
                    select.select([x.fileno()], [], [], 0.05)
                while shown is None and x.pending_events():
                    event = x.next_event()
                    if event.type == X.MapNotify and event.event == root:
                        shown = time.perf_counter()
                        geometry = event.window.get_geometry()
                        window = (f"\"{event.window.get_wm_name()}\" "
                                  f"{geometry.width}x{geometry.height}")
                done, _ = os.waitpid(pid, os.WNOHANG)
                if done:
                    raise RuntimeError(f"{app} ended before it showed a window")
            if shown is None:
                os.kill(pid, signal.SIGKILL)
                os.wait4(pid, 0)
                raise RuntimeError(f"{app} showed no window within {WINDOW_TIMEOUT_S} s")
            time.sleep(APP_SETTLE_S)
            # The peak of the app's own memory since its exec; its rusage would also count
            # this Python process, from which it was spawned.
            rss.append(vm_hwm_kb(pid))
            os.kill(pid, signal.SIGTERM)
            os.wait4(pid, 0)
            startups.append((shown - start) * 1000)
        x.close()
        return startups, rss, window
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)
        xvfb_log.close()


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def fmt(ms):
    return f"{ms:.1f}"


def report(results, runs):
    print()
    print(f"Date: {datetime.datetime.now().astimezone():%Y-%m-%d %H:%M %Z}; "
          f"machine: {os.cpu_count()} CPUs ({cpu_model()}), kernel {platform.release()}; "
          f"{runs} runs per tool and path, medians of wall time from start to exit.")
    print()
    print("| path | limit ms | ipdns ms | tracepath ms | traceroute ms | ipdns/limit "
          "| ipdns/tracepath | ipdns/traceroute | goal |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for path, res in results:
        med = {name: statistics.median(r.wall_ms) for name, r in res.items()}
        limit = path.limit_ms()
        ipdns = med["ipdns"]
        if path.silent():
            goal = "n/a (silent TTL costs 2 x 2400 ms by design)"
        else:
            bound = limit * (1 + GOAL_SHARE) + GOAL_PER_HOP_MS * path.hops()
            near = ipdns <= bound
            fastest = ipdns <= min(med["tracepath"], med["traceroute"])
            goal = "met" if near and fastest else (
                f"missed ({'> ' + fmt(bound) + ' ms' if not near else 'slower than a peer'})")
        print(f"| {path.name} | {limit} | {fmt(ipdns)} | {fmt(med['tracepath'])} "
              f"| {fmt(med['traceroute'])} | {ipdns / limit:.3f} | {ipdns / med['tracepath']:.2f} "
              f"| {ipdns / med['traceroute']:.2f} | {goal} |")
    print()
    print("Where the time goes (medians, ms): start to first probe / first probe to last answer "
          "/ last answer to exit; probes per run; CPU per run; peak resident memory:")
    print()
    print("| path | tool | to first probe | probing | after last answer | probes "
          "| simulator late per answer, us | answer to next probe, us | CPU ms | peak RSS MiB |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for path, res in results:
        for name, r in res.items():
            def m(values):
                return fmt(statistics.median(values)) if values else "-"
            print(f"| {path.name} | {name} | {m(r.to_first_probe_ms)} | {m(r.tracing_ms)} "
                  f"| {m(r.after_last_answer_ms)} | {statistics.median(r.probes):g} "
                  f"| {statistics.median(r.sim_late_us):.0f} "
                  f"| {statistics.median(r.reaction_us):.0f} "
                  f"| {m(r.cpu_ms)} | {r.max_rss_kb / 1024:.1f} |")
    for path, res in results:
        for name, r in res.items():
            if r.failures:
                print(f"\nWARNING: {name} did not reach the destination on \"{path.name}\" in "
                      f"{len(r.failures)} run(s); last output:\n{r.failures[-1]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=5, help="runs per tool and path (default 5)")
    parser.add_argument("--app-runs", type=int, default=5,
                        help="start-ups of the app to time (default 5; 0 skips them)")
    parser.add_argument("--paths", help="comma-separated numbers of the paths to run (1-based; "
                        "1 to 4 over IPv4, 5 to 8 the same over IPv6)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench/trace: needs root (network namespaces and TUN devices)")

    ipdns = os.path.join(args.build_dir, "src/app/ipdns")
    app = os.path.join(args.build_dir, "src/app/ipdns-lookup")
    pathsim = os.path.join(args.build_dir, "tests/netsim/pathsim")
    for binary in (ipdns, pathsim):
        if not os.access(binary, os.X_OK):
            sys.exit(f"bench/trace: {binary} is missing; build it first")
    paths = PATHS
    if args.paths:
        paths = [PATHS[int(i) - 1] for i in args.paths.split(",")]

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    results = []
    namespace = Namespace()
    try:
        with tempfile.TemporaryDirectory(prefix="ipdns-bench-") as workdir:
            for path in paths:
                results.append((path, bench_path(path, pathsim, ipdns, args.runs, workdir)))
    finally:
        namespace.close()
    report(results, args.runs)

    print()
    if args.app_runs <= 0:
        print("App start-up: skipped (--app-runs 0).")
    elif not os.access(app, os.X_OK):
        print(f"App start-up: skipped, {app} does not exist (yet).")
    else:
        startups, rss, window = measure_app(app, args.app_runs)
        print(f"App start-up to its first shown window ({window}; Xvfb, {len(startups)} runs): "
              f"median "
              f"{fmt(statistics.median(startups))} ms (min {fmt(min(startups))}, "
              f"max {fmt(max(startups))}); peak resident memory {max(rss) / 1024:.1f} MiB "
              f"(window shown for {APP_SETTLE_S:g} s).")


if __name__ == "__main__":
    main()

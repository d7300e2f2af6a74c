#!/usr/bin/python3
"""Times `ipdns trace` against the limit and against tracepath and traceroute.

Every tool traces the same simulated paths (pathsim behind a TUN device in a network namespace
of this run), over IPv4 and over IPv6, several times each, taking turns: paths that answer at
every hop, paths with silent routers, destinations behind long silences, and a destination that
drops echo requests. Then the window on the same paths, driven by window_trace, and the start-up
of the app to its first shown window under Xvfb, and the peak memory of both programs.
Started by bench/trace, which installs what is missing and builds first; run as root.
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
# The probe timeout of ipdns, how long after a silent TTL's first request its second leaves
# (both wait the whole timeout), and how many silent TTLs in a row end a trace.
PROBE_TIMEOUT_MS = 2400
RETRY_AFTER_MS = 1000
SILENT_HOPS_IN_A_ROW = 5
# How many TTLs ipdns lets wait for an answer at once, unless told otherwise.
TTL_WINDOW = 16
STOPPED_LINE = f"Trace Route Stopped: no answer from {SILENT_HOPS_IN_A_ROW} hops in a row"
# Goal on a path that answers at every hop: within this much of the limit (the destination's
# round trip), and no slower than this factor times parallel traceroute (`-I -q 1`).
GOAL_OVER_LIMIT_MS = 15
GOAL_PEER_FACTOR = 1.05
# Goal on a path with silence: every whole trace, start to exit, within one probe timeout and
# 2 s (the second request to a silent TTL leaves 1 s after its first; the rest is start-up and
# the TTLs that answer).
SILENT_GOAL_MS = PROBE_TIMEOUT_MS + 2000
# Lets a tool's unanswered probes drain out of the path before the next tool starts.
PAUSE_BETWEEN_RUNS_S = 0.05
READY_TIMEOUT_S = 5
WINDOW_TIMEOUT_S = 30
FIRST_DISPLAY = 90
# How long the app stays up after its window shows, so its resident memory settles.
APP_SETTLE_S = 1.0
CLONE_NEWNET = 0x40000000
# The window's times by path name, when window_trace was built: (ms per run, failed displays).
window_times = {}

libc = ctypes.CDLL(None, use_errno=True)


@dataclass
class Path:
    name: str
    routers: list  # pathsim node plans of the routers at TTL 1, 2, ...
    destination: str  # the destination's node plan: a delay in ms, or "silent" (drops all)
    family: str = "4"  # "4" or "6"

    def hops(self):
        return len(self.routers) + 1

    def answers(self):
        """Whether the destination answers."""
        return self.destination != "silent"

    def node(self, ttl):
        """The plan of the node whose answer a probe of `ttl` gets."""
        return self.routers[ttl - 1] if ttl < self.hops() else self.destination

    def outcome(self, window=TTL_WINDOW):
        """What ipdns with `window` TTLs in flight shows: the TTLs it shows as timed out, and
        whether it reaches the destination. A run of silent TTLs ends the trace after five
        unless a TTL beyond it answers; that TTL is probed only if the silent ones leave it
        room in the window (the TTLs that answer settle at once)."""
        timed_out = []
        ttl = 1
        while ttl <= self.hops():
            if self.node(ttl) != "silent":
                ttl += 1
                continue
            run = 0
            while ttl + run <= self.hops() and self.node(ttl + run) == "silent":
                run += 1
            # Past a silent destination the silence goes on.
            answered_beyond = ttl + run <= self.hops()
            if not answered_beyond or (run >= SILENT_HOPS_IN_A_ROW and run >= window):
                timed_out += range(ttl, ttl + SILENT_HOPS_IN_A_ROW)
                return timed_out, False
            timed_out += range(ttl, ttl + run)
            ttl += run
        return timed_out, True

    def silent_ttls(self):
        """The TTLs that ipdns shows as timed out."""
        return self.outcome()[0]

    def destination_rtt_ms(self):
        return int(self.destination) if self.answers() else 0

    def limit_ms(self, window=TTL_WINDOW):
        """What a tracer with `window` TTLs in flight from the start cannot beat: the moment
        the destination's answer comes, its TTL leaving at once or, past the window, as soon
        as the earliest TTL in flight settles; and where it shows a silent TTL, that TTL is
        final only when its second request, 1 s after the first, has waited the whole timeout.
        Silent TTLs wait together."""
        limit = 0
        if self.answers():
            settles = []  # when the TTLs in flight settle
            for ttl in range(1, self.hops() + 1):
                node = self.node(ttl)
                rtt = RETRY_AFTER_MS + PROBE_TIMEOUT_MS if node == "silent" else int(node)
                launch = 0
                if len(settles) >= window:
                    settles.sort()
                    launch = settles.pop(0)
                settles.append(launch + rtt)
            limit = settles[-1]
        if self.silent_ttls():
            limit = max(limit, RETRY_AFTER_MS + PROBE_TIMEOUT_MS)
        return limit


SHAPES = [
    Path("10 hops rising 5..50 ms", [str(5 * k) for k in range(1, 10)], "50"),
    Path("30 hops rising 5..150 ms", [str(5 * k) for k in range(1, 30)], "150"),
    Path("10 hops of 5 ms, hops 3 and 7 silent",
         ["5", "5", "silent", "5", "5", "5", "silent", "5", "5"], "5"),
    Path("destination behind 6 silent routers", ["silent"] * 6, "5"),
    Path("destination behind 10 silent routers", ["silent"] * 10, "5"),
    Path("10 hops of 5 ms, destination drops echo requests", ["5"] * 9, "silent"),
]
# The same shapes over IPv4 (paths 1 to 6), then over IPv6 (paths 7 to 12).
PATHS = SHAPES + [Path(p.name + ", IPv6", p.routers, p.destination, "6") for p in SHAPES]


@dataclass
class Tool:
    name: str
    argv: list
    as_expected: callable  # (output text, exit status, path) -> did the trace end as it should


# The tools' names, as the tables show them.
IPDNS = "ipdns"
IPDNS_ONE = "ipdns --window 1"
TRACEPATH = "tracepath"
TRACEROUTE_PARALLEL = "traceroute -I -q 1"
TRACEROUTE_SINGLE = "traceroute -q 1 -N 1"
TRACEROUTE_DEFAULT = "traceroute -I"
BASELINE = "ipdns (baseline)"


def display_as_expected(output, complete, path, window=TTL_WINDOW):
    """"Request timed out." at the TTLs where ipdns with `window` TTLs in flight shows silence
    and no other; "Trace Route Complete" where it reaches the destination, else stopped after
    the run of silent TTLs."""
    timed_out = [int(line.split("\t")[1]) for line in output.splitlines()
                 if line.startswith("Hop #") and line.endswith("Request timed out.")]
    expected, reached = path.outcome(window)
    if timed_out != expected:
        return False
    if reached:
        return complete and output.rstrip().endswith("Trace Route Complete")
    return not complete and output.rstrip().endswith(STOPPED_LINE)


def ipdns_as_expected(window=TTL_WINDOW):
    return lambda output, status, path: display_as_expected(output, status == 0, path, window)


def peer_as_expected(reached):
    """A peer ends as it should when it reaches the destination exactly when the destination
    answers; it has no way of its own to end early before one that does not."""
    return lambda output, status, path: (reached(output) == path.answers()
                                         and (status == 0 or not path.answers()))


def traceroute_reached(destination):
    def reached(output):
        lines = output.strip().splitlines()
        return bool(lines) and lines[-1].split()[1:2] == [destination]
    return reached


def tools(ipdns, family, baseline=None):
    """The tools on a path of `family`: ipdns needs no flag, as the destination is an address
    of that family; the peers are told. `baseline`, another build of ipdns, runs beside them."""
    destination = DESTINATION[family]
    peer = ["-6"] if family == "6" else []
    compared = [Tool(BASELINE, [baseline, "trace", destination], ipdns_as_expected())]
    return [
        Tool(IPDNS, [ipdns, "trace", destination], ipdns_as_expected()),
        Tool(IPDNS_ONE, [ipdns, "trace", destination, "--window", "1"], ipdns_as_expected(1)),
        *(compared if baseline else []),
        # In parallel: one probe per TTL, 16 in flight.
        Tool(TRACEROUTE_PARALLEL, ["traceroute"] + peer + ["-I", "-n", "-q", "1", destination],
             peer_as_expected(traceroute_reached(destination))),
        Tool(TRACEPATH, ["tracepath"] + peer + ["-n", destination],
             peer_as_expected(lambda out: "reached" in out)),
        Tool(TRACEROUTE_SINGLE,
             ["traceroute"] + peer + ["-I", "-n", "-q", "1", "-N", "1", "-w", "2.4", destination],
             peer_as_expected(traceroute_reached(destination))),
        # As it comes: 3 probes per TTL, 16 in flight, waits of up to 5 s cut short by answers
        # from the same or later TTLs.
        Tool(TRACEROUTE_DEFAULT, ["traceroute"] + peer + ["-I", "-n", destination],
             peer_as_expected(traceroute_reached(destination))),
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
    # The closest two requests to one TTL came, per run where a TTL got more than one.
    repeat_gap_ms: list = field(default_factory=list)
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


def closest_repeat_ms(events):
    """The shortest time between two probes with the same TTL, or None if no TTL got two."""
    last = {}
    gaps = []
    for t, what, fields in events:
        if what != "probe":
            continue
        ttl = fields.get("ttl")
        if ttl in last:
            gaps.append((t - last[ttl]) * 1000)
        last[ttl] = t
    return min(gaps) if gaps else None


def run_once(tool, path, out_path):
    """Start and exit (monotonic seconds), CPU time and whether the trace ended as it should."""
    start = time.monotonic()
    pid = spawn(tool.argv, stdout_path=out_path)
    _, status, usage = os.wait4(pid, 0)
    end = time.monotonic()
    with open(out_path) as f:
        output = f.read()
    ok = tool.as_expected(output, os.waitstatus_to_exitcode(status), path)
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


def bench_path(path, pathsim_binary, ipdns, baseline, window_driver, runs, workdir):
    log = os.path.join(workdir, "pathsim.log")
    out = os.path.join(workdir, "out.txt")
    sim = Pathsim(pathsim_binary, path, log)
    results = {}
    try:
        order = tools(ipdns, path.family, baseline)
        for tool in order:
            results[tool.name] = Runs()
            # One untimed run each, so that no tool's first timed run pays for cold caches: a
            # millisecond or so, which counts on a path that answers. With silence on the path
            # runs take seconds, a peer's up to a minute, and the warm-up is left out.
            if not path.silent_ttls():
                run_once(tool, path, out)
                time.sleep(PAUSE_BETWEEN_RUNS_S)
        for round_number in range(runs):
            # Taking turns, each round starting with another tool, spreads slow moments of the
            # machine over all of them.
            shift = round_number % len(order)
            for tool in order[shift:] + order[:shift]:
                sim.events_since_last()
                start, end, cpu, ok, output = run_once(tool, path, out)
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
                repeat = closest_repeat_ms(events)
                if repeat is not None:
                    r.repeat_gap_ms.append(repeat)
                if probes and answers:
                    r.to_first_probe_ms.append((probes[0] - start) * 1000)
                    r.tracing_ms.append((answers[-1] - probes[0]) * 1000)
                    r.after_last_answer_ms.append((end - answers[-1]) * 1000)
                if not ok:
                    r.failures.append(output)
            print(f"  {path.name}: round {round_number + 1}/{runs} done", file=sys.stderr)
        if window_driver:
            window_times[path.name] = window_runs(window_driver, path, runs, workdir)
        # Silence costs the tools time, not memory: their peaks come from the paths that answer.
        for tool in order if not path.silent_ttls() else []:
            sim.events_since_last()
            results[tool.name].max_rss_kb = peak_rss_kb(tool, workdir)
            time.sleep(PAUSE_BETWEEN_RUNS_S)
    finally:
        sim.stop()
    return results


def window_runs(driver, path, runs, workdir):
    """The window on `path`, `runs` traces in windows of their own driven by window_trace: the
    time from the click to the run's end, ms, and how many runs did not end as they should."""
    out = os.path.join(workdir, "window.txt")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    pid = spawn([driver, DESTINATION[path.family], str(runs)], env=env, stdout_path=out)
    os.waitpid(pid, 0)
    with open(out) as f:
        text = f.read()
    times, failures = [], []
    for block in text.split("\nend\n"):
        if not block.startswith("run "):
            continue
        first, _, display = block.partition("\n")
        us = int(first.split()[1])
        complete = display.rstrip().endswith("Trace Route Complete")
        if us < 0 or not display_as_expected(display, complete, path):
            failures.append(display)
        else:
            times.append(us / 1000)
    return times, failures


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


def spread(values):
    """The smallest, the median and the largest of `values`, as the tables show them."""
    return " / ".join(fmt(v) for v in (min(values), statistics.median(values), max(values)))


def goal(path, times, peer_median=None):
    """Whether `times` (ipdns's or the window's runs) met the goal on `path`, and if not, by
    how much they missed: on a path with silence the slowest run counts, else the median."""
    if path.silent_ttls():
        slowest = max(times)
        if slowest <= SILENT_GOAL_MS:
            return f"met (slowest {fmt(slowest)} <= {SILENT_GOAL_MS} ms)"
        return f"missed (slowest {fmt(slowest)} ms, {fmt(slowest - SILENT_GOAL_MS)} ms over)"
    median = statistics.median(times)
    misses = []
    bound = path.limit_ms() + GOAL_OVER_LIMIT_MS
    if median > bound:
        misses.append(f"{fmt(median - bound)} ms over the limit + {GOAL_OVER_LIMIT_MS} ms")
    if peer_median is not None and median > GOAL_PEER_FACTOR * peer_median:
        misses.append(f"{fmt(median - GOAL_PEER_FACTOR * peer_median)} ms over "
                      f"{GOAL_PEER_FACTOR:g} x {TRACEROUTE_PARALLEL}")
    return "met" if not misses else "missed (" + "; ".join(misses) + ")"


def report(results, runs, silent_runs):
    print()
    print(f"Date: {datetime.datetime.now().astimezone():%Y-%m-%d %H:%M %Z}; "
          f"machine: {os.cpu_count()} CPUs ({cpu_model()}), kernel {platform.release()}; "
          f"{runs} runs per tool on paths that answer, {silent_runs} on paths with silence; "
          f"wall time from start to exit, ms, min / median / max; ratios of medians.")
    print()
    names = list(results[0][1]) if results else []
    print(f"| path | destination RTT ms | limit ms | {' | '.join(names)} "
          f"| ipdns/{TRACEROUTE_PARALLEL} | ipdns − limit | goal |")
    print("|---|---:|---:|" + "---:|" * (len(names) + 2) + "---|")
    for path, res in results:
        med = {name: statistics.median(r.wall_ms) for name, r in res.items()}
        limit = path.limit_ms()
        ipdns = med[IPDNS]
        times = " | ".join(spread(r.wall_ms) for r in res.values())
        print(f"| {path.name} | {path.destination_rtt_ms()} | {limit} | {times} | {ipdns / med[TRACEROUTE_PARALLEL]:.2f} "
              f"| {fmt(ipdns - limit)} | {goal(path, res[IPDNS].wall_ms, med[TRACEROUTE_PARALLEL])} |")
    if window_times:
        print()
        print("The window (window_trace: from the click on Trace Route to the button enabled "
              "again, no process start), ms, min / median / max:")
        print()
        print(f"| path | limit ms | window | {IPDNS} median | window/{TRACEROUTE_PARALLEL} "
              "| goal |")
        print("|---|---:|---:|---:|---:|---|")
        for path, res in results:
            times, failures = window_times.get(path.name, ([], []))
            if not times:
                print(f"| {path.name} | {path.limit_ms()} | - | - | - | no run ended |")
                continue
            peer = statistics.median(res[TRACEROUTE_PARALLEL].wall_ms)
            print(f"| {path.name} | {path.limit_ms()} | {spread(times)} "
                  f"| {fmt(statistics.median(res[IPDNS].wall_ms))} "
                  f"| {statistics.median(times) / peer:.2f} | {goal(path, times, peer)} |")
            if failures:
                print(f"\nWARNING: the window did not end as it should on \"{path.name}\" in "
                      f"{len(failures)} run(s); last display:\n{failures[-1]}\n")
    print()
    print("Where the time goes (medians, ms): start to first probe / first probe to last answer "
          "/ last answer to exit; probes per run; the closest two probes to one TTL came in any "
          "run; CPU per run; peak resident memory:")
    print()
    print("| path | tool | to first probe | probing | after last answer | probes "
          "| closest repeat at a TTL, ms | simulator late per answer, us "
          "| answer to next probe, us | CPU ms | peak RSS MiB |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for path, res in results:
        for name, r in res.items():
            def m(values, digits=1):
                return f"{statistics.median(values):.{digits}f}" if values else "-"
            repeat = fmt(min(r.repeat_gap_ms)) if r.repeat_gap_ms else "-"
            print(f"| {path.name} | {name} | {m(r.to_first_probe_ms)} | {m(r.tracing_ms)} "
                  f"| {m(r.after_last_answer_ms)} | {statistics.median(r.probes):g} "
                  f"| {repeat} | {m(r.sim_late_us, 0)} | {m(r.reaction_us, 0)} "
                  f"| {m(r.cpu_ms)} | {fmt(r.max_rss_kb / 1024) if r.max_rss_kb else '-'} |")
    for path, res in results:
        for name, r in res.items():
            if r.failures:
                print(f"\nWARNING: {name} did not end as it should on \"{path.name}\" in "
                      f"{len(r.failures)} run(s); last output:\n{r.failures[-1]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=5, help="runs per tool and path (default 5)")
    parser.add_argument("--silent-runs", type=int, default=2,
                        help="runs per tool on paths with silence, where the peers take up to a "
                        "minute a run (default 2)")
    parser.add_argument("--app-runs", type=int, default=5,
                        help="start-ups of the app to time (default 5; 0 skips them)")
    parser.add_argument("--paths", help="comma-separated numbers of the paths to run (1-based; "
                        "1 to 6 over IPv4, 7 to 12 the same over IPv6)")
    parser.add_argument("--baseline-build-dir",
                        help="another build (of an earlier commit, say) whose ipdns runs beside "
                        "the tools, taking turns with them")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench/trace: needs root (network namespaces and TUN devices)")

    ipdns = os.path.join(args.build_dir, "src/app/ipdns")
    app = os.path.join(args.build_dir, "src/app/ipdns-lookup")
    pathsim = os.path.join(args.build_dir, "tests/netsim/pathsim")
    window_driver = os.path.join(args.build_dir, "bench/window_trace")
    if not os.access(window_driver, os.X_OK):
        print(f"bench/trace: {window_driver} is missing; the window is skipped", file=sys.stderr)
        window_driver = None
    baseline = None
    if args.baseline_build_dir:
        baseline = os.path.join(args.baseline_build_dir, "src/app/ipdns")
    for binary in (ipdns, pathsim, baseline or ipdns):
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
                runs = args.silent_runs if path.silent_ttls() else args.runs
                timed = bench_path(path, pathsim, ipdns, baseline, window_driver, runs, workdir)
                results.append((path, timed))
    finally:
        namespace.close()
    report(results, args.runs, args.silent_runs)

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

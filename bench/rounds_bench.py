#!/usr/bin/python3
"""Compares the per-hop loss and delay of `ipdns trace --rounds` with mtr's on lossy paths.

pathsim plays paths of 10 hops (behind a TUN device in a network namespace of this run) where a
router answers only every second probe whose TTL runs out there but forwards everything, where
the link after a router drops 30 % of the probes it carries (drawn from a fixed seed), and
where delays swing in cycles; over IPv4 and IPv6. `ipdns trace --rounds N --interval S --json`
and `mtr -n -r -c N -i S --json` each measure every path; the table sets their loss and mean
delay hop by hop beside what the simulator plays, and the time each run takes. Then two timings
of ipdns alone: N rounds on a 10-hop path against N x interval + 2.4 s + 0.5 s, and SIGINT after
5 rounds against 100 ms (the report must hold 5 rounds). First, the peak memory of each output
form over a few and over many rounds on 30 hops of 1 ms (GNU time), at root's short intervals so
that many rounds take minutes, not hours. Started by bench/rounds, which installs what is
missing and builds first; run as root.
"""

import argparse
import datetime
import json
import os
import platform
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

from trace_bench import DESTINATION, PAUSE_BETWEEN_RUNS_S, PROBE_TIMEOUT_MS, Namespace, Path
from trace_bench import Pathsim, cpu_model

# What the end of the rounds may take past N intervals: the last round's wait, and a margin.
END_SLACK_S = PROBE_TIMEOUT_MS / 1000 + 0.5
STOP_GOAL_MS = 100
ROUNDS_BEFORE_SIGINT = 5
RUN_TIMEOUT_S = 600
LOSS_PCT = 30
# The output forms whose memory is measured over many rounds.
MEMORY_FORMS = ("--json", "--json-lines", "text")
MEMORY_RUN_TIMEOUT_S = 3600
PING_GROUP_RANGE = "/proc/sys/net/ipv4/ping_group_range"


@dataclass
class LossyPath:
    path: Path
    # Per hop 1..10 what the simulator plays: the share of probes that get no answer (in %),
    # and the mean delay of the answers that come (ms).
    loss_pct: list
    delay_ms: list


def cycle_mean(node):
    """The mean delay of the answers a node plan gives; ignores its options."""
    answers = node.split("/")[0].split("|")
    delays = [int(a) for a in answers if a != "silent"]
    return statistics.mean(delays)


def cycle_answered(node):
    answers = node.split("/")[0].split("|")
    return sum(a != "silent" for a in answers) / len(answers)


def lose_share(node):
    for option in node.split("/")[1:]:
        if option.startswith("lose:"):
            return int(option[len("lose:"):]) / 100
    return 0.0


def lossy(name, routers, destination, family):
    """A path and what it should show: the answer of hop k is missing when a lossy link short of
    k dropped the probe, or when hop k itself did not answer it."""
    nodes = routers + [destination]
    loss, delay = [], []
    through = 1.0
    for node in nodes:
        loss.append(100 * (1 - through * cycle_answered(node)))
        delay.append(cycle_mean(node))
        through *= 1 - lose_share(node)
    suffix = ", IPv6" if family == "6" else ""
    return LossyPath(Path(name + suffix, routers, destination, family), loss, delay)


def shapes(family):
    limited = ["5", "5", "5|silent/cycle"] + ["5"] * 6
    dropping = ["5"] * 3 + [f"5/lose:{LOSS_PCT}"] + ["5"] * 5
    # Every node swings in its own cycle (2 to 30 ms); hop 3 answers half, hop 6's link drops.
    jitter = [f"{k}|{k + 6}|{k + 2}|{k + 12}|{k + 1}/cycle" for k in range(2, 20, 2)]
    jitter[2] = "6|silent|12|silent/cycle"
    jitter[5] += f"/lose:{LOSS_PCT}"
    return [
        lossy("hop 3 answers half, 10 hops of 5 ms", limited, "5", family),
        lossy(f"{LOSS_PCT} % lost after hop 4, 10 hops of 5 ms", dropping, "5", family),
        lossy(f"jittery delays, hop 3 answers half, {LOSS_PCT} % lost after hop 6", jitter,
              "20|26|22|32|21/cycle", family),
    ]


def read_until_lines(process, text, count, timeout):
    """Reads the process's output until `count` lines hold `text`; what was read."""
    out = b""
    end = time.monotonic() + timeout
    while out.decode(errors="replace").count(text) < count:
        left = end - time.monotonic()
        if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
            break
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            break
        out += chunk
    return out.decode(errors="replace")


def run_timed(argv, out_path):
    start = time.monotonic()
    with open(out_path, "w") as out:
        status = subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL,
                                timeout=RUN_TIMEOUT_S).returncode
    took = time.monotonic() - start
    with open(out_path) as f:
        return took, status, f.read()


def ipdns_hops(text):
    """Per TTL: (loss %, mean delay ms or None, answers_limited, loss_from_here)."""
    document = json.loads(text)
    hops = {}
    for hop in document["hops"]:
        stats = hop["stats"]
        hops[hop["ttl"]] = (stats["loss_pct"], stats["avg_ms"], hop.get("answers_limited"),
                            hop.get("loss_from_here"))
    return hops, document


def mtr_hops(text):
    """Per TTL: (loss %, mean delay ms or None). mtr numbers its hubs from 1."""
    hubs = json.loads(text)["report"]["hubs"]
    hops = {}
    for hub in hubs:
        answered = hub["host"] != "???"
        hops[int(hub["count"])] = (hub["Loss%"], hub["Avg"] if answered else None)
    return hops


def pct(value):
    return "-" if value is None else f"{value:.0f}"


def ms(value):
    return "-" if value is None else f"{value:.1f}"


def dealt(sim, hops):
    """Per hop, the share (in %) of the probes of the last run to that TTL that the simulator
    left without an answer (lost on a link or not answered). A tool that counts every request
    reports it; round 1 of ipdns asks a TTL that stays silent twice and counts it once."""
    sent, unanswered = [0] * (hops + 1), [0] * (hops + 1)
    for _, event, fields in sim.events_since_last():
        if event != "probe":
            continue
        # Round 1 also sends TTLs beyond the destination's; those are no hop of the report.
        hop = int(fields["ttl"])
        if hop > hops:
            continue
        sent[hop] += 1
        unanswered[hop] += fields["answer"] not in ("time-exceeded", "echo-reply")
    return [100 * unanswered[h] / sent[h] if sent[h] else None for h in range(1, hops + 1)]


def compare(lossy_path, pathsim, ipdns, rounds, interval, workdir):
    """One run of each tool on the path; the table's rows and the two run times."""
    path = lossy_path.path
    destination = DESTINATION[path.family]
    peer = ["-6"] if path.family == "6" else ["-4"]
    out = os.path.join(workdir, "out.json")
    sim = Pathsim(pathsim, path, os.path.join(workdir, "pathsim.log"))
    try:
        ipdns_s, ipdns_status, ipdns_text = run_timed(
            [ipdns, "trace", "--rounds", str(rounds), "--interval", str(interval), "--json",
             destination], out)
        ipdns_dealt = dealt(sim, path.hops())
        time.sleep(PAUSE_BETWEEN_RUNS_S)
        mtr_s, mtr_status, mtr_text = run_timed(
            ["mtr"] + peer + ["-n", "-r", "-c", str(rounds), "-i", str(interval), "--json",
                              destination], out)
        mtr_dealt = dealt(sim, path.hops())
    finally:
        sim.stop()
    problems = []
    try:
        ours, document = ipdns_hops(ipdns_text)
    except (ValueError, KeyError, TypeError) as error:
        ours, document = {}, {}
        problems.append(f"ipdns (status {ipdns_status}): {error}: {ipdns_text[:300]!r}")
    try:
        theirs = mtr_hops(mtr_text)
    except (ValueError, KeyError, TypeError) as error:
        theirs = {}
        problems.append(f"mtr (status {mtr_status}): {error}: {mtr_text[:300]!r}")
    rows = []
    for ttl in range(1, path.hops() + 1):
        loss, avg, limited, from_here = ours.get(ttl, (None, None, None, None))
        mtr_loss, mtr_avg = theirs.get(ttl, (None, None))
        marks = ", ".join(m for m, on in (("answers limited", limited),
                                          ("loss from here", from_here)) if on)
        rows.append(f"| {ttl} | {pct(lossy_path.loss_pct[ttl - 1])} | "
                    f"{pct(ipdns_dealt[ttl - 1])} | {pct(loss)} | {pct(mtr_dealt[ttl - 1])} | "
                    f"{pct(mtr_loss)} | {ms(lossy_path.delay_ms[ttl - 1])} | {ms(avg)} | "
                    f"{ms(mtr_avg)} | {marks} |")
    done = document.get("rounds", {}).get("done") if document else None
    return rows, ipdns_s, mtr_s, done, problems


def end_on_time(pathsim, ipdns, rounds, interval, workdir):
    """N rounds on 10 hops of 5 ms: the run's time and its bound."""
    path = Path("10 hops of 5 ms", ["5"] * 9, "5")
    sim = Pathsim(pathsim, path, os.path.join(workdir, "pathsim.log"))
    try:
        took, status, text = run_timed(
            [ipdns, "trace", "--rounds", str(rounds), "--interval", str(interval), "--json",
             DESTINATION["4"]], os.path.join(workdir, "out.json"))
    finally:
        sim.stop()
    bound = rounds * interval + END_SLACK_S
    try:
        done = json.loads(text)["rounds"]["done"]
    except (ValueError, KeyError, TypeError):
        done = None
    return took, bound, status, done


def sigint_after_rounds(pathsim, ipdns, interval, runs, workdir):
    """SIGINT once the 5th round's event has come (--json-lines), and in text mode half an
    interval after the 5th round has left: the time from the signal to the end, and what the
    report says of the rounds done."""
    path = Path("10 hops of 5 ms", ["5"] * 9, "5")
    sim = Pathsim(pathsim, path, os.path.join(workdir, "pathsim.log"))
    results = {"--json-lines": [], "text": []}
    failures = []
    try:
        for _ in range(runs):
            argv = [ipdns, "trace", "--rounds", "1000", "--interval", str(interval),
                    "--json-lines", DESTINATION["4"]]
            process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            seen = read_until_lines(process, '"event":"round"', ROUNDS_BEFORE_SIGINT,
                                    RUN_TIMEOUT_S)
            took, status, rest = stop(process)
            try:
                done = json.loads((seen + rest).strip().splitlines()[-1])["rounds"]["done"]
            except (ValueError, KeyError, TypeError, IndexError):
                done = None
            results["--json-lines"].append(took)
            if status != 1 or done is None or done < ROUNDS_BEFORE_SIGINT:
                failures.append(f"--json-lines: status {status}, rounds done {done}")
            time.sleep(PAUSE_BETWEEN_RUNS_S)

            # Text: round 1 ends with the destination's line, a few ms after it started;
            # round k leaves k - 1 intervals after round 1 did (each TTL at most once an
            # interval), so half an interval after round 5 has left, 5 rounds are done.
            argv = [ipdns, "trace", "--rounds", "1000", "--interval", str(interval),
                    DESTINATION["4"]]
            process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            seen = read_until_lines(process, "Trace Route Complete", 1, RUN_TIMEOUT_S)
            time.sleep(interval * (ROUNDS_BEFORE_SIGINT - 1 + 0.5))
            took, status, rest = stop(process)
            results["text"].append(took)
            sent = table_sent(rest)
            said = f"{ROUNDS_BEFORE_SIGINT} of 1000 rounds done" in rest
            if status != 1 or sent != ROUNDS_BEFORE_SIGINT or not said:
                failures.append(f"text: status {status}, Snt {sent}: {rest[-400:]!r}")
            time.sleep(PAUSE_BETWEEN_RUNS_S)
    finally:
        sim.stop()
    return results, failures


def peak_memory(pathsim, ipdns, counts, interval, workdir):
    """Peak resident memory of `ipdns trace --rounds N` on 30 hops of 1 ms in each output form,
    for each N of `counts`: (form, N, seconds, status, rounds done, stop reason, output MB,
    peak RSS kB).
    GNU time forks ipdns from its own small process: a child of this Python process would count
    Python's memory from before its exec in its own peak."""
    path = Path("30 hops of 1 ms", ["1"] * 29, "1")
    out = os.path.join(workdir, "memory.out")
    report = os.path.join(workdir, "rss.txt")
    # pathsim logs every probe: a log of its own, emptied per run, keeps the disk free.
    log = os.path.join(workdir, "memory-pathsim.log")
    sim = Pathsim(pathsim, path, log)
    rows = []
    # Root falls back to a raw socket where ping sockets are not open to it. A ping socket on 30
    # answering hops at these rates at times has a request refused ("No route to host": an ICMP
    # error still pending on the socket), which would end a long run early; the raw socket, which
    # takes its errors as datagrams, does not.
    with open(PING_GROUP_RANGE) as f:
        ping_groups = f.read()
    with open(PING_GROUP_RANGE, "w") as f:
        f.write("1 0")
    try:
        for form in MEMORY_FORMS:
            for rounds in counts:
                argv = [ipdns, "trace", "--rounds", str(rounds), "--interval", str(interval)]
                argv += [form] if form != "text" else []
                argv.append(DESTINATION["4"])
                start = time.monotonic()
                with open(out, "w") as sink:
                    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv,
                                            stdout=sink, stderr=subprocess.DEVNULL,
                                            timeout=MEMORY_RUN_TIMEOUT_S).returncode
                took = time.monotonic() - start
                with open(report) as f:
                    peak_kb = int(f.read().split()[-1])
                done, reason = rounds_done(form, out)
                rows.append((form, rounds, took, status, done, reason,
                             os.path.getsize(out) / 1e6, peak_kb))
                os.truncate(log, 0)
                time.sleep(PAUSE_BETWEEN_RUNS_S)
    finally:
        with open(PING_GROUP_RANGE, "w") as f:
            f.write(ping_groups)
        sim.stop()
        os.remove(out)
    return rows


def rounds_done(form, out):
    """The rounds done and the stop reason that the output reports, read without loading the
    document whole; (None, None) where it does not say (a text report of every round says
    nothing of either)."""
    with open(out, "rb") as f:
        if form == "--json":
            # "done" and the reason come near the start, before the hops; the whole must parse.
            head = f.read(4096).decode(errors="replace")
            try:
                f.seek(0)
                json.load(f)
            except ValueError:
                return None, "not valid JSON"
            reason = head[head.find('"stop_reason": "') + 16:].split('"')[0]
            at = head.find('"done": ')
            return (int(head[at + 8:head.index(",", at)]) if at >= 0 else None), reason
        if form == "--json-lines":
            f.seek(max(0, os.path.getsize(out) - 65536))
            end = json.loads(f.read().decode(errors="replace").strip().splitlines()[-1])
            return end.get("rounds", {}).get("done"), end.get("stop_reason")
    return None, None


def stop(process):
    start = time.monotonic()
    os.kill(process.pid, signal.SIGINT)  # not send_signal: it reaps a process that has ended
    _, status = os.waitpid(process.pid, 0)
    took = (time.monotonic() - start) * 1000
    rest = process.stdout.read().decode(errors="replace")
    process.stdout.close()
    return took, os.waitstatus_to_exitcode(status), rest


def table_sent(text):
    """The Snt of the destination's row in the report's table, or None."""
    sent = None
    header = False
    for line in text.splitlines():
        words = line.split()
        if words[:2] == ["Hop", "Address"]:
            header = True
        elif header and len(words) >= 4 and words[0].isdigit() and words[3].isdigit():
            sent = int(words[3])
    return sent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rounds", type=int, default=50, help="rounds per run (default 50)")
    parser.add_argument("--interval", type=float, default=0.2,
                        help="seconds between rounds (default 0.2)")
    parser.add_argument("--stop-runs", type=int, default=5,
                        help="SIGINTs per output form (default 5)")
    parser.add_argument("--memory-rounds", default="100,10000",
                        help="rounds of each run whose peak memory is measured, on 30 hops "
                             "(default 100,10000; empty: none)")
    parser.add_argument("--memory-interval", type=float, default=0.003,
                        help="seconds between those rounds (default 0.003: as root, short "
                             "enough for 10000 rounds in half a minute, long enough for "
                             "ipdns to keep up)")
    parser.add_argument("--only-memory", action="store_true",
                        help="measure the memory alone, not the losses, times and SIGINTs")
    args = parser.parse_args()
    memory_counts = [int(n) for n in args.memory_rounds.split(",") if n]
    if os.geteuid() != 0:
        sys.exit("bench/rounds: needs root (network namespaces, TUN devices, short intervals)")
    ipdns = os.path.join(args.build_dir, "src/app/ipdns")
    pathsim = os.path.join(args.build_dir, "tests/netsim/pathsim")
    for binary in (ipdns, pathsim):
        if not os.access(binary, os.X_OK):
            sys.exit(f"bench/rounds: {binary} is missing; build it first")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    tables, problems, memory = [], [], []
    end, stops = None, {}
    namespace = Namespace()
    try:
        with tempfile.TemporaryDirectory(prefix="ipdns-rounds-") as workdir:
            if memory_counts:
                print("  memory over many rounds", file=sys.stderr)
                memory = peak_memory(pathsim, ipdns, memory_counts, args.memory_interval, workdir)
            for family in (() if args.only_memory else ("4", "6")):
                for lossy_path in shapes(family):
                    print(f"  {lossy_path.path.name}", file=sys.stderr)
                    rows, ipdns_s, mtr_s, done, failed = compare(
                        lossy_path, pathsim, ipdns, args.rounds, args.interval, workdir)
                    tables.append((lossy_path.path.name, rows, ipdns_s, mtr_s, done))
                    problems += failed
            if not args.only_memory:
                print("  the end of the rounds", file=sys.stderr)
                end = end_on_time(pathsim, ipdns, args.rounds, args.interval, workdir)
                print("  SIGINT after 5 rounds", file=sys.stderr)
                stops, failed = sigint_after_rounds(pathsim, ipdns, max(args.interval, 1.0),
                                                    args.stop_runs, workdir)
                problems += failed
    finally:
        namespace.close()

    load = os.getloadavg()
    mtr_version = "mtr not run" if args.only_memory else subprocess.run(
        ["mtr", "--version"], capture_output=True, text=True).stdout.strip()
    print(f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
          f"{os.cpu_count()} CPUs ({cpu_model()}), kernel {platform.release()}, load average "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}; {mtr_version}; {args.rounds} rounds, "
          f"interval {args.interval} s\n")
    for name, rows, ipdns_s, mtr_s, done in tables:
        print(f"{name}: ipdns {ipdns_s:.2f} s ({done} rounds done), mtr {mtr_s:.2f} s\n")
        print("| hop | loss % played | dealt to ipdns | ipdns loss % | dealt to mtr | "
              "mtr loss % | delay played ms | ipdns avg ms | mtr avg ms | ipdns marks |")
        print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
        for row in rows:
            print(row)
        print()
    print_memory(memory)
    for problem in problems:
        print(f"\nA run did not end as it should: {problem}")
    if end is None:
        return
    took, bound, status, done = end
    whole = status == 0 and done == args.rounds
    verdict = "met" if whole and took <= bound else "MISSED"
    print(f"{args.rounds} rounds at {args.interval} s on 10 hops of 5 ms: {took:.2f} s "
          f"(bound {bound:.2f} s: {verdict}), status {status}, {done} rounds done\n")
    print("| SIGINT after 5 rounds, to the end of the run | min ms | median ms | max ms | runs |")
    print("|---|---:|---:|---:|---:|")
    for form, times in stops.items():
        if times:
            print(f"| ipdns {form} | {min(times):.1f} | {statistics.median(times):.1f} | "
                  f"{max(times):.1f} | {len(times)} |")


def print_memory(rows):
    """The peak memory table, and per form what each round added to the peak between the
    fewest and the most rounds."""
    if not rows:
        return
    print("| form | rounds | wall s | status | rounds done | stop reason | output MB | "
          "peak RSS MB |")
    print("|---|---:|---:|---:|---:|---|---:|---:|")
    for form, rounds, took, status, done, reason, size, peak_kb in rows:
        print(f"| {form} | {rounds} | {took:.1f} | {status} | {'-' if done is None else done} | "
              f"{reason or '-'} | {size:.1f} | {peak_kb / 1024:.1f} |")
    print()
    for form in MEMORY_FORMS:
        runs = sorted((rounds, peak_kb) for f, rounds, *_, peak_kb in rows if f == form)
        if len(runs) >= 2 and runs[-1][0] > runs[0][0]:
            (few, low), (many, high) = runs[0], runs[-1]
            slope = (high - low) * 1024 / (many - few)
            print(f"{form}: {many} rounds peak {(high - low) / 1024:+.2f} MB over {few} rounds, "
                  f"{slope:.1f} bytes a round")
    print()


if __name__ == "__main__":
    main()

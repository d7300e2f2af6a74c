#!/usr/bin/python3
"""Counts the traces that show one branch of a path balanced per flow.

pathsim puts a load balancer in front of hops 2 to 7 that hashes what routers that split
traffic per flow hash (addresses, protocol, type of service or traffic class, flow label and the
first 4 bytes after the IP header: ICMP type, code and checksum, or UDP ports) and sends each
flow over one of two branches of routers. Every tool traces the path many times; a trace shows
one branch when every router it prints at hops 2 to 7 belongs to the same branch. Over IPv4 and
IPv6. Started by bench/flow, which installs what is missing and builds first; run as root.
"""

import argparse
import datetime
import ipaddress
import os
import platform
import select
import subprocess
import sys
import tempfile
import time

from trace_bench import CLIENT, DESTINATION, PAUSE_BETWEEN_RUNS_S, READY_TIMEOUT_S, Namespace
from trace_bench import spawn

ROUTERS = ["1"] * 8
DESTINATION_DELAY = "1"
BALANCED = (2, 7)
# Who may open ping sockets: ipdns run as root takes a ping socket when everyone may, and falls
# back to a raw socket when nobody may.
PING_GROUPS = {"ping": "0 2147483647", "raw": "1 0"}
# The routers of the second branch answer from 198.18.2.k and 2001:2:0:3::k; the first
# branch's from 198.18.1.k and 2001:2:0:1::k.
BRANCH_NETWORKS = {
    0: [ipaddress.ip_network("198.18.1.0/24"), ipaddress.ip_network("2001:2:0:1::/64")],
    1: [ipaddress.ip_network("198.18.2.0/24"), ipaddress.ip_network("2001:2:0:3::/64")],
}


def tools(ipdns, family):
    destination = DESTINATION[family]
    peer = ["-6"] if family == "6" else []
    return [
        ("ipdns trace (ping socket)", "ping", [ipdns, "trace", destination]),
        ("ipdns trace (raw socket)", "raw", [ipdns, "trace", destination]),
        ("traceroute -I", "ping", ["traceroute"] + peer + ["-I", "-n", destination]),
        ("traceroute -I -q 1 -N 1", "ping",
         ["traceroute"] + peer + ["-I", "-n", "-q", "1", "-N", "1", "-w", "2.4", destination]),
        ("tracepath", "ping", ["tracepath"] + peer + ["-n", destination]),
    ]


def branch_of(token):
    """The branch of a router address at a balanced hop, or None for any other text."""
    try:
        address = ipaddress.ip_address(token.strip("():"))
    except ValueError:
        return None
    for branch, networks in BRANCH_NETWORKS.items():
        for network in networks:
            if address.version == network.version and address in network:
                hop = int(address) - int(network.network_address)
                if BALANCED[0] <= hop <= BALANCED[1]:
                    return branch
    return None


def branches_shown(output):
    return {b for line in output.splitlines() for b in map(branch_of, line.split())
            if b is not None}


def set_ping_groups(value):
    # /proc/sys/net shows the namespace of the thread that opens it: the bench's own.
    with open("/proc/sys/net/ipv4/ping_group_range", "w") as f:
        f.write(value)


def start_pathsim(binary, family, log):
    process = subprocess.Popen(
        [binary, "--tun", "sim0", "--address", CLIENT[family], "--hops", ",".join(ROUTERS),
         "--dest", DESTINATION[family], "--dest-delay", DESTINATION_DELAY,
         "--balance", f"{BALANCED[0]}-{BALANCED[1]}", "--log", log],
        stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([process.stdout], [], [], READY_TIMEOUT_S)
    if not ready or not process.stdout.readline().startswith("ready"):
        process.terminate()
        process.wait(timeout=5)
        raise RuntimeError("pathsim did not come up")
    return process


def bench_family(family, pathsim, ipdns, runs, workdir):
    out = os.path.join(workdir, "out.txt")
    sim = start_pathsim(pathsim, family, os.path.join(workdir, "pathsim.log"))
    rows = []
    try:
        for name, sockets, argv in tools(ipdns, family):
            set_ping_groups(PING_GROUPS[sockets])
            one, both, none = 0, 0, 0
            for _ in range(runs):
                pid = spawn(argv, stdout_path=out)
                os.waitpid(pid, 0)
                with open(out) as f:
                    shown = branches_shown(f.read())
                if len(shown) == 1:
                    one += 1
                elif shown:
                    both += 1
                else:
                    none += 1
                time.sleep(PAUSE_BETWEEN_RUNS_S)
            rows.append((name, one, both, none))
            print(f"  IPv{family} {name}: {one} of {runs} on one branch", file=sys.stderr)
    finally:
        set_ping_groups(PING_GROUPS["ping"])
        sim.terminate()
        sim.wait(timeout=5)
        sim.stdout.close()
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=20, help="traces per tool and family "
                        "(default 20)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench/flow: needs root (network namespaces and TUN devices)")
    ipdns = os.path.join(args.build_dir, "src/app/ipdns")
    pathsim = os.path.join(args.build_dir, "tests/netsim/pathsim")
    for binary in (ipdns, pathsim):
        if not os.access(binary, os.X_OK):
            sys.exit(f"bench/flow: {binary} is missing; build it first")

    results = []
    namespace = Namespace()
    try:
        with tempfile.TemporaryDirectory(prefix="ipdns-flow-") as workdir:
            for family in ("4", "6"):
                results.append((family, bench_family(family, pathsim, ipdns, args.runs, workdir)))
    finally:
        namespace.close()

    print()
    print(f"Date: {datetime.datetime.now().astimezone():%Y-%m-%d %H:%M %Z}; kernel "
          f"{platform.release()}; {len(ROUTERS)} routers of {ROUTERS[0]} ms and the destination, "
          f"hops {BALANCED[0]} to {BALANCED[1]} balanced per flow over two branches; "
          f"{args.runs} traces per tool and family.")
    print()
    print("| family | tool | traces on one branch | traces showing both | no balanced hop shown |")
    print("|---|---|---:|---:|---:|")
    for family, rows in results:
        for name, one, both, none in rows:
            print(f"| IPv{family} | {name} | {one} of {args.runs} | {both} | {none} |")


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ipdns-lookup ipdns

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the app needs a desktop." >&2
  exit 1
fi

# A trace sends ICMP: say so before the first trace fails, when this user can neither open a
# ping socket nor a raw one.
if [ "$(id -u)" -ne 0 ]; then
  read -r low high < /proc/sys/net/ipv4/ping_group_range || { low=1; high=0; }
  allowed=no
  for group in $(id -G); do
    if [ "$group" -ge "$low" ] && [ "$group" -le "$high" ]; then allowed=yes; fi
  done
  if [ "$allowed" = no ]; then
    echo "run.sh: note: traces need ICMP. Allow ping sockets for your groups with" >&2
    echo "  sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"" >&2
    echo "or give the binary the raw-socket capability (see README.md)." >&2
  fi
fi

exec ./build/src/app/ipdns-lookup

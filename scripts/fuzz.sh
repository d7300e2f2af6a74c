#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, starting from the
# seed corpus in fuzz/corpus (copied, so the repository stays as it is). Any crash or
# sanitizer report fails the script. FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${FUZZ_SECONDS:-60}"
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz
for target in icmp_decode profile location_file; do
  # A location database's header alone takes 4200 bytes.
  max_len=4096
  [ "$target" = location_file ] && max_len=65536
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  cp fuzz/corpus/"$target"/* "$work"/
  echo "== fuzz_$target for ${seconds}s"
  status=0
  ./build-fuzz/fuzz_"$target" -max_total_time="$seconds" -print_final_stats=1 \
    -max_len="$max_len" -timeout=10 "$work" >"$work.log" 2>&1 || status=$?
  grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done|^fuzz_' "$work.log" || true
  [ "$status" -eq 0 ] || { tail -n 60 "$work.log"; exit "$status"; }
  # The decoders' answers go on to the book of requests that a socket runs: both of its
  # outcomes must have come up, or the matcher was not exercised.
  if [ "$target" = icmp_decode ] &&
    ! grep -qE ' [1-9][0-9]* answers taken .*, [1-9][0-9]* answering none' "$work.log"; then
    echo "fuzz_icmp_decode: the book of requests did not see both outcomes" >&2
    exit 1
  fi
  rm -f "$work.log"
  rm -rf "$work"
  trap - EXIT
done

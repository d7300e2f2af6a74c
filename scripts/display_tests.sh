#!/usr/bin/env bash
# Runs the window tests on real displays, each on a display of its own: a virtual X display
# (Xvfb) and a headless Wayland compositor (Weston), where the suite otherwise runs offscreen.
# Usage: scripts/display_tests.sh BUILD_DIR. Each run is bounded in time; whatever is started
# here is ended on exit.
set -euo pipefail
build="$1"
tests="$build/tests/window/window_tests"
limit=600s
runtime="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$runtime"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$runtime"

echo "== window tests on Xvfb"
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 -u "$displayfd" number
QT_QPA_PLATFORM=xcb DISPLAY=":$number" timeout "$limit" "$tests"

echo "== window tests on headless Weston"
socket="wayland-ipdns-$$"
weston --backend=headless-backend.so --use-pixman --socket="$socket" --idle-time=0 \
  --width=1280 --height=1024 >"$runtime/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$runtime/$socket" ] && break; sleep 0.1; done
if [ ! -S "$runtime/$socket" ]; then
  cat "$runtime/weston.log" >&2
  echo "display_tests.sh: Weston did not start" >&2
  exit 1
fi
# A headless Weston has no seat. Qt 6.4's text input then follows a missing input device on
# a key release in a text field and crashes; input methods play no part in these tests.
QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$socket" QT_IM_MODULE=none timeout "$limit" "$tests"

#!/usr/bin/env bash
# Takes docs/window-idle.png, docs/window-trace.png and docs/window-trace-ipv6.png: the app on
# a virtual X display, idle, and after completed traces with "Resolve Host  IP Addresses"
# checked across a chain of network namespaces made here (client, two routers, destination,
# every link with an IPv4 and an IPv6 address; names from the client's own hosts file), once
# to a name with an IPv4 address and once to a name with only an IPv6 address. Then
# docs/window-idle-dark.png and docs/window-trace-dark.png: the same under a dark desktop
# theme (Qt's GTK platform theme, Adwaita's dark variant). Then docs/window-wayland.png and
# docs/window-wayland-scale2.png: the app native on a headless Weston at scale 1 and 2, framed
# by its own caption and close button, after a trace started through the accessibility bus (a headless
# compositor has no keyboard or pointer). Then docs/watch-light.png, docs/watch-dark.png and
# docs/watch-wayland.png: a watch window on the chain's destination after some rounds at the
# least interval, its chart on the whole run, with a fifth of what router2 forwards to the
# destination dropped, under each theme on X and under Weston (on the X display, so that keys
# reach it). Everything made here is removed on exit, also on failure. Needs root.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "screenshots.sh: needs root to make network namespaces" >&2
  exit 1
fi
./scripts/setup.sh docs/packages.txt
build="${BUILD_DIR:-build}"  # another build folder may be named in BUILD_DIR
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target ipdns-lookup
app="$(cd "$build" && pwd)/src/app/ipdns-lookup"
out="$PWD/docs"

tag="ipdns-shot-$$"
client="$tag-client"
router1="$tag-r1"
router2="$tag-r2"
destination="$tag-dest"
namespaces=("$client" "$router1" "$router2" "$destination")
xvfb_pid=""
wm_pid=""
app_pid=""
weston_pid=""
runtime="$(mktemp -d)"

cleanup() {
  set +e  # every step runs, whatever the one before it returned
  for pid in "$app_pid" "$wm_pid" "$xvfb_pid" "$weston_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
  done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "/etc/netns/$client" "$runtime"
}
trap cleanup EXIT

# client 10.71.1.2 -- 10.71.1.1 router1 10.71.2.1 -- 10.71.2.2 router2 10.71.3.1 -- 10.71.3.2 destination
# and the same in IPv6: 10.71.N.M is 2001:db8:71:N::M.
for ns in "${namespaces[@]}"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  # Addresses serve at once, without a second of duplicate address detection.
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
done
connect() {  # ns_a if_a host_a ns_b if_b host_b link: 10.71.LINK.HOST/24, 2001:db8:71:LINK::HOST/64
  local n="$7"
  ip link add "$2" netns "$1" type veth peer name "$5" netns "$4"
  ip -n "$1" addr add "10.71.$n.$3/24" dev "$2"
  ip -n "$4" addr add "10.71.$n.$6/24" dev "$5"
  ip -n "$1" addr add "2001:db8:71:$n::$3/64" dev "$2" nodad
  ip -n "$4" addr add "2001:db8:71:$n::$6/64" dev "$5" nodad
  ip -n "$1" link set "$2" up
  ip -n "$4" link set "$5" up
}
connect "$client" eth0 2 "$router1" west 1 1
connect "$router1" east 1 "$router2" west 2 2
connect "$router2" east 1 "$destination" eth0 2 3
for router in "$router1" "$router2"; do
  ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
done
ip -n "$client" route add default via 10.71.1.1
ip -n "$router1" route add 10.71.3.0/24 via 10.71.2.2
ip -n "$router2" route add 10.71.1.0/24 via 10.71.2.1
ip -n "$destination" route add default via 10.71.3.1
ip -n "$client" -6 route add default via 2001:db8:71:1::1
ip -n "$router1" -6 route add 2001:db8:71:3::/64 via 2001:db8:71:2::2
ip -n "$router2" -6 route add 2001:db8:71:1::/64 via 2001:db8:71:2::1
ip -n "$destination" -6 route add default via 2001:db8:71:3::1

mkdir -p "/etc/netns/$client"
cat > "/etc/netns/$client/hosts" <<'HOSTS'
127.0.0.1 localhost
10.71.1.1 router1.lab
10.71.2.2 router2.lab
10.71.3.2 destination.lab
2001:db8:71:1::1 router1.lab
2001:db8:71:2::2 router2.lab
2001:db8:71:3::2 destination6.lab
HOSTS
# No name server: every name comes from the hosts file above, and nothing leaves the chain.
echo "# names come from the hosts file only" > "/etc/netns/$client/resolv.conf"

display_number=90
while [ -e "/tmp/.X11-unix/X$display_number" ]; do display_number=$((display_number + 1)); done
export DISPLAY=":$display_number"
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.1; done
# A window manager, so that the pictures show the window's caption and frame.
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
sleep 1

# The app reaches the display through its socket file, which the namespace does not hide.
# start_app [VARIABLE=VALUE ...]: starts it with those in its environment, its window in $window.
start_app() {
  ip netns exec "$client" env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb \
    XDG_RUNTIME_DIR="$(mktemp -d)" "$@" "$app" &
  app_pid=$!
  window=$(xdotool search --sync --onlyvisible --name '^IP/DNS LookUp/Trace Route$' | head -n 1)
  sleep 1
  xdotool windowfocus --sync "$window"
}
stop_app() {
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
# Controls at 96 dpi (15 twips a pixel): Check1, the edit field of Combo1, then Trace.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
trace_to() {
  click 200 242
  xdotool key --window "$window" ctrl+a
  xdotool type --window "$window" --delay 20 "$1"
  click 428 260
  sleep 4
}
shot() { import -frame -window "$window" "$out/$1"; }

start_app
shot window-idle.png
click 14 304
trace_to destination.lab
shot window-trace.png
# A name with only an IPv6 address: the same trace over ICMPv6.
trace_to destination6.lab
shot window-trace-ipv6.png
stop_app

start_app QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
shot window-idle-dark.png
click 14 304
trace_to destination.lab
shot window-trace-dark.png
stop_app

# Under Weston: the app on Qt's Wayland platform, a trace started through the accessibility
# bus, and Weston's own screenshot of its output.
export XDG_RUNTIME_DIR="$runtime"
wayland_shot() {  # scale picture
  local scale="$1" socket="wayland-shot-$$-$1"
  weston --backend=headless-backend.so --use-pixman --debug --socket="$socket" \
    --width=$((560 * scale)) --height=$((620 * scale)) --scale="$scale" --idle-time=0 \
    >/dev/null 2>&1 &
  weston_pid=$!
  for _ in $(seq 100); do [ -S "$runtime/$socket" ] && break; sleep 0.1; done
  ip netns exec "$client" env XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" \
    dbus-run-session -- /usr/bin/python3 - "$app" <<'PY'
import subprocess, sys, time
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib
Gio.bus_get_sync(Gio.BusType.SESSION, None).call_sync(
    "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
    GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
    None, Gio.DBusCallFlags.NONE, -1, None)
app = subprocess.Popen([sys.argv[1]], env={**__import__("os").environ,
                                           "QT_QPA_PLATFORM": "wayland"})
def controls():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        root = desktop.get_child_at_index(i)
        if root is not None and root.get_process_id() == app.pid and root.get_child_count():
            window = root.get_child_at_index(0)
            return {(c.get_role_name(), c.get_name()): c for c in
                    (window.get_child_at_index(j) for j in range(window.get_child_count()))}
for _ in range(100):
    found = controls()
    if found:
        break
    time.sleep(0.1)
combo = found[("combo box", "destination host name")]
Atspi.EditableText.set_text_contents(combo.get_child_at_index(1), "destination.lab")
Atspi.Action.do_action(found[("check box", "Resolve Host  IP Addresses")], 0)
Atspi.Action.do_action(found[("push button", "Trace")], 0)
time.sleep(4)
# Weston's screenshot client writes the whole output to the folder it runs in.
subprocess.run(["weston-screenshooter"], check=True, cwd=__import__("os").environ["XDG_RUNTIME_DIR"])
app.terminate()
app.wait()
PY
  mv "$(ls -t "$runtime"/wayland-screenshot-*.png | head -n 1)" "$out/$2"
  kill "$weston_pid"
  wait "$weston_pid" 2>/dev/null || true
  weston_pid=""
}
wayland_shot 1 window-wayland.png
wayland_shot 2 window-wayland-scale2.png

# The watch windows: a lossy last link, so that the chart shows lost rounds. router2 drops a
# fifth of what it forwards to the destination (netem is not in every kernel; nftables is).
# The routers answer every round, where the kernel would limit their time-exceeded messages
# to about one a second and the table would read their silence as limited answers.
for router in "$router1" "$router2"; do
  ip netns exec "$router" sysctl -qw net.ipv4.icmp_ratelimit=0
done
ip netns exec "$router2" nft -f - <<'NFT'
table inet lossy {
  chain forward {
    type filter hook forward priority 0;
    oifname "east" numgen random mod 5 == 0 drop
  }
}
NFT
# The first round, then some 220 at the least interval: most of the chart's least span for
# "All", a minute.
watch_rounds_s=45
# watch_shot picture [VARIABLE=VALUE ...]: the shortcut on the main window, then the
# interval (Alt+I) and the chart's span (Alt+C, "All" two below the first choice) by keys.
# No Tab out of the interval: it would enter the table, whose first row would become the
# selected one, and the chart would show hop 1 instead of the destination.
watch_shot() {
  local picture="$1"
  shift
  start_app "$@"
  click 200 242
  xdotool key --window "$window" ctrl+a
  xdotool type --window "$window" --delay 20 destination.lab
  xdotool key --window "$window" ctrl+shift+w
  local watch
  watch=$(xdotool search --sync --onlyvisible --name '^Watch Route to destination.lab$' | head -n 1)
  sleep 0.5
  xdotool windowfocus --sync "$watch"
  xdotool key --delay 50 alt+i ctrl+a
  xdotool type --delay 50 0.2
  xdotool key --delay 50 alt+c Down Down
  sleep "$watch_rounds_s"
  import -frame -window "$watch" "$out/$picture"
  stop_app
}
watch_shot watch-light.png
watch_shot watch-dark.png QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark

# Under Weston with its X11 back end on the X display: a headless Weston has no keyboard for
# the shortcut. The destination and the interval go through the accessibility bus.
socket="wayland-watch-$$"
weston --backend=x11-backend.so --use-pixman --debug --socket="$socket" \
  --width=1000 --height=800 --idle-time=0 >/dev/null 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -S "$runtime/$socket" ] && break; sleep 0.1; done
weston_window=$(xdotool search --sync --onlyvisible --class weston | head -n 1)
ip netns exec "$client" env XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" \
  dbus-run-session -- /usr/bin/python3 - "$app" "$weston_window" "$watch_rounds_s" <<'PY'
import os, subprocess, sys, time
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib
Gio.bus_get_sync(Gio.BusType.SESSION, None).call_sync(
    "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
    GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
    None, Gio.DBusCallFlags.NONE, -1, None)
app = subprocess.Popen([sys.argv[1]], env={**os.environ, "QT_QPA_PLATFORM": "wayland"})
def children(node):
    found = (node.get_child_at_index(i) for i in range(node.get_child_count()))
    return [child for child in found if child is not None]
def descendants(node):
    for child in children(node):
        yield child
        yield from descendants(child)
def app_root():
    desktop = Atspi.get_desktop(0)
    for root in children(desktop):
        if root.get_process_id() == app.pid:
            return root
def find(role, name):
    root = app_root()
    return next((found for found in descendants(root) if found.get_role_name() == role
                 and found.get_name() == name), None) if root else None
def wait_for(what):
    for _ in range(200):
        found = what()
        if found:
            return found
        time.sleep(0.1)
    raise SystemExit("screenshots.sh: waited in vain on Weston")
def keys(*names):
    subprocess.run(["xdotool", "windowfocus", "--sync", sys.argv[2]], check=True)
    subprocess.run(["xdotool", "key", "--delay", "50", *names], check=True)
combo = wait_for(lambda: find("combo box", "destination host name"))
Atspi.EditableText.set_text_contents(
    next(c for c in children(combo) if c.get_role_name() == "text"), "destination.lab")
time.sleep(0.5)
keys("ctrl+shift+w")
spin = wait_for(lambda: find("spin button", "interval in seconds"))
time.sleep(0.5)
Atspi.Value.set_current_value(spin, 0.2)
keys("alt+c", "Down", "Down")
time.sleep(float(sys.argv[3]))
subprocess.run(["weston-screenshooter"], check=True, cwd=os.environ["XDG_RUNTIME_DIR"])
app.terminate()
app.wait()
PY
mv "$(ls -t "$runtime"/wayland-screenshot-*.png | head -n 1)" "$out/watch-wayland.png"
echo "screenshots.sh: wrote $out/window-idle.png, $out/window-trace.png," \
  "$out/window-trace-ipv6.png, $out/window-idle-dark.png, $out/window-trace-dark.png," \
  "$out/window-wayland.png, $out/window-wayland-scale2.png, $out/watch-light.png," \
  "$out/watch-dark.png and $out/watch-wayland.png"

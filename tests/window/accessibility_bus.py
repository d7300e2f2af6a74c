"""The real window as a screen reader and a keyboard-only user meet it: through the desktop's
accessibility bus (AT-SPI) and through key presses, on a real display.

window_bus_tests runs this inside the client namespace of a chain of routers (the second
silent) whose name server never answers, under a session bus of its own (dbus-run-session)
and a fresh XDG_RUNTIME_DIR, and says in the environment what the chain holds. The display is
made here: an X display (Xvfb), or Weston with its X11 back end on an X display, so that keys
typed on the X display reach the window through the compositor as a keyboard's would (a
headless Weston has no keyboard). Everything started here is ended before it returns.

Figures (how long each press through the bus took to be answered, the events seen per hop
line) are printed for whoever reads the log.
"""

import argparse
import warnings
import os
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402


CAPTION = "IP/DNS LookUp/Trace Route"
# How soon a press through the bus must be answered, and how soon Stop must end a run counted
# from its press: at once, told apart from a wait for the silent name server (2 s) or a silent
# hop's timeout (2.4 s) however busy the machine.
ANSWER_MS = 1000
STOPS_WITHIN_S = 1.0
# How soon an answer that needs no wait must show, however many lookups wait on the silent
# name server (whose silence lasts kSilentNameServerTimeout, 2 s, for each).
SHOWN_AT_ONCE_S = 1.0
START_TIMEOUT_S = 20
TRACE_TIMEOUT_S = 30
PARAGRAPH_SEPARATOR = "\u2029"

ARGS = None
CHAIN = {}


def chain(name):
    return os.environ["IPDNS_CHAIN_" + name]


# --- the display and the app -------------------------------------------------------------

class Session:
    """The display, the accessibility bus switched on, and the app on them."""

    def __init__(self):
        self.processes = []
        self.env = dict(os.environ)

    def start(self, display, app):
        self.x_display = self._start_xvfb()
        self.env["DISPLAY"] = self.x_display
        if display == "weston":
            socket = "wayland-bus-test-%d" % os.getpid()
            self._start(["weston", "--backend=x11-backend.so", "--use-pixman",
                         "--socket=" + socket, "--width=1024", "--height=768",
                         "--idle-time=0"], quiet=True)
            path = os.path.join(os.environ["XDG_RUNTIME_DIR"], socket)
            wait_for(lambda: os.path.exists(path), START_TIMEOUT_S, "Weston to start")
            self.env.update(QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY=socket)
            # Keys go to the compositor's own window on the X display.
            self.key_window = wait_for(lambda: self._x_window("--class", "weston"),
                                       START_TIMEOUT_S, "Weston's window")
        else:
            self.env["QT_QPA_PLATFORM"] = "xcb"
            self.key_window = None
        # As a screen reader does when it starts: the bus says accessibility is on, and Qt
        # then serves the window on it.
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                      "Set", GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled",
                                                    GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, -1, None)
        self.app = self._start([app])
        self.root = wait_for(self._find_app, START_TIMEOUT_S, "the app on the bus")
        self.window = wait_for(lambda: child_with(self.root, "frame", CAPTION),
                               START_TIMEOUT_S, "the window on the bus")
        if self.key_window is None:
            self.key_window = wait_for(lambda: self._x_window("--name", "^%s$" % CAPTION),
                                       START_TIMEOUT_S, "the window on the X display")
        self.focus_window()

    def focus_window(self):
        """Gives the window the keyboard, as a click on it would (there is no window manager
        on the X display to give it back when a message box closes)."""
        self.xdotool("windowfocus", "--sync", self.key_window)
        pump(0.2)

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self._start(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                     "-screen", "0", "1280x1024x24"], quiet=True, pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            return ":" + numbers.readline().strip()

    def _start(self, argv, quiet=False, pass_fds=()):
        out = subprocess.DEVNULL if quiet else None
        process = subprocess.Popen(argv, env=self.env, stdout=out,
                                   stderr=out, pass_fds=pass_fds)
        self.processes.append(process)
        return process

    def _x_window(self, *query):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", *query],
                               env=self.env, capture_output=True, text=True)
        return found.stdout.split()[0] if found.stdout.split() else None

    def _find_app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.app.pid:
                return app
        return None

    def xdotool(self, *argv):
        subprocess.run(["xdotool", *argv], env=self.env, check=True)

    def keys(self, *keys):
        for key in keys:
            self.xdotool("key", "--delay", "30", key)
            pump(0.05)

    def type(self, text):
        self.xdotool("type", "--delay", "30", text)
        pump(0.1)

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


SESSION = None


# --- the bus -----------------------------------------------------------------------------

def pump(seconds):
    """Runs the bus's events for `seconds`."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.005)


def wait_for(condition, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        pump(0.02)
    raise AssertionError("waited %.0f s for %s" % (timeout, what))


def children(accessible):
    # A child that went between the count and the call comes as None.
    found = (accessible.get_child_at_index(i) for i in range(accessible.get_child_count()))
    return [child for child in found if child is not None]


def child_with(accessible, role, name):
    for child in children(accessible):
        if child.get_role_name() == role and child.get_name() == name:
            return child
    return None


def control(role, name):
    found = child_with(SESSION.window, role, name)
    if found is None:
        raise AssertionError("no %s named %r on the bus" % (role, name))
    return found


def text(accessible):
    return Atspi.Text.get_text(accessible, 0, -1)


def set_text(accessible, value):
    Atspi.EditableText.set_text_contents(accessible, value)


def has_state(accessible, state):
    return accessible.get_state_set().contains(state)


def actions(accessible):
    # Atspi 2.46 marks the call deprecated, and has no other that gives the name.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return [Atspi.Action.get_action_name(accessible, i)
                for i in range(Atspi.Action.get_n_actions(accessible))]


def do_action(accessible, name):
    """Does the named action through the bus; returns how long the call took, in ms."""
    index = actions(accessible).index(name)
    start = time.monotonic()
    Atspi.Action.do_action(accessible, index)
    return (time.monotonic() - start) * 1000


class Events:
    """Records the bus's events of the given kinds while it lives."""

    def __init__(self, *kinds):
        self.seen = []
        self._listener = Atspi.EventListener.new(self._heard)
        self._kinds = kinds
        for kind in kinds:
            self._listener.register(kind)

    def _heard(self, event):
        self.seen.append((time.monotonic(), event.type, event.source, event.detail1,
                          event.detail2, event.any_data))

    def of(self, source):
        return [e for e in self.seen if e[2] == source]

    def stop(self):
        for kind in self._kinds:
            self._listener.deregister(kind)


def display_lines(display):
    return text(display).split("\n")


def alerts():
    """The message boxes on screen, the one opened last (which has the focus) last."""
    shown = []
    for child in children(SESSION.root):
        # A box that closes while it is asked about is gone from the bus: it is not shown.
        try:
            if child.get_role_name() == "alert" and has_state(child, Atspi.StateType.SHOWING):
                shown.append(child)
        except GLib.Error:
            continue
    return shown


def descendants(accessible):
    for child in children(accessible):
        yield child
        yield from descendants(child)


def alert_text(alert):
    """The message of an alert: what its labels say."""
    return [child.get_name() for child in children(alert)
            if child.get_role_name() == "label" and child.get_name()]


# --- the tests ---------------------------------------------------------------------------

class WindowOnTheBus(unittest.TestCase):
    """Run in the order of their names: each leaves the window idle."""

    def setUp(self):
        self.display = control("text", "trace display")
        self.trace = control("push button", "Trace")
        self.stop = control("push button", "Stop")
        self.search_domain = control("push button", "Search Domain Name")
        self.search_ip = control("push button", "Search for IP Address")
        self.address = control("text", "address to look up")
        self.name = control("text", "name to look up")
        self.name_found = control("text", "name found")
        self.address_found = control("text", "address found")
        self.destination = control("combo box", "destination host name")
        self.resolve = control("check box", "Resolve Host  IP Addresses")

    def tearDown(self):
        # Nothing of one test may be left open for the next.
        wait_for(lambda: not alerts(), 10, "message boxes to close")
        if self.trace_running():
            do_action(self.stop, "Press")
        wait_for(lambda: not self.trace_running(), 10, "the trace to end")

    def trace_running(self):
        return has_state(self.stop, Atspi.StateType.ENABLED)

    def destination_edit(self):
        edits = [c for c in children(self.destination) if c.get_role_name() == "text"]
        self.assertEqual(len(edits), 1)
        return edits[0]

    def set_resolve(self, checked):
        if has_state(self.resolve, Atspi.StateType.CHECKED) != checked:
            do_action(self.resolve, "Toggle")
        wait_for(lambda: has_state(self.resolve, Atspi.StateType.CHECKED) == checked, 5,
                 "the check box")

    def answer_alerts(self, count):
        """Waits for `count` message boxes, presses OK on each; returns their texts."""
        seen = []
        while len(seen) < count:
            alert = wait_for(lambda: (alerts() or [None])[-1], 20, "a message box")
            seen.append(alert_text(alert))
            ok = [c for c in descendants(alert)
                  if c.get_role_name() == "push button" and c.get_name() == "OK"]
            self.assertEqual(len(ok), 1, seen[-1])
            do_action(ok[0], "Press")
            wait_for(lambda: alert not in alerts(), 5, "the box to close")
        return seen

    def test_1_every_control_named_for_what_it_is(self):
        expected = [
            ("heading", "Search Domain Name"), ("label", "Enter IP address"),
            ("text", "address to look up"), ("push button", "Search Domain Name"),
            ("label", "Domain name  is"), ("text", "name found"),
            ("separator", "separator"),
            ("heading", "Search for IP Address"), ("label", "Enter Domain Name"),
            ("text", "name to look up"), ("push button", "Search for IP Address"),
            ("label", "IP address is"), ("text", "address found"),
            ("separator", "separator"),
            ("heading", "Trace Route of Host Name"), ("label", "Trace Route To:"),
            ("combo box", "destination host name"), ("push button", "Trace"),
            ("label", "Resolved Host IP"), ("text", "resolved destination address"),
            ("push button", "Stop"), ("check box", "Resolve Host  IP Addresses"),
            ("label", "Trace Route Display"), ("text", "trace display"),
        ]
        # Weston leaves the frame to the window, whose caption holds a close button.
        if ARGS.display == "weston":
            expected.insert(0, ("push button", "Close"))
        shown = [(c.get_role_name(), c.get_name()) for c in children(SESSION.window)
                 if has_state(c, Atspi.StateType.SHOWING)]
        self.assertEqual(shown, expected)
        if ARGS.display == "weston":
            self.assertIn("Press", actions(children(SESSION.window)[0]))
        self.assertEqual(SESSION.window.get_role_name(), "frame")
        # The destination keeps its name whatever it holds, and its edit field says the same.
        for held in ("www.debian.org", "d.netlab.test"):
            set_text(self.destination_edit(), held)
            pump(0.2)
            self.assertEqual(self.destination.get_name(), "destination host name")
            self.assertEqual(self.destination_edit().get_name(), "destination host name")
            self.assertEqual(text(self.destination_edit()), held)
        for button in (self.trace, self.search_domain, self.search_ip):
            self.assertIn("Press", actions(button))
        self.assertEqual(actions(self.destination)[:2], ["ShowMenu", "Press"])
        self.assertIn("Toggle", actions(self.resolve))

    def test_2_three_panels_by_accessible_actions(self):
        set_text(self.address, chain("ROUTER1"))
        do_action(self.search_domain, "Press")
        wait_for(lambda: text(self.name_found) == "r1.netlab.test", 10, "the name found")

        set_text(self.name, "d.netlab.test")
        do_action(self.search_ip, "Press")
        wait_for(lambda: text(self.address_found) == chain("DESTINATION"), 10,
                 "the address found")

        # The list through its action, then a destination typed in.
        do_action(self.destination, "ShowMenu")
        wait_for(lambda: has_state(self.destination, Atspi.StateType.EXPANDED), 5,
                 "the list to open")
        do_action(self.destination, "ShowMenu")
        wait_for(lambda: not has_state(self.destination, Atspi.StateType.EXPANDED), 5,
                 "the list to close")
        set_text(self.destination_edit(), chain("DESTINATION"))
        self.set_resolve(False)
        do_action(self.trace, "Press")
        wait_for(lambda: not self.trace_running() and
                 display_lines(self.display)[-1] == "Trace Route Complete",
                 TRACE_TIMEOUT_S, "the trace to complete")
        lines = display_lines(self.display)
        self.assertEqual(lines[0], "Tracing Route to %s:" % chain("DESTINATION"))
        self.assertIn("Hop #\t1\t<10 ms\t%s" % chain("ROUTER1"), lines)

    def test_3_each_hop_line_announced_as_it_appears(self):
        set_text(self.destination_edit(), "d.netlab.test")
        self.set_resolve(True)
        events = Events("object:text-changed")
        do_action(self.trace, "Press")
        wait_for(lambda: not self.trace_running() and
                 display_lines(self.display)[-1] == "Trace Route Complete",
                 TRACE_TIMEOUT_S, "the trace to complete")
        pump(0.3)
        events.stop()
        changes = events.of(self.display)
        header = "Tracing Route to d.netlab.test:\n\n"
        # The run empties the display and writes its header; from then on every change is
        # one line inserted at the end, as it appears, and nothing else.
        first_line = next(i for i, e in enumerate(changes)
                          if e[1] == "object:text-changed:insert" and
                          e[5].replace(PARAGRAPH_SEPARATOR, "\n") == header)
        after = changes[first_line + 1:]
        whole = text(self.display)
        self.assertTrue(whole.startswith(header), whole)
        lines = whole[len(header):].split("\n")
        expected = [line + "\n" for line in lines[:-2]] + ["\n" + lines[-1]]
        print("\n%s: events on the display after its header:" % ARGS.display)
        for when, kind, _, offset, length, inserted in after:
            print("  %+6.0f ms %s at %d, %d characters: %r" % (
                (when - changes[first_line][0]) * 1000, kind, offset, length, inserted))
        self.assertEqual([e[1] for e in after], ["object:text-changed:insert"] * len(expected))
        self.assertEqual([e[5].replace(PARAGRAPH_SEPARATOR, "\n") for e in after], expected)
        offset = len(header)
        for event, line in zip(after, expected):
            self.assertEqual((event[3], event[4]), (offset, len(line)))
            offset += len(line)
        self.assertEqual(lines[-1], "Trace Route Complete")
        self.assertIn("r1.netlab.test", expected[0])
        # As they appear: the silent hop's line comes after its waits, the others at once.
        self.assertGreater(after[-1][0] - after[0][0], 2.0)
        self.set_resolve(False)

    def test_4_presses_answered_at_once_while_commands_wait(self):
        answers = []

        def press(button, label):
            took = do_action(button, "Press")
            answers.append((label, took))
            return took

        set_text(self.destination_edit(), chain("DESTINATION"))
        events = Events("object:text-changed:insert")
        # A trace waits on the silent router: presses of both Search buttons start lookups
        # that wait on the silent name server, and Stop ends the trace.
        press(self.trace, "Trace, idle")
        wait_for(lambda: any(e[5].startswith("Hop #\t1\t") for e in events.of(self.display)),
                 10, "the first hop's line")
        set_text(self.address, chain("SILENT_ADDRESS"))
        set_text(self.name, chain("SILENT_NAME"))
        press(self.search_domain, "Search Domain Name, a trace waiting on a silent hop")
        press(self.search_ip, "Search for IP Address, a trace waiting on a silent hop")
        self.assertTrue(self.trace_running())
        pressed = time.monotonic()
        press(self.stop, "Stop, a trace waiting on a silent hop")
        wait_for(lambda: not self.trace_running(), 5, "the trace to stop")
        stopped = [e for e in events.of(self.display) if "Trace Route Stopped" in e[5]]
        self.assertEqual(len(stopped), 1)
        self.assertLess(stopped[0][0] - pressed, STOPS_WITHIN_S)
        # What was measured stays: the silent router's line, its wait ended by Stop, and the
        # lines of the hops that answered behind it, up to the destination; each inserted as
        # a line of its own after the press, the stop line last.
        lines = display_lines(self.display)
        self.assertEqual(lines[-2:], ["", "Trace Route Stopped"])
        hops = [line.split("\t") for line in lines[2:-2]]
        self.assertEqual([hop[:2] for hop in hops], [["Hop #", str(ttl)] for ttl in range(1, 5)])
        self.assertEqual([hop[3] for hop in hops],
                         [chain("ROUTER1"), "Request timed out.", chain("ROUTER3"),
                          chain("DESTINATION")])
        kept = [e[5].replace(PARAGRAPH_SEPARATOR, "\n") for e in events.of(self.display)
                if e[0] >= pressed]
        self.assertEqual(kept, [line + "\n" for line in lines[3:-2]] + ["\nTrace Route Stopped"])
        # Both lookups still wait: a trace starts and stops at once all the same.
        self.assertFalse(has_state(self.search_domain, Atspi.StateType.ENABLED))
        self.assertFalse(has_state(self.search_ip, Atspi.StateType.ENABLED))
        press(self.trace, "Trace, two lookups waiting")
        wait_for(self.trace_running, 5, "the trace to start")
        press(self.stop, "Stop, two lookups waiting")
        wait_for(lambda: not self.trace_running(), 5, "the trace to stop")
        events.stop()
        # Each lookup gives up on its silent name server: two message boxes, as alerts.
        texts = self.answer_alerts(2)
        print("\n%s: presses through the bus, answered after:" % ARGS.display)
        for label, took in answers:
            print("  %5.1f ms  %s" % (took, label))
        for label, took in answers:
            self.assertLess(took, ANSWER_MS, label)
        self.assertCountEqual(
            [t for t in texts],
            [["No answer from the name service for " + chain("SILENT_ADDRESS")],
             ["No answer from the name service for " + chain("SILENT_NAME")]])

    def focused(self, accessible):
        return has_state(accessible, Atspi.StateType.FOCUSED)

    def tab_to(self, accessible):
        """Presses Tab until `accessible` has the focus, as a user listening to each stop."""
        for _ in range(12):
            if self.focused(accessible):
                return
            SESSION.keys("Tab")
            pump(0.1)
        self.fail("Tab never reached %s" % accessible.get_name())

    def test_5_keyboard_only(self):
        SESSION.focus_window()
        do_action(self.address, "SetFocus")
        wait_for(lambda: self.focused(self.address), 5, "the focus on the first field")
        set_text(self.address, "")
        pump(0.2)
        # From the first field, around the window and back: each stop is announced.
        focus = Events("object:state-changed:focused")
        SESSION.keys(*["Tab"] * 11)
        SESSION.keys(*["shift+Tab"] * 11)
        pump(0.3)
        focus.stop()
        gained = [e[2].get_name() for e in focus.seen if e[3] == 1]
        forward = ["Search Domain Name", "name found", "name to look up",
                   "Search for IP Address", "address found", "destination host name", "Trace",
                   "resolved destination address", "Resolve Host  IP Addresses",
                   "trace display", "address to look up"]
        self.assertEqual(gained, forward + forward[-2::-1] + ["address to look up"])

        # Panel 1: type, Tab to its button, Space.
        SESSION.type(chain("ROUTER1"))
        SESSION.keys("Tab", "space")
        wait_for(lambda: text(self.name_found) == "r1.netlab.test", 10, "the name found")
        # Panel 2: Return on its button.
        self.tab_to(self.name)
        SESSION.type("d.netlab.test")
        SESSION.keys("Tab", "Return")
        wait_for(lambda: text(self.address_found) == chain("DESTINATION"), 10,
                 "the address found")
        # The trace: the destination typed over the one shown, Return on Trace, Escape.
        self.tab_to(self.destination_edit())
        SESSION.keys("ctrl+a")
        SESSION.type(chain("DESTINATION"))
        self.assertEqual(text(self.destination_edit()), chain("DESTINATION"))
        SESSION.keys("Tab", "Return")
        wait_for(lambda: any(line.startswith("Hop #\t1\t") for line in
                             display_lines(self.display)), 10, "the first hop's line")
        self.assertTrue(self.trace_running())
        SESSION.keys("Escape")
        wait_for(lambda: not self.trace_running(), 5, "Escape to stop the trace")
        self.assertEqual(display_lines(self.display)[-1], "Trace Route Stopped")
        # The check box with Space.
        self.tab_to(self.resolve)
        SESSION.keys("space")
        wait_for(lambda: has_state(self.resolve, Atspi.StateType.CHECKED), 5, "the check mark")
        SESSION.keys("space")
        wait_for(lambda: not has_state(self.resolve, Atspi.StateType.CHECKED), 5,
                 "the check mark to go")
        # A message box: it comes with the focus on OK, and Return closes it.
        self.tab_to(self.name)
        SESSION.keys("ctrl+a")
        SESSION.type(chain("SILENT_NAME"))
        SESSION.keys("Tab", "Return")
        alert = wait_for(lambda: (alerts() or [None])[0], 20, "a message box")
        self.assertEqual(alert_text(alert),
                         ["No answer from the name service for " + chain("SILENT_NAME")])
        SESSION.keys("Return")
        wait_for(lambda: not alerts(), 5, "Return to close the box")

    def test_6_a_lookup_after_eight_given_up_is_answered_at_once(self):
        # Eight lookups of a name only the silent name server could give, each given up with
        # Escape: their calls still wait for the server. A name of the hosts file then
        # answers at once, long before the server's silence has passed even once.
        SESSION.focus_window()
        do_action(self.name, "SetFocus")
        wait_for(lambda: self.focused(self.name), 5, "the focus in the window")
        set_text(self.name, chain("SILENT_NAME"))
        for i in range(8):
            do_action(self.search_ip, "Press")
            wait_for(lambda: not has_state(self.search_ip, Atspi.StateType.ENABLED), 5,
                     "lookup %d to start" % (i + 1))
            SESSION.keys("Escape")
            wait_for(lambda: has_state(self.search_ip, Atspi.StateType.ENABLED), 5,
                     "Escape to give lookup %d up" % (i + 1))
        # A name whose address no earlier test left in the box.
        set_text(self.name, "r1.netlab.test")
        pressed = time.monotonic()
        do_action(self.search_ip, "Press")
        wait_for(lambda: text(self.address_found) == chain("ROUTER1"), SHOWN_AT_ONCE_S,
                 "the address found while eight lookups wait on the silent name server")
        print("\n%s: an address from the hosts file after eight lookups given up: %.0f ms" % (
            ARGS.display, (time.monotonic() - pressed) * 1000))
        self.assertEqual(alerts(), [], "a lookup given up shows no box")


def main():
    global ARGS, SESSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--display", choices=["xvfb", "weston"], required=True)
    parser.add_argument("--app", required=True)
    ARGS, rest = parser.parse_known_args()
    SESSION = Session()
    try:
        SESSION.start(ARGS.display, ARGS.app)
        program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        SESSION.close()


if __name__ == "__main__":
    sys.exit(main())

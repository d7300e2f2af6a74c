"""Watch windows as a screen reader and a keyboard user meet them, on a simulated path.

watch_bus_tests runs this inside the namespace of a simulated path (pathsim), under a session
bus of its own, and says in the environment what the path holds:
  IPDNS_SIM_DESTINATION  the destination, 6 hops away;
  IPDNS_SIM_ROUTER3      router 3, which answers echo requests as a destination of its own;
  IPDNS_SIM_LIMITED      the hop that answers every second probe that expires there;
  IPDNS_SIM_LOSS_FROM    the first hop behind a link that drops 30 % of what it carries;
  IPDNS_SIM_BALANCED     the first and last hop behind a per-flow balancer, "4-5".
The window and its display are made as accessibility_bus.py makes them. What the path itself
saw is judged by the caller from pathsim's log: this prints the moments it needs, one a line,
as "mark NAME MONOTONIC-SECONDS".
"""

import argparse
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accessibility_bus as bus  # noqa: E402
from accessibility_bus import (Atspi, GLib, children, descendants, do_action, has_state,  # noqa: E402
                               pump, set_text, wait_for, actions)

ARGS = None
# Enough rounds at the least interval for the loss reading to tell 50 % and 30 % from none.
ROUNDS = 60
LEAST_INTERVAL_S = 0.2
ROUNDS_TIMEOUT_S = 120
# Long enough for several rounds to have left, had the pause not held them.
PAUSE_S = 2.0


def sim(name):
    return os.environ["IPDNS_SIM_" + name]


def mark(name):
    print("mark %s %.6f" % (name, time.monotonic()), flush=True)


def watch_frames():
    frames = []
    for child in children(bus.SESSION.root):
        # A window that closes while it is asked about is gone from the bus: it is not open.
        try:
            if (child.get_role_name() == "frame"
                    and child.get_name().startswith("Watch Route to ")):
                frames.append(child)
        except GLib.Error:
            continue
    return frames


def within(frame, role, name):
    seen = []
    for found in descendants(frame):
        if found.get_role_name() == role and found.get_name() == name:
            return found
        seen.append("%s %r" % (found.get_role_name(), found.get_name()))
    raise AssertionError("no %s named %r in %s, only %s" % (role, name, frame.get_name(), seen))


def status(frame):
    return within(frame, "label", "status").get_description()


def rounds_told(frame):
    found = re.search(r"round (\d+)", status(frame))
    return int(found.group(1)) if found else 0


def rows(frame):
    """Each row of the hop table as a screen reader reads it."""
    table = within(frame, "table", "hops")
    return [Atspi.Table.get_accessible_at(table, row, 0).get_description()
            for row in range(Atspi.Table.get_n_rows(table))]


def rows_of_hop(frame, hop):
    return [row for row in rows(frame) if row.startswith("hop %d," % hop)]


def loss_of(row):
    found = re.search(r"loss (\d+(?:\.\d+)?) %", row)
    if not found:
        raise AssertionError("no loss in %r" % row)
    return float(found.group(1))


def press(frame, name):
    do_action(within(frame, "push button", name), "Press")


class WatchOnTheBus(unittest.TestCase):
    """Run in the order of their names."""

    def setUp(self):
        self.display = bus.control("text", "trace display")
        self.destination = bus.control("combo box", "destination host name")

    def tearDown(self):
        for frame in watch_frames():
            press(frame, "Close")
        wait_for(lambda: not watch_frames(), 10, "the watch windows to close")

    def set_destination(self, value):
        edits = [c for c in children(self.destination) if c.get_role_name() == "text"]
        self.assertEqual(len(edits), 1)
        set_text(edits[0], value)

    def open_from_menu(self):
        """The display's menu, opened with the Menu key, and its "Watch Route…" item."""
        # Without a window manager the keyboard does not come back to the window by itself
        # when a watch window closes.
        bus.SESSION.focus_window()
        Atspi.Component.grab_focus(self.display)
        wait_for(lambda: has_state(self.display, Atspi.StateType.FOCUSED), 5, "the display")
        bus.SESSION.keys("Menu")

        def item():
            for found in descendants(bus.SESSION.root):
                if (found.get_role_name() == "menu item" and found.get_name() == "Watch Route\u2026"
                        and has_state(found, Atspi.StateType.SHOWING)):
                    return found
            return None
        try:
            watch = wait_for(item, 10, "the menu's Watch Route\u2026 on the bus")
        except AssertionError:
            print("focused:", has_state(self.display, Atspi.StateType.FOCUSED), flush=True)
            for found in descendants(bus.SESSION.root):
                print(found.get_role_name(), repr(found.get_name()), flush=True)
            raise
        opened = len(watch_frames())
        do_action(watch, actions(watch)[0])
        return wait_for(lambda: len(watch_frames()) > opened and watch_frames()[-1], 10,
                        "the watch window")

    def open_by_shortcut(self, focus_main=True):
        opened = len(watch_frames())
        if focus_main:
            bus.SESSION.focus_window()
        bus.SESSION.keys("ctrl+shift+w")
        return wait_for(lambda: len(watch_frames()) > opened and watch_frames()[-1], 10,
                        "the watch window from its shortcut")

    def set_least_interval(self, frame):
        spin = within(frame, "spin button", "interval in seconds")
        Atspi.Value.set_current_value(spin, LEAST_INTERVAL_S)
        wait_for(lambda: "every 0.2 s" in status(frame), 5, "the interval to take")

    def test_1_every_control_named(self):
        self.assertIn("Ctrl+Shift+W", bus.control("push button", "Trace").get_description())
        self.set_destination(sim("DESTINATION"))
        frame = self.open_from_menu()
        self.assertIn(sim("DESTINATION"), frame.get_name())
        for role, name in [("push button", "Pause"), ("spin button", "interval in seconds"),
                           ("label", "status"), ("table", "hops"),
                           # A list names itself by its choice; its label names what it is.
                           ("label", "Chart span:"), ("combo box", "Last 10 minutes"),
                           ("push button", "Save Image"), ("push button", "Save As"),
                           ("push button", "Copy"), ("push button", "Close")]:
            within(frame, role, name)
        chart = [found for found in descendants(frame) if found.get_role_name() == "chart"
                 and found.get_name() == "Round trip over time"]
        self.assertEqual(len(chart), 1, "the chart on the bus")
        wait_for(lambda: rounds_told(frame) >= 2, 30, "the first rounds")
        self.assertIn("ms", chart[0].get_description())

    def test_2_loss_read_honestly_paused_and_closed(self):
        self.set_destination(sim("DESTINATION"))
        frame = self.open_from_menu()
        self.set_least_interval(frame)
        wait_for(lambda: rounds_told(frame) >= ROUNDS, ROUNDS_TIMEOUT_S, "%d rounds" % ROUNDS)
        table = rows(frame)
        print("\n".join(table), flush=True)

        limited = int(sim("LIMITED"))
        loss_from = int(sim("LOSS_FROM"))
        first, last = (int(hop) for hop in sim("BALANCED").split("-"))
        [limited_row] = rows_of_hop(frame, limited)
        self.assertIn("answers limited", limited_row)
        for hop in range(1, loss_from):
            if hop != limited:
                [row] = rows_of_hop(frame, hop)
                self.assertEqual(loss_of(row), 0.0, row)
        [from_row] = rows_of_hop(frame, loss_from)
        self.assertIn("loss from here", from_row)
        for hop in range(loss_from, 7):
            [row] = rows_of_hop(frame, hop)
            # 60 rounds at 30 %: a standard deviation of 6 points; these bounds are 3 of them.
            self.assertTrue(12 <= loss_of(row) <= 48, row)
        for hop in range(first, last + 1):
            self.assertEqual(len(rows_of_hop(frame, hop)), 1, "one branch at hop %d" % hop)

        press(frame, "Pause")
        wait_for(lambda: status(frame).startswith("paused"), 5, "the pause")
        mark("paused")
        pump(PAUSE_S)
        mark("resumed")
        press(frame, "Resume")
        resumed_at = rounds_told(frame)
        wait_for(lambda: rounds_told(frame) > resumed_at + 2, 30, "rounds after the pause")
        press(frame, "Close")
        mark("closed")
        wait_for(lambda: not watch_frames(), 10, "the watch window to close")
        # Long enough for a round to leave, were the watch's timers still running.
        pump(1.0)
        mark("quiet")

    def test_3_two_watches_keep_their_own_answers(self):
        self.set_destination(sim("DESTINATION"))
        far = self.open_by_shortcut()
        self.set_destination(sim("ROUTER3"))
        # The shortcut works from a watch window too, which has the keyboard now.
        near = self.open_by_shortcut(focus_main=False)
        self.assertIn(sim("ROUTER3"), near.get_name())
        for frame in (far, near):
            self.set_least_interval(frame)
        wait_for(lambda: rounds_told(far) >= 20 and rounds_told(near) >= 20, ROUNDS_TIMEOUT_S,
                 "rounds of both watches")
        near_rows = rows(near)
        far_rows = rows(far)
        print("\n".join(near_rows + far_rows), flush=True)
        # Router 3 ends its watch's path: nothing of the far destination's answers is in it.
        self.assertEqual([row.split(",")[0] for row in near_rows], ["hop 1", "hop 2", "hop 3"])
        self.assertIn(sim("ROUTER3"), near_rows[-1])
        self.assertTrue(all(sim("DESTINATION") not in row for row in near_rows), near_rows)
        self.assertIn(sim("DESTINATION"), far_rows[-1])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--display", choices=["xvfb", "weston"], required=True)
    parser.add_argument("--app", required=True)
    ARGS, rest = parser.parse_known_args()
    bus.ARGS = ARGS
    bus.SESSION = bus.Session()
    try:
        bus.SESSION.start(ARGS.display, ARGS.app)
        program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        bus.SESSION.close()


if __name__ == "__main__":
    sys.exit(main())

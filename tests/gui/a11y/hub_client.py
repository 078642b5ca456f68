#!/usr/bin/python3
"""Reads the running Sentrel through the accessibility bus as a screen reader
would: lists its push buttons, finds the hub's three slices with their counts,
reads the Monitor slice's trend sentence, and opens the Monitor page through
the slice's own "click" action."""
import re
import sys
import time

import pyatspi


def app_named(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == name:
            return app
    return None


def buttons(node, out):
    try:
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.getState().contains(
                pyatspi.STATE_SHOWING):
            out.append(node)
        for child in node:
            if child is not None:
                buttons(child, out)
    except Exception:  # a node that went away while walked
        pass
    return out


def names(app):
    return [b.name for b in buttons(app, [])]


def wait_for(what, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        found = what()
        if found:
            return found
        time.sleep(0.2)
    return None


app = wait_for(lambda: app_named("com.brelm.sentrel"))
if app is None:
    print("no application named com.brelm.sentrel on the bus; there are: " +
          ", ".join(str(a.name) for a in pyatspi.Registry.getDesktop(0) if a is not None))
    sys.exit(1)

# The services fill the slices after their first answers.
monitor_re = re.compile(r"^Monitor: \d+ problems?, most severe \w+")
slices = wait_for(lambda: (lambda n: n if any(monitor_re.match(x) for x in n) and any(
    x.startswith("Health: ") for x in n) and any(x.startswith("Versions: ") for x in n) else None)(
        names(app)))
print("buttons: " + " | ".join(names(app)))
if not slices:
    sys.exit(2)
for prefix in ("Health: ", "Monitor: ", "Versions: "):
    print("slice: " + next(x for x in slices if x.startswith(prefix)))

monitor = next(b for b in buttons(app, []) if monitor_re.match(b.name))
# The trend line inside the button is hidden from the reader: the slice says
# its sentence as its description once the first sample is in.
described = wait_for(lambda: monitor.description)
print("monitor description: " + (described or ""))
action = monitor.queryAction()
click = next(i for i in range(action.nActions) if action.getName(i) == "click")
action.doAction(click)

opened = wait_for(lambda: [x for x in names(app) if x == "Back: MONITOR"], 10)
print("page: " + ("MONITOR" if opened else "none"))
if not opened:
    sys.exit(3)
problems = [x for x in names(app) if re.match(r"^(DISASTER|High|Avg|Warn|Info|N/C|\?): ", x)]
print("problems: %d" % len(problems))
for p in problems:
    print("problem: " + p)
sys.exit(0 if problems else 4)

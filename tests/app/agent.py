"""One computer's side of the two-window journey: started inside that computer's network
namespace and D-Bus session (dbus-run-session), it starts the Quorvane app on that computer's
display and then carries out one command per line of standard input, answering one JSON line
each. Dialogs of the helpers (QVConsent, QVScreen) are found in any application of the session.
  agent.py PROGRAM
Commands (JSON): {"op": "press", "name": N, "role": R?, "anywhere": B?, "match": REGEX?}, {"op": "page", "name": N},
{"op": "type", "name": N, "text": T}, {"op": "wait_text", "name": N, "match": REGEX, "deadline": S},
{"op": "sensitive", "name": N, "role": R?}, {"op": "close", "wm_close": PATH}, {"op": "cores"},
{"op": "shown", "name": N, "role": R?, "deadline": S} (shown in any application of the session).
"""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyatspi  # noqa: E402
from qvgui import App, wait_for  # noqa: E402


class Here:
    """The display given by DISPLAY (the computer's own, already running)."""

    def __init__(self):
        self.name = os.environ['DISPLAY']


def find_anywhere(role, name, match=None):
    """A shown object of that role named `name` (or whose name matches the regex `match`)."""
    desktop = pyatspi.Registry.getDesktop(0)
    pattern = re.compile(match) if match else None
    for a in desktop:
        if a is None:
            continue
        found = pyatspi.findDescendant(
            a, lambda o: o.getRoleName() == role and
            (pattern.fullmatch(o.name) if pattern else o.name == name) and
            o.getState().contains(pyatspi.STATE_SHOWING))
        if found is not None:
            return found
    return None


def main():
    app = App(sys.argv[1], Here(), home=os.environ['HOME'])
    print(json.dumps({'ok': True, 'pid': app.proc.pid}), flush=True)
    for line in sys.stdin:
        cmd = json.loads(line)
        op = cmd['op']
        answer = {'ok': True}
        try:
            if op == 'press' and cmd.get('anywhere'):
                role = cmd.get('role', 'push button')
                o = wait_for(lambda: find_anywhere(role, cmd.get('name'), cmd.get('match')),
                             cmd.get('deadline', 20))
                if o is None:
                    answer = {'ok': False, 'error': f"no {role} {cmd['name']!r}"}
                else:
                    o.queryAction().doAction(0)
            elif op == 'shown':
                role = cmd.get('role', 'push button')
                found = wait_for(lambda: find_anywhere(role, cmd['name']), cmd.get('deadline', 20))
                answer = {'ok': found is not None}
            elif op == 'press':
                app.press(cmd['name'], cmd.get('role', 'push button'))
            elif op == 'page':
                app.page(cmd['name'])
            elif op == 'type':
                app.type_into(cmd['name'], cmd['text'])
            elif op == 'wait_text':
                pattern = re.compile(cmd['match'], re.S)
                text = app.wait_text(cmd['name'], lambda t: pattern.fullmatch(t),
                                     cmd.get('deadline', 20))
                answer = {'ok': bool(pattern.fullmatch(text)), 'text': text}
            elif op == 'sensitive':
                answer = {'ok': True, 'value': app.sensitive(cmd.get('role', 'push button'), cmd['name'])}
            elif op == 'cores':
                answer = {'ok': True, 'value': app.cores()}
            elif op == 'close':
                answer = {'ok': True, 'value': app.close(cmd['wm_close'])}
            else:
                answer = {'ok': False, 'error': 'unknown command'}
        except Exception as e:  # told to the journey, which fails the step
            answer = {'ok': False, 'error': repr(e)}
        print(json.dumps(answer), flush=True)
    if app.proc.poll() is None:
        app.stop()


main()

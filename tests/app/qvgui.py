"""Driving the Quorvane window under a private Xvfb through the accessibility tree (AT-SPI).

Run inside a D-Bus session of its own (dbus-run-session): GTK's accessibility bridge and
pyatspi meet on that session's accessibility bus. Every wait has a deadline; everything
started here is stopped by its PID.
"""
import http.client
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

CHECKS = {'failed': 0}


def check(name, expected, actual):
    if expected == actual:
        print(f'ok: {name}')
        return True
    print(f'FAILED: {name}\n  expected: {expected!r}\n  actual:   {actual!r}')
    CHECKS['failed'] += 1
    return False


def finish():
    if CHECKS['failed']:
        print(f"{CHECKS['failed']} check(s) failed")
        sys.exit(1)
    print('all checks passed')


def wait_for(what, deadline=15.0, every=0.1):
    """Calls what() until it gives something true; gives that, or None at the deadline."""
    end = time.monotonic() + deadline
    while True:
        try:
            value = what()
        except Exception:  # the tree changes under us while the window updates
            value = None
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(every)


class Display:
    """A private Xvfb."""

    def __init__(self, size='1280x900'):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ['Xvfb', '-displayfd', str(w), '-noreset', '-nolisten', 'tcp', '-screen', '0',
             size + 'x24'], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.name = ':' + os.read(r, 64).decode().strip()
        os.close(r)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class App:
    """The Quorvane app of a build (or an installed launcher), with a HOME of its own."""

    def __init__(self, program, display, home=None, env=None, shots=None, argv=None):
        self.program = program
        self.argv = argv
        self.display = display
        self.home = home or tempfile.mkdtemp(prefix='qv-gui-home.')
        self.shots = shots
        e = dict(os.environ, DISPLAY=display.name, HOME=self.home, LANG='C.UTF-8')
        e.pop('NO_AT_BRIDGE', None)
        e.pop('WAYLAND_DISPLAY', None)
        e.update(env or {})
        self.env = e
        # The accessibility bus and its registry up before the app starts: an app that comes up
        # while they are still starting can be missing from the tree.
        pyatspi.Registry.getDesktop(0)
        self.proc = subprocess.Popen(argv or [program], env=e, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.root = wait_for(self._find_app, 20)
        if not self.root:
            raise RuntimeError('the window did not appear in the accessibility tree')

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for a in desktop:
            # Started through a script, the app is the only one in this D-Bus session.
            mine = a.name == 'quorvane' if self.argv else a.get_process_id() == self.proc.pid
            if a is not None and mine:
                for child in a:
                    if child.getRoleName() == 'frame':
                        return a
        return None

    # The tree.
    def find(self, role, name, showing=True):
        def match(o):
            if o.getRoleName() != role or o.name != name:
                return False
            return not showing or o.getState().contains(pyatspi.STATE_SHOWING)
        return pyatspi.findDescendant(self.root, match)

    def text(self, name):
        """The text of the label with this accessible name ('' when it is not shown)."""
        label = self.find('label', name)
        if label is None:
            return ''
        t = label.queryText()
        return t.getText(0, -1)

    def wait_text(self, name, pred, deadline=15.0):
        """Waits until pred(text of label `name`) holds; gives the last text."""
        last = ['']

        def probe():
            last[0] = self.text(name)
            return pred(last[0])
        wait_for(probe, deadline)
        return last[0]

    def sensitive(self, role, name):
        o = self.find(role, name)
        return o is not None and o.getState().contains(pyatspi.STATE_SENSITIVE)

    def press(self, name, role='push button'):
        o = wait_for(lambda: self.find(role, name), 10)
        if o is None:
            raise RuntimeError(f'no {role} {name!r} shown')
        wait_for(lambda: o.getState().contains(pyatspi.STATE_SENSITIVE), 10)
        o.queryAction().doAction(0)

    def focus(self, name, role='push button'):
        o = wait_for(lambda: self.find(role, name), 10)
        if o is None:
            raise RuntimeError(f'no {role} {name!r} shown')
        o.queryComponent().grabFocus()
        wait_for(lambda: o.getState().contains(pyatspi.STATE_FOCUSED), 5)

    def focused(self, role, name):
        o = self.find(role, name)
        return o is not None and o.getState().contains(pyatspi.STATE_FOCUSED)

    def page(self, name):
        self.press(name, role='radio button')
        time.sleep(0.2)

    def type_into(self, name, text):
        o = wait_for(lambda: self.find('text', name), 10)
        o.queryEditableText().setTextContents(text)

    def entry_text(self, name):
        o = self.find('text', name)
        return '' if o is None else o.queryText().getText(0, -1)

    def shot(self, label):
        if not self.shots:
            return
        os.makedirs(self.shots, exist_ok=True)
        time.sleep(0.3)
        subprocess.run(['import', '-window', 'root', os.path.join(self.shots, label + '.png')],
                       env=self.env, timeout=20, check=False)

    # The QVCore child. Only children named QVCore count: the app may have others that are not
    # its own doing (a ThreadSanitizer build starts llvm-symbolizer to read its own stacks).
    def cores(self):
        out = subprocess.run(['ps', '-o', 'pid=,comm=', '--ppid', str(self.proc.pid)],
                             capture_output=True, text=True).stdout
        return [int(pid) for pid, name in (line.split(None, 1) for line in out.splitlines())
                if name.strip() == 'QVCore']

    def session_file(self):
        return os.path.join(self.home, '.local/state/quorvane/local-v1.session')

    def window_id(self):
        # The display is the test's own: the one window of that name is the app's.
        out = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--name', '^Quorvane$'],
                             env=self.env, capture_output=True, text=True, timeout=20).stdout
        return out.split()[0] if out.split() else None

    def close(self, wm_close):
        """Closes the window as its window manager would; gives the app's exit status."""
        wid = self.window_id()
        subprocess.run([wm_close, wid], env=self.env, timeout=10, check=True)
        try:
            return self.proc.wait(15)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        for pid in self.cores():
            os.kill(pid, signal.SIGKILL)
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(10)
        shutil.rmtree(self.home, ignore_errors=True)


def post(port, path, body, key=None):
    """A request of the PC page (39380) or the phone page (39381): (status, body)."""
    host = f'127.0.0.1:{port}'
    c = http.client.HTTPConnection('127.0.0.1', port, timeout=10)
    headers = {'Host': host, 'Origin': 'http://' + host, 'X-QV': '1',
               'Content-Length': str(len(body))}
    if key:
        headers['X-Key'] = key
    c.request('POST', path, body=body, headers=headers)
    r = c.getresponse()
    answer = (r.status, r.read().decode())
    c.close()
    return answer


def clipboard(display):
    """The text on the CLIPBOARD selection of `display`, read as another X client does."""
    code = ('import gi; gi.require_version("Gtk", "3.0"); '
            'from gi.repository import Gtk, Gdk; '
            'print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "", end="")')
    env = dict(os.environ, DISPLAY=display.name, NO_AT_BRIDGE='1')
    return subprocess.run(['/usr/bin/python3', '-c', code], env=env, capture_output=True,
                          text=True, timeout=20).stdout

#!/usr/bin/env python3
"""A person at KDE's keyboard and mouse, and a camera on its monitor, through KDE's own remote
desktop (org.freedesktop.portal.RemoteDesktop with KDE's backend, a session of its own, which KDE
starts without asking). Reads one command a line from standard input and answers "done" (or
"failed …") for each:
  click X Y        the pointer to X, Y of the monitor, the left button pressed and released
  keys KEYSYM…     each keysym (hex) pressed and released
  stream           what five buffers of the monitor's stream carry: "empty …" when none has a
                   picture (no bytes, or marked corrupted), else "pictures"
Prints "ready" once its session runs. Ends with its standard input."""
import subprocess
import sys
import time

from gi.repository import Gio, GLib

BUS, PATH = 'org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop'
RD, SC = 'org.freedesktop.portal.RemoteDesktop', 'org.freedesktop.portal.ScreenCast'
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
sender = bus.get_unique_name()[1:].replace('.', '_')
count = [0]


def request(interface, method, before, options):
    """A portal method answered through a Request: its results, or None when refused."""
    count[0] += 1
    token = 'person%d' % count[0]
    options['handle_token'] = GLib.Variant('s', token)
    answer = []
    loop = GLib.MainLoop()

    def response(_c, _s, _p, _i, _n, params):
        answer.append(params.unpack())
        loop.quit()
    sub = bus.signal_subscribe(BUS, 'org.freedesktop.portal.Request', 'Response',
                               PATH + '/request/' + sender + '/' + token, None, 0, response)
    signature = '(' + ''.join(s for s, _ in before) + 'a{sv})'
    bus.call_sync(BUS, PATH, interface, method,
                  GLib.Variant(signature, tuple(v for _, v in before) + (options,)), None, 0, -1)
    GLib.timeout_add(10000, loop.quit)
    loop.run()
    bus.signal_unsubscribe(sub)
    return answer[0][1] if answer and answer[0][0] == 0 else None


created = request(RD, 'CreateSession', [], {'session_handle_token': GLib.Variant('s', 'person')})
session = created['session_handle']
request(RD, 'SelectDevices', [('o', session)], {'types': GLib.Variant('u', 3)})
request(SC, 'SelectSources', [('o', session)], {'types': GLib.Variant('u', 1)})
started = request(RD, 'Start', [('o', session), ('s', '')], {})
if not started or not started.get('streams'):
    print('failed: no session', flush=True)
    sys.exit(1)
node = started['streams'][0][0]
_, fds = bus.call_with_unix_fd_list_sync(BUS, PATH, SC, 'OpenPipeWireRemote',
                                         GLib.Variant('(oa{sv})', (session, {})), None, 0, -1, None)
remote = fds.get(0)


def notify(method, signature, *args):
    bus.call_sync(BUS, PATH, RD, method, GLib.Variant(signature, (session, {}) + args),
                  None, 0, -1)


def stream():
    """Three buffers of the stream as GStreamer's fake sink sees them (size and flags)."""
    probe = subprocess.Popen(['gst-launch-1.0', '-v', 'pipewiresrc', 'fd=%d' % remote,
                              'path=%d' % node, 'num-buffers=3', '!', 'video/x-raw', '!', 'fakesink',
                              'silent=false'],
                             pass_fds=(remote,), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True)
    # KWin sends a buffer only when it draws the monitor anew: the pointer nudged meanwhile.
    for _ in range(60):
        if probe.poll() is not None:
            break
        notify('NotifyPointerMotion', '(oa{sv}dd)', 1.0, 0.0)
        notify('NotifyPointerMotion', '(oa{sv}dd)', -1.0, 0.0)
        time.sleep(0.25)
    if probe.poll() is None:
        probe.terminate()
    out = probe.communicate(timeout=5)[0]
    chains = [l for l in out.splitlines() if 'chain' in l and 'bytes' in l]
    if not chains:
        raise RuntimeError('no buffer')
    empty = [l for l in chains if '(0 bytes' in l or 'corrupted' in l]
    if len(empty) == len(chains):
        return 'empty: %d buffers, each %s' % (
            len(chains), 'of 0 bytes and marked corrupted' if all(
                '(0 bytes' in l and 'corrupted' in l for l in chains) else 'without a picture')
    return 'pictures'


print('ready', flush=True)
for line in sys.stdin:
    words = line.split()
    try:
        if words[0] == 'click':
            notify('NotifyPointerMotionAbsolute', '(oa{sv}udd)', node, float(words[1]),
                   float(words[2]))
            time.sleep(0.05)
            for pressed in (1, 0):
                notify('NotifyPointerButton', '(oa{sv}iu)', 0x110, pressed)
        elif words[0] == 'keys':
            for name in words[1:]:
                for pressed in (1, 0):
                    notify('NotifyKeyboardKeysym', '(oa{sv}iu)', int(name, 16), pressed)
                    time.sleep(0.02)
        elif words[0] == 'stream':
            print(stream(), flush=True)
            continue
        else:
            raise ValueError(words[0])
        print('done', flush=True)
    except Exception as e:  # the test reads why
        print('failed', e, flush=True)

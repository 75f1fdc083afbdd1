#!/usr/bin/env python3
"""A person at GNOME's keyboard and mouse, and a camera on its monitor, through Mutter's own
remote-desktop and screen-cast D-Bus interfaces (org.gnome.Mutter.RemoteDesktop, .ScreenCast).
Reads one command a line from standard input and answers "done" (or "failed …") for each:
  click X Y        the pointer to X, Y of the monitor, the left button pressed and released
  keys KEYSYM…     each keysym (hex) pressed and released
  shot FILE        a PNG picture of the monitor as it is now
Prints "ready" once its session runs. Ends with its standard input."""
import subprocess
import sys
import time

from gi.repository import Gio, GLib

RD = 'org.gnome.Mutter.RemoteDesktop'
SC = 'org.gnome.Mutter.ScreenCast'
bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(dest, path, iface, method, args=None, answer=None):
    return bus.call_sync(dest, path, iface, method, args,
                         GLib.VariantType(answer) if answer else None, 0, -1)


def stream_node(stream):
    """Starts nothing: waits for the stream's PipeWire node once its session started."""
    nodes = []
    loop = GLib.MainLoop()

    def added(_conn, _sender, _path, _iface, _signal, params):
        nodes.append(params.unpack()[0])
        loop.quit()
    bus.signal_subscribe(SC, SC + '.Stream', 'PipeWireStreamAdded', stream, None, 0, added)
    return nodes, loop


session = call(RD, '/org/gnome/Mutter/RemoteDesktop', RD, 'CreateSession', None, '(o)').unpack()[0]
session_id = call(RD, session, 'org.freedesktop.DBus.Properties', 'Get',
                  GLib.Variant('(ss)', (RD + '.Session', 'SessionId')), '(v)').unpack()[0]
cast = call(SC, '/org/gnome/Mutter/ScreenCast', SC, 'CreateSession',
            GLib.Variant('(a{sv})', ({'remote-desktop-session-id': GLib.Variant('s', session_id)},)),
            '(o)').unpack()[0]
stream = call(SC, cast, SC + '.Session', 'RecordMonitor',
              GLib.Variant('(sa{sv})', ('', {'cursor-mode': GLib.Variant('u', 1)})), '(o)').unpack()[0]
nodes, loop = stream_node(stream)
call(RD, session, RD + '.Session', 'Start')
GLib.timeout_add(5000, loop.quit)
loop.run()
if not nodes:
    print('failed: no stream', flush=True)
    sys.exit(1)
print('ready', flush=True)

S = RD + '.Session'
for line in sys.stdin:
    words = line.split()
    try:
        if words[0] == 'click':
            call(RD, session, S, 'NotifyPointerMotionAbsolute',
                 GLib.Variant('(sdd)', (stream, float(words[1]), float(words[2]))))
            time.sleep(0.05)
            for pressed in (True, False):
                call(RD, session, S, 'NotifyPointerButton', GLib.Variant('(ib)', (0x110, pressed)))
        elif words[0] == 'keys':
            for name in words[1:]:
                for pressed in (True, False):
                    call(RD, session, S, 'NotifyKeyboardKeysym',
                         GLib.Variant('(ub)', (int(name, 16), pressed)))
                    time.sleep(0.02)
        elif words[0] == 'shot':
            subprocess.run(['gst-launch-1.0', '-q', 'pipewiresrc', 'path=%d' % nodes[0],
                            'num-buffers=2', '!', 'videoconvert', '!', 'pngenc', 'snapshot=true',
                            '!', 'filesink', 'location=' + words[1]],
                           timeout=20, check=True, stdout=subprocess.DEVNULL)
        else:
            raise ValueError(words[0])
        print('done', flush=True)
    except Exception as e:  # the test reads why
        print('failed', e, flush=True)

#!/usr/bin/env python3
"""Stand-in for the desktop's notification server (org.freedesktop.Notifications) where none runs:
mutter headless has no shell, and GNOME Shell needs logind, which these machines lack. Prints
"ready" once it owns the name, then for each Notify call one line
  notify ID REPLACES SUMMARY|BODY|ACTIONS|resident=R|urgency=U|expire=T
(ACTIONS as key,label,…). Commands on standard input: "invoke ID ACTION" emits ActionInvoked,
"close ID" closes the notification as its user would (NotificationClosed, reason 2); each
answered "done". One command at a time: the next only after "done"."""
import sys

from gi.repository import Gio, GLib

XML = '''<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>'''
PATH = '/org/freedesktop/Notifications'
IFACE = 'org.freedesktop.Notifications'
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
last = [0]


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == 'Notify':
        app, replaces, icon, summary, body, actions, hints, expire = params.unpack()
        last[0] += 1
        nid = replaces or last[0]
        print('notify %d %d %s|%s|%s|resident=%s|urgency=%s|expire=%d' % (
            nid, replaces, summary, body, ','.join(actions), hints.get('resident'),
            hints.get('urgency'), expire), flush=True)
        invocation.return_value(GLib.Variant('(u)', (nid,)))
    elif method == 'GetCapabilities':
        invocation.return_value(GLib.Variant('(as)', (['actions', 'body', 'persistence'],)))
    elif method == 'GetServerInformation':
        invocation.return_value(GLib.Variant('(ssss)', ('double', 'test', '1', '1.2')))
    else:
        invocation.return_value(None)


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object(PATH, node.interfaces[0], on_call, None, None)
loop = GLib.MainLoop()


def owned(*_):
    print('ready', flush=True)


def command(channel, _condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if words[0] == 'invoke':
        bus.emit_signal(None, PATH, IFACE, 'ActionInvoked', GLib.Variant('(us)', (int(words[1]), words[2])))
    elif words[0] == 'close':
        bus.emit_signal(None, PATH, IFACE, 'NotificationClosed', GLib.Variant('(uu)', (int(words[1]), 2)))
    bus.flush_sync(None)
    print('done', flush=True)
    return True


Gio.bus_own_name_on_connection(bus, IFACE, Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP, command)
loop.run()

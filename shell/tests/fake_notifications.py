#!/usr/bin/python3
# A stand-in for the desktop's notification service on the shell's private session bus. It takes
# the name org.freedesktop.Notifications, then starts the program given after "--" and ends with
# it; a SIGTERM it passes on to the program. Every notice is appended to LOG as one JSON line; with TAP_MS >= 0 each notice that offers the
# default action is "tapped" (ActionInvoked "default") that many milliseconds after it was shown.
# It says it reads body markup; with FAKE_NOTIFY_MARKUP_NOTICES=N only until it has shown N notices,
# as if a service without markup had taken the bus name over. With FAKE_NOTIFY_ACTIVATION_TOKEN=T a
# tap first gives the activation token T (the ActivationToken signal), as GNOME's service does. With
# FAKE_NOTIFY_HANG=1 it hangs: it takes each notice (and logs it with "held") but answers none
# until it gets SIGUSR1; its process id is then in LOG.pid.
#
#   fake_notifications.py LOG TAP_MS -- PROGRAM ARGS...
import json
import os
import signal
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = 'org.freedesktop.Notifications'


def plain(value):
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    return str(value)


class FakeNotifications(dbus.service.Object):
    def __init__(self, bus, log, tap_ms):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.log = log
        self.tap_ms = tap_ms
        self.next_id = 1
        self.markup_notices = int(os.environ.get('FAKE_NOTIFY_MARKUP_NOTICES', '-1'))
        self.activation_token = os.environ.get('FAKE_NOTIFY_ACTIVATION_TOKEN', '')
        self.hanging = os.environ.get('FAKE_NOTIFY_HANG') == '1'
        self.held = []
        if self.hanging:
            GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, self.release)
            with open(log + '.pid', 'w', encoding='utf-8') as out:
                out.write(str(os.getpid()))

    @dbus.service.method(IFACE, in_signature='susssasa{sv}i', out_signature='u',
                         async_callbacks=('answer', 'fail'))
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout,
               answer, fail):
        notice_id = self.next_id
        self.next_id += 1
        record = {'id': notice_id, 'app_name': str(app_name), 'summary': str(summary),
                  'body': str(body), 'actions': plain(actions), 'hints': plain(hints)}
        if self.hanging:
            record['held'] = True
        with open(self.log, 'a', encoding='utf-8') as out:
            out.write(json.dumps(record, ensure_ascii=False) + '\n')
        if self.hanging:
            self.held.append((answer, notice_id))
            return
        if self.tap_ms >= 0 and 'default' in [str(a) for a in actions[::2]]:
            GLib.timeout_add(self.tap_ms, self.tap, notice_id)
        answer(notice_id)

    def release(self):
        self.hanging = False
        for answer, notice_id in self.held:
            answer(notice_id)
        self.held = []
        return False

    def tap(self, notice_id):
        if self.activation_token:
            self.ActivationToken(notice_id, self.activation_token)
        self.ActionInvoked(notice_id, 'default')
        return False

    @dbus.service.method(IFACE, in_signature='u', out_signature='')
    def CloseNotification(self, notice_id):
        self.NotificationClosed(notice_id, 3)

    @dbus.service.method(IFACE, in_signature='', out_signature='as')
    def GetCapabilities(self):
        shown = self.next_id - 1
        if 0 <= self.markup_notices <= shown:
            return ['actions', 'body']
        return ['actions', 'body', 'body-markup']

    @dbus.service.method(IFACE, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('fake-notifications', 'tarnoveli-tests', '1.0', '1.2')

    @dbus.service.signal(IFACE, signature='us')
    def ActionInvoked(self, notice_id, action_key):
        pass

    @dbus.service.signal(IFACE, signature='uu')
    def NotificationClosed(self, notice_id, reason):
        pass

    @dbus.service.signal(IFACE, signature='us')
    def ActivationToken(self, notice_id, token):
        pass


def main():
    log, tap_ms, separator, *program = sys.argv[1:]
    assert separator == '--' and program, __doc__
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    service = FakeNotifications(bus, log, int(tap_ms))
    loop = GLib.MainLoop()
    # The name is ours before the program starts, so its first notice already reaches us.
    child = subprocess.Popen(program)
    exit_code = []

    def on_exit(pid, status):
        exit_code.append(GLib.WEXITSTATUS(status) if hasattr(GLib, 'WEXITSTATUS') else status >> 8)
        loop.quit()

    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, on_exit)
    # Asked to end, it asks the program, and ends with it.
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: child.terminate() or True)
    loop.run()
    del name, service
    sys.exit(exit_code[0] if exit_code else 0)


if __name__ == '__main__':
    main()

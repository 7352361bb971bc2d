#!/usr/bin/python3
"""A stand-in for xdg-desktop-portal's ScreenCast and RemoteDesktop on a private session bus.

Every Request answers through its Response signal, sent before the method's own reply, as a fast portal may.
Start answers as org.ondrava.FakePortal.SetStartAnswer said: "share", "cancel" (and the session ends) or "hold"
(no answer until the request is closed). Everything the client did is kept for Calls(), one JSON line per call.
"""
import json
import os
import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

DESKTOP = '/org/freedesktop/portal/desktop'
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
calls = []
state = {'start': 'share', 'token': 0}
objects = {}


def note(**kw):
    calls.append(json.dumps(kw, sort_keys=True, default=str))


def plain(options):
    return {str(k): (str(v) if isinstance(v, dbus.String) else int(v) if isinstance(v, (dbus.UInt32, dbus.Boolean)) else v)
            for k, v in options.items()}


class Request(dbus.service.Object):
    def __init__(self, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.signal('org.freedesktop.portal.Request', signature='ua{sv}')
    def Response(self, code, results):
        pass

    @dbus.service.method('org.freedesktop.portal.Request', in_signature='', out_signature='')
    def Close(self):
        note(call='Request.Close')
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.signal('org.freedesktop.portal.Session', signature='a{sv}')
    def Closed(self, details):
        pass

    @dbus.service.method('org.freedesktop.portal.Session', in_signature='', out_signature='')
    def Close(self):
        note(call='Session.Close')
        objects.pop(self.path, None)
        self.remove_from_connection()


def sender_part(sender):
    return sender[1:].replace('.', '_')


def answer(sender, options, code, results):
    path = '%s/request/%s/%s' % (DESKTOP, sender_part(sender), options['handle_token'])
    request = Request(path)
    if code is not None:
        request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature='sv'))
        request.remove_from_connection()
    return dbus.ObjectPath(path)


def streams():
    def stream(node, x, y, w, h):
        return dbus.Struct((dbus.UInt32(node), dbus.Dictionary({
            'position': dbus.Struct((dbus.Int32(x), dbus.Int32(y)), signature='ii'),
            'size': dbus.Struct((dbus.Int32(w), dbus.Int32(h)), signature='ii')}, signature='sv')), signature='ua{sv}')
    return dbus.Array([stream(42, 0, 0, 640, 480), stream(43, 640, 0, 320, 240)], signature='(ua{sv})')


class ScreenCastPart(dbus.service.Object):
    def create(self, interface, options, sender):
        path = '%s/session/%s/%s' % (DESKTOP, sender_part(sender), options['session_handle_token'])
        objects[path] = Session(path)
        note(call=interface + '.CreateSession')
        return answer(sender, options, 0, {'session_handle': dbus.String(path)})

    def start(self, interface, session, options, sender):
        note(call=interface + '.Start', session=str(session))
        state['token'] += 1
        mode = state['start']
        if mode == 'hold':
            return answer(sender, options, None, {})
        if mode == 'cancel':
            # As GNOME's portal does: the answer, and at once the session's end.
            path = answer(sender, options, 1, {})
            if str(session) in objects:
                objects.pop(str(session)).Closed(dbus.Dictionary({}, signature='sv'))
            return path
        return answer(sender, options, 0, {'streams': streams(), 'devices': dbus.UInt32(3),
                                           'restore_token': dbus.String('token-%d' % state['token'])})

    @dbus.service.method('org.freedesktop.portal.ScreenCast', in_signature='a{sv}', out_signature='o',
                         sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        return self.create('ScreenCast', options, sender)

    @dbus.service.method('org.freedesktop.portal.ScreenCast', in_signature='oa{sv}', out_signature='o',
                         sender_keyword='sender')
    def SelectSources(self, session, options, sender=None):
        note(call='ScreenCast.SelectSources', options=plain({k: v for k, v in options.items() if k != 'handle_token'}))
        return answer(sender, options, 0, {})

    @dbus.service.method('org.freedesktop.portal.ScreenCast', in_signature='osa{sv}', out_signature='o',
                         sender_keyword='sender')
    def Start(self, session, parent, options, sender=None):
        return self.start('ScreenCast', session, options, sender)

    @dbus.service.method('org.freedesktop.portal.ScreenCast', in_signature='oa{sv}', out_signature='h')
    def OpenPipeWireRemote(self, session, options):
        note(call='ScreenCast.OpenPipeWireRemote')
        return dbus.types.UnixFd(os.open('/dev/null', os.O_RDONLY))



class Portal(ScreenCastPart):
    """RemoteDesktop here, ScreenCast in the base: dbus-python finds a method by its name per class."""

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        versions = {'org.freedesktop.portal.ScreenCast': 4, 'org.freedesktop.portal.RemoteDesktop': 1}
        if name != 'version' or interface not in versions:
            raise dbus.exceptions.DBusException('no such property', name='org.freedesktop.DBus.Error.InvalidArgs')
        return dbus.UInt32(versions[interface], variant_level=1)

    @dbus.service.method('org.freedesktop.portal.RemoteDesktop', in_signature='a{sv}', out_signature='o',
                         sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        return self.create('RemoteDesktop', options, sender)

    @dbus.service.method('org.freedesktop.portal.RemoteDesktop', in_signature='oa{sv}', out_signature='o',
                         sender_keyword='sender')
    def SelectDevices(self, session, options, sender=None):
        note(call='RemoteDesktop.SelectDevices', options=plain({k: v for k, v in options.items() if k != 'handle_token'}))
        return answer(sender, options, 0, {})

    @dbus.service.method('org.freedesktop.portal.RemoteDesktop', in_signature='osa{sv}', out_signature='o',
                         sender_keyword='sender')
    def Start(self, session, parent, options, sender=None):
        return self.start('RemoteDesktop', session, options, sender)

    def input(self, name, session, options, *values):
        note(call='RemoteDesktop.' + name, session=str(session), values=[float(v) if isinstance(v, dbus.Double)
                                                                        else int(v) for v in values])

    @dbus.service.method('org.freedesktop.portal.RemoteDesktop', in_signature='oa{sv}udd', out_signature='')
    def NotifyPointerMotionAbsolute(self, session, options, stream, x, y):
        self.input('NotifyPointerMotionAbsolute', session, options, stream, x, y)

    @dbus.service.method('org.freedesktop.portal.RemoteDesktop', in_signature='oa{sv}dd', out_signature='')
    def NotifyPointerMotion(self, session, options, dx, dy):
        self.input('NotifyPointerMotion', session, options, dx, dy)

    @dbus.service.method('org.freedesktop.portal.RemoteDesktop', in_signature='oa{sv}iu', out_signature='')
    def NotifyPointerButton(self, session, options, button, state):
        self.input('NotifyPointerButton', session, options, button, state)

    @dbus.service.method('org.freedesktop.portal.RemoteDesktop', in_signature='oa{sv}ui', out_signature='')
    def NotifyPointerAxisDiscrete(self, session, options, axis, steps):
        self.input('NotifyPointerAxisDiscrete', session, options, axis, steps)

    @dbus.service.method('org.freedesktop.portal.RemoteDesktop', in_signature='oa{sv}iu', out_signature='')
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        self.input('NotifyKeyboardKeysym', session, options, keysym, state)

    @dbus.service.method('org.ondrava.FakePortal', in_signature='s', out_signature='')
    def SetStartAnswer(self, mode):
        state['start'] = str(mode)

    @dbus.service.method('org.ondrava.FakePortal', in_signature='', out_signature='as')
    def Calls(self):
        return dbus.Array(calls, signature='s')

    @dbus.service.method('org.ondrava.FakePortal', in_signature='', out_signature='')
    def EndSessions(self):
        for session in list(objects.values()):
            session.Closed(dbus.Dictionary({}, signature='sv'))


portal = Portal(bus, DESKTOP)
name = dbus.service.BusName('org.freedesktop.portal.Desktop', bus)
GLib.MainLoop().run()

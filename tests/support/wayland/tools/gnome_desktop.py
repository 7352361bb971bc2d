#!/usr/bin/python3
"""Test-only hands and eyes on the headless GNOME desktop (GnomeSession runs it in the desktop's environment).

  gnome_desktop.py monitors                          JSON list of the monitors mutter lays out
  gnome_desktop.py shot CONNECTOR OUT.png SNAPSHOT   one frame of a monitor (SNAPSHOT is the PipeWire reader)
  gnome_desktop.py click CONNECTOR X Y [BUTTON]      press and release at a monitor's local point
  gnome_desktop.py type CONNECTOR TEXT               text as keysyms
  gnome_desktop.py keys CONNECTOR HEX+HEX...         holds keysyms down in order, then lets go in reverse
  gnome_desktop.py dialog share|control|cancel TIMEOUT [PREFIX SNAPSHOT]
                                                     answers the screen sharing dialog as the customer would
  gnome_desktop.py showing                           exit 0 when the dialog shows
  gnome_desktop.py dump                              the dialog's accessible tree, to read when it changes
  gnome_desktop.py sessions                          JSON: the portal's open sessions and mutter's own
  gnome_desktop.py portal screencast|remote TIMEOUT  asks the portal for every monitor (and input) as a client
                                                     would; prints the answer as JSON and closes the session

Screenshots and input go through mutter's own ScreenCast and RemoteDesktop interfaces, which ask nobody:
they are for the harness's checks only, never a stand-in for what the agent does. The dialog is read and
pressed through the accessibility bus, as assistive technology would.
"""
import json
import subprocess
import sys
import time
import warnings
import xml.etree.ElementTree as ElementTree

import dbus
import dbus.mainloop.glib
import gi

warnings.filterwarnings('ignore')
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()

MUTTER_SC = 'org.gnome.Mutter.ScreenCast'
MUTTER_RD = 'org.gnome.Mutter.RemoteDesktop'
PORTAL = 'org.freedesktop.portal.Desktop'
DIALOG_APP = 'xdg-desktop-portal-gnome'


def monitors():
    config = dbus.Interface(bus.get_object('org.gnome.Mutter.DisplayConfig', '/org/gnome/Mutter/DisplayConfig'),
                            'org.gnome.Mutter.DisplayConfig')
    _, physical, logical, _ = config.GetCurrentState()
    result = []
    for (x, y, scale, _, primary, specs, _) in logical:
        for (connector, _, _, _) in specs:
            modes = next((m[1] for m in physical if m[0][0] == connector), [])
            current = next((m for m in modes if m[6].get('is-current')), None)
            result.append({'connector': str(connector), 'x': int(x), 'y': int(y),
                           'width': int(current[1]) if current else 0, 'height': int(current[2]) if current else 0,
                           'primary': bool(primary)})
    return result


def wait_for_node(stream_path, start, timeout=10):
    """Calls start() and returns the PipeWire node mutter announces for the stream, or None."""
    loop = GLib.MainLoop()
    node = {}

    def added(n):
        node['id'] = int(n)
        loop.quit()
    match = bus.add_signal_receiver(added, 'PipeWireStreamAdded', MUTTER_SC + '.Stream', path=stream_path)
    start()
    GLib.timeout_add(int(timeout * 1000), loop.quit)
    loop.run()
    match.remove()
    return node.get('id')


def record(connector, remote_desktop_id=None):
    screencast = dbus.Interface(bus.get_object(MUTTER_SC, '/org/gnome/Mutter/ScreenCast'), MUTTER_SC)
    options = {'remote-desktop-session-id': remote_desktop_id} if remote_desktop_id else {}
    session = dbus.Interface(bus.get_object(MUTTER_SC, screencast.CreateSession(options)), MUTTER_SC + '.Session')
    stream = session.RecordMonitor(connector, {'cursor-mode': dbus.UInt32(0)})
    return session, stream


def shot(connector, out, snapshot):
    session, stream = record(connector)
    node = wait_for_node(stream, session.Start)
    try:
        if node is None:
            sys.exit('mutter announced no stream for ' + connector)
        rc = subprocess.run([snapshot, str(node), out], timeout=30).returncode
    finally:
        session.Stop()
    sys.exit(rc)


def remote(connector, act):
    manager = dbus.Interface(bus.get_object(MUTTER_RD, '/org/gnome/Mutter/RemoteDesktop'), MUTTER_RD)
    proxy = bus.get_object(MUTTER_RD, manager.CreateSession())
    desktop = dbus.Interface(proxy, MUTTER_RD + '.Session')
    session_id = proxy.Get(MUTTER_RD + '.Session', 'SessionId', dbus_interface='org.freedesktop.DBus.Properties')
    _, stream = record(connector, session_id)
    if wait_for_node(stream, desktop.Start) is None:
        sys.exit('mutter announced no stream for ' + connector)
    # A new virtual device can lose its first events; one Shift press and a short settle wake it.
    desktop.NotifyKeyboardKeysym(0xffe1, True)
    desktop.NotifyKeyboardKeysym(0xffe1, False)
    time.sleep(0.2)
    act(desktop, stream)
    time.sleep(0.2)
    desktop.Stop()


def click(connector, x, y, button):
    def act(desktop, stream):
        desktop.NotifyPointerMotionAbsolute(stream, float(x), float(y))
        time.sleep(0.05)
        desktop.NotifyPointerButton(button, True)
        time.sleep(0.05)
        desktop.NotifyPointerButton(button, False)
    remote(connector, act)


def type_text(connector, text):
    def act(desktop, stream):
        for ch in text:
            keysym = ord(ch) if 0x20 <= ord(ch) < 0x7f else 0x01000000 | ord(ch)
            desktop.NotifyKeyboardKeysym(keysym, True)
            desktop.NotifyKeyboardKeysym(keysym, False)
            time.sleep(0.01)
    remote(connector, act)


def press_keys(connector, keysyms):
    def act(desktop, stream):
        for keysym in keysyms:
            desktop.NotifyKeyboardKeysym(keysym, True)
            time.sleep(0.05)
        for keysym in reversed(keysyms):
            desktop.NotifyKeyboardKeysym(keysym, False)
            time.sleep(0.05)
    remote(connector, act)


def nodes_of(node):
    # Windows come and go while they are read: what vanished is left out.
    out = [node]
    try:
        count = node.get_child_count()
    except GLib.Error:
        return out
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            out.extend(nodes_of(child))
    return out


def dialog_nodes():
    """The accessible nodes of the portal's dialog while it shows, else None."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is None or app.get_name() != DIALOG_APP:
                continue
        except GLib.Error:
            continue
        nodes = nodes_of(app)
        if any(is_button(n, 'Share') for n in nodes):
            return nodes
    return None


def is_button(node, label):
    try:
        return node.get_role_name() in ('push button', 'button') and \
            label in (node.get_name() or '').replace('_', '').split()
    except GLib.Error:
        return False


def press(node):
    actions = node.get_action_iface()
    return bool(actions and actions.get_n_actions() and actions.do_action(0))


def checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def answer(kind, timeout, prefix, snapshot):
    deadline = time.monotonic() + timeout
    nodes = None
    while time.monotonic() < deadline:
        nodes = dialog_nodes()
        if nodes:
            break
        time.sleep(0.1)
    if not nodes:
        sys.exit('no screen sharing dialog within %.0f s' % timeout)
    switches = [n for n in nodes if n.get_role_name() in ('switch', 'toggle button', 'check box')
                and 'remote' in (n.get_name() or '').lower()]
    if kind == 'control' and not switches:
        sys.exit('the dialog offers no remote interaction')
    want = kind == 'control'
    for s in switches:
        if checked(s) != want:
            press(s)
    listings = []
    if kind != 'cancel':
        # Every monitor: the dialog offers the first alone.
        for listing in [n for n in nodes if n.get_role_name() == 'list']:
            rows = [listing.get_child_at_index(i) for i in range(listing.get_child_count())]
            if any('remote' in (r.get_name() or '').lower() for r in rows if r is not None):
                continue
            listings.append((listing, len(rows)))
            for i in range(len(rows)):
                Atspi.Selection.select_child(listing, i)
    # GTK applies the switch and the selection on its own loop turn; on a loaded machine a press of Share
    # before then answers with the switch still off, which the portal takes as a refusal.
    def settled():
        return all(checked(s) == want for s in switches) and \
            all(Atspi.Selection.is_child_selected(l, i) for l, n in listings for i in range(n))
    while not settled():
        if time.monotonic() > deadline:
            sys.exit('the dialog did not take the answer')
        time.sleep(0.05)
    if prefix:
        for m in monitors():
            subprocess.run([sys.executable, __file__, 'shot', m['connector'], '%s-%s.png' % (prefix, m['connector']),
                            snapshot], timeout=40)
    label = 'Cancel' if kind == 'cancel' else 'Share'
    buttons = [n for n in nodes if is_button(n, label)]
    if not buttons or not press(buttons[0]):
        sys.exit('could not press ' + label)
    while time.monotonic() < deadline + 10:
        if not dialog_nodes():
            return
        time.sleep(0.1)
    sys.exit('the dialog stayed after ' + label)


def children(service, path):
    try:
        xml = dbus.Interface(bus.get_object(service, path), 'org.freedesktop.DBus.Introspectable').Introspect()
    except dbus.DBusException:
        return []
    return [path.rstrip('/') + '/' + n.get('name') for n in ElementTree.fromstring(xml).findall('node')]


def sessions():
    portal = [p for sender in children(PORTAL, '/org/freedesktop/portal/desktop/session')
              for p in children(PORTAL, sender)]
    mutter = children(MUTTER_SC, '/org/gnome/Mutter/ScreenCast/Session') + \
        children(MUTTER_RD, '/org/gnome/Mutter/RemoteDesktop/Session')
    return {'portal': portal, 'mutter': mutter}


def portal_request(kind, timeout):
    portal = bus.get_object(PORTAL, '/org/freedesktop/portal/desktop')
    screencast = dbus.Interface(portal, 'org.freedesktop.portal.ScreenCast')
    remote_desktop = dbus.Interface(portal, 'org.freedesktop.portal.RemoteDesktop')
    sender = bus.get_unique_name()[1:].replace('.', '_')
    serial = [0]

    def request(method, *args, options):
        serial[0] += 1
        token = 'ondravatest%d' % serial[0]
        options['handle_token'] = token
        path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender, token)
        loop = GLib.MainLoop()
        answer = {}

        def response(code, results):
            answer['code'] = int(code)
            answer['results'] = results
            loop.quit()
        match = bus.add_signal_receiver(response, 'Response', 'org.freedesktop.portal.Request', path=path)
        method(*(list(args) + [options]))
        GLib.timeout_add(int(timeout * 1000), loop.quit)
        loop.run()
        match.remove()
        return answer.get('code', -1), answer.get('results', {})

    front = remote_desktop if kind == 'remote' else screencast
    code, results = request(front.CreateSession, options={'session_handle_token': 'ondravatests'})
    session = results.get('session_handle') if code == 0 else None
    if session and kind == 'remote':
        code, _ = request(remote_desktop.SelectDevices, session, options={'types': dbus.UInt32(3)})
    if session and code == 0:
        code, _ = request(screencast.SelectSources, session,
                          options={'types': dbus.UInt32(1), 'multiple': dbus.Boolean(True)})
    results = {}
    if session and code == 0:
        code, results = request(front.Start, session, '', options={})
    print(json.dumps({'response': code, 'streams': len(results.get('streams', [])),
                      'devices': int(results.get('devices', 0))}), flush=True)
    if session:
        dbus.Interface(bus.get_object(PORTAL, session), 'org.freedesktop.portal.Session').Close()


def main(argv):
    cmd = argv[1]
    if cmd == 'monitors':
        print(json.dumps(monitors()))
    elif cmd == 'shot':
        shot(argv[2], argv[3], argv[4])
    elif cmd == 'click':
        click(argv[2], argv[3], argv[4], int(argv[5]) if len(argv) > 5 else 0x110)
    elif cmd == 'type':
        type_text(argv[2], argv[3])
    elif cmd == 'keys':
        press_keys(argv[2], [int(k, 16) for k in argv[3].split('+')])
    elif cmd == 'dialog':
        answer(argv[2], float(argv[3]), argv[4] if len(argv) > 4 else '', argv[5] if len(argv) > 5 else '')
    elif cmd == 'dump':
        for n in dialog_nodes() or []:
            print(n.get_role_name(), repr(n.get_name()), 'checked' if checked(n) else '',
                  n.get_child_count())
    elif cmd == 'showing':
        sys.exit(0 if dialog_nodes() else 1)
    elif cmd == 'sessions':
        print(json.dumps(sessions()))
    elif cmd == 'portal':
        portal_request(argv[2], float(argv[3]))
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main(sys.argv)

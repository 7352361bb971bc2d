#!/usr/bin/python3
"""A Wayland-native GTK 3 program for the Wayland tests: one full-screen window of a known colour on a monitor,
with one text field, and a log of what reaches it.

  gtk_probe.py --log FILE --colour COLOUR [--monitor N] [--name NAME]

Each line of FILE is one JSON object, as the Qt probe writes them: {"event":"shown","window":NAME,"width":W,
"height":H} once the window covers its monitor, {"event":"press"|"release","window","x","y","button"} for the
mouse (window-local logical pixels, button "left"/"right"/"middle"), {"event":"key","window","keyval","down"}
for every key press and release, and {"event":"text","window","text"} whenever the field's text changes.
GTK takes the characters a layout lacks as Ctrl+Shift+U, hex digits and space, as the desktop's input
method does.
"""
import argparse
import json
import os

import gi

# Wayland-native even where Xwayland is there too: the window under test is the desktop's own kind.
os.environ.setdefault('GDK_BACKEND', 'wayland')
gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

BUTTONS = {1: 'left', 2: 'middle', 3: 'right'}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--log', required=True)
    parser.add_argument('--colour', default='#2e7d32')
    parser.add_argument('--monitor', type=int, default=0)
    parser.add_argument('--name', default='gtk')
    args = parser.parse_args()
    log = open(args.log, 'a', encoding='utf-8')

    def line(**fields):
        fields['window'] = args.name
        log.write(json.dumps(fields, ensure_ascii=False) + '\n')
        log.flush()

    window = Gtk.Window(title='gtk probe ' + args.name)
    css = Gtk.CssProvider()
    css.load_from_data(('window { background: %s; } entry { font-size: 20px; }' % args.colour).encode())
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
    box = Gtk.Fixed()
    field = Gtk.Entry()
    field.set_size_request(480, 48)
    box.put(field, 40, 40)
    window.add(box)
    field.connect('changed', lambda f: line(event='text', text=f.get_text()))

    def mouse(kind):
        def handler(_, e):
            line(event=kind, x=e.x, y=e.y, button=BUTTONS.get(e.button, str(e.button)))
            return False
        return handler
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK)
    window.connect('button-press-event', mouse('press'))
    window.connect('button-release-event', mouse('release'))
    window.connect('key-press-event', lambda _, e: line(event='key', keyval=e.keyval, down=True) and False)
    window.connect('key-release-event', lambda _, e: line(event='key', keyval=e.keyval, down=False) and False)

    shown = {}

    def configured(_, e):
        monitor = Gdk.Display.get_default().get_monitor(args.monitor)
        geometry = monitor.get_geometry() if monitor else None
        if not shown and geometry and (e.width, e.height) == (geometry.width, geometry.height):
            shown['done'] = True
            line(event='shown', width=e.width, height=e.height)
        return False
    window.connect('configure-event', configured)
    window.connect('destroy', Gtk.main_quit)
    window.show_all()
    window.fullscreen_on_monitor(Gdk.Screen.get_default(), args.monitor)
    field.grab_focus()
    Gtk.main()


if __name__ == '__main__':
    main()

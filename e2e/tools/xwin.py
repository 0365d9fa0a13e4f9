#!/usr/bin/python3
"""Small X11 helper for the end-to-end tests: find a top-level window by
title, read its title and size, or ask it to close the way a window
manager's close button does (WM_DELETE_WINDOW)."""
import sys
import time

from Xlib import X, display, protocol


def title_of(d, w):
    # A window can vanish between listing and reading it (an earlier test's
    # program still closing); such a window has no title.
    try:
        return read_title(d, w)
    except Exception:
        return None


def read_title(d, w):
    net = w.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
    if net and net.value:
        return net.value.decode("utf-8", "replace")
    name = w.get_wm_name()
    return name.decode("latin-1") if isinstance(name, bytes) else name


def toplevels(d):
    def walk(w):
        try:
            children = w.query_tree().children
        except Exception:
            return
        for c in children:
            try:
                attrs = c.get_attributes()
            except Exception:
                continue
            if attrs.map_state == X.IsViewable and title_of(d, c) is not None:
                yield c
            yield from walk(c)
    yield from walk(d.screen().root)


def find(d, title, timeout):
    end = time.time() + timeout
    while time.time() < end:
        for w in toplevels(d):
            if title_of(d, w) == title:
                return w
        time.sleep(0.1)
    return None


def main():
    d = display.Display()
    cmd = sys.argv[1]
    if cmd == "find":
        w = find(d, sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 20)
        if not w:
            sys.exit(1)
        print(w.id)
    elif cmd == "info":
        w = d.create_resource_object("window", int(sys.argv[2]))
        g = w.get_geometry()
        print(f"{title_of(d, w)}\t{g.width}\t{g.height}")
    elif cmd == "close":
        w = d.create_resource_object("window", int(sys.argv[2]))
        wm_protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=w, client_type=wm_protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        d.flush()
    else:
        sys.exit(f"unknown command {cmd}")


if __name__ == "__main__":
    main()

"""Presses keys on an X display as a keyboard would, through the XTest extension.

    python3 xkeys.py DISPLAY [--window ID] CHORD...
    python3 xkeys.py DISPLAY --dialog SKIP_IDS CHORD
    python3 xkeys.py DISPLAY --close ID

A chord is an X key name with modifiers before it, joined by "+": F5, ctrl+r, Return, Escape.
With --window the window gets the input focus and the pointer first (a display without a window
manager gives the focus to whatever is under the pointer). With --dialog it waits (up to 20 s) for
a shown top-level window that belongs to another one and is not among SKIP_IDS (comma-separated),
presses the chord into it and prints {"id": ..., "title": ...}. With --close it asks the window to
close as a window manager does when the user clicks its close button (WM_DELETE_WINDOW).
"""
import ctypes
import json
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                             ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

c_ulong_p = ctypes.POINTER(ctypes.c_ulong)


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, c_ulong_p, c_ulong_p,
                           ctypes.POINTER(c_ulong_p), ctypes.POINTER(ctypes.c_uint)]
x11.XGetTransientForHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, c_ulong_p]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                     ctypes.POINTER(WindowAttributes)]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, c_ulong_p, ctypes.POINTER(ctypes.c_int), c_ulong_p, c_ulong_p,
    ctypes.POINTER(ctypes.c_void_p)]
x11.XFree.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.POINTER(ClientMessage)]
CLIENT_MESSAGE = 33
IS_VIEWABLE = 2

# A window listed a moment ago may be gone by the time it is asked about: the call then fails and
# the window counts as none, instead of Xlib's default handler ending the program.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda display, event: 0)
x11.XSetErrorHandler.argtypes = [ERROR_HANDLER]
x11.XSetErrorHandler.restype = ctypes.c_void_p

MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}
REVERT_TO_PARENT = 2


def keycode(display, name):
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    if not code:
        sys.exit(f"xkeys: no key named {name}")
    return code


def title_of(display, window):
    kind, size, count, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    atom = x11.XInternAtom(display, b"_NET_WM_NAME", 0)
    if x11.XGetWindowProperty(display, window, atom, 0, 1024, 0, 0, ctypes.byref(kind),
                              ctypes.byref(size), ctypes.byref(count), ctypes.byref(left),
                              ctypes.byref(data)) != 0 or not data.value:
        return ""
    text = ctypes.string_at(data.value, count.value).decode("utf-8", "replace")
    x11.XFree(data)
    return text


def shown_dialogs(display):
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = c_ulong_p(), ctypes.c_uint()
    x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root),
                   ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
    windows = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    found = []
    for window in windows:
        owner, attributes = ctypes.c_ulong(), WindowAttributes()
        if not x11.XGetTransientForHint(display, window, ctypes.byref(owner)):
            continue
        if not x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
            continue
        if attributes.map_state == IS_VIEWABLE:
            found.append(window)
    return found


def answer_dialog(display, skip, chord):
    end = time.monotonic() + 20
    while time.monotonic() < end:
        shown = [w for w in shown_dialogs(display) if hex(w) not in skip]
        if shown:
            # The title first: once answered, the dialog goes away.
            title = title_of(display, shown[0])
            press(display, shown[0], [chord])
            print(json.dumps({"id": hex(shown[0]), "title": title}))
            return
        time.sleep(0.05)
    print(json.dumps({"error": "no dialog was shown"}))


def press(display, window, chords):
    if window:
        x11.XWarpPointer(display, 0, window, 0, 0, 0, 0, 10, 10)
        x11.XSetInputFocus(display, window, REVERT_TO_PARENT, 0)
        x11.XSync(display, 0)
    for chord in chords:
        *mods, key = chord.split("+")
        codes = [keycode(display, MODIFIERS[m]) for m in mods] + [keycode(display, key)]
        for code in codes:
            xtst.XTestFakeKeyEvent(display, code, 1, 0)
        for code in reversed(codes):
            xtst.XTestFakeKeyEvent(display, code, 0, 0)
        x11.XSync(display, 0)


def close(display, window):
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    message = ClientMessage(type=CLIENT_MESSAGE, window=window, message_type=protocols, format=32)
    message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(message))
    x11.XSync(display, 0)


def main(argv):
    x11.XSetErrorHandler(ignore_errors)
    display = x11.XOpenDisplay(argv[1].encode())
    if not display:
        sys.exit(f"xkeys: cannot open display {argv[1]}")
    args = argv[2:]
    if args[:1] == ["--dialog"]:
        answer_dialog(display, set(filter(None, args[1].split(","))), args[2])
    elif args[:1] == ["--close"]:
        close(display, int(args[1], 0))
    elif args[:1] == ["--window"]:
        press(display, int(args[1], 0), args[2:])
    else:
        press(display, 0, args)
    x11.XCloseDisplay(display)


main(sys.argv)

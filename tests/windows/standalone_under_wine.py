#!/usr/bin/env python3
"""Starts the Windows stand-alone program under Wine on the current X display.

    standalone_under_wine.py WINE PREFIX PROGRAM SCREENSHOT

With no settings file from an earlier run, the program must show a window titled
"Harrowmere Looper Demo" (saved as a PNG to SCREENSHOT), close when asked to, exit
cleanly and leave its settings file with a "filterState" entry holding the processor's
state block. Exit codes: 0 passed, 1 failed, 77 no X display (skipped).
"""

import ctypes
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwd_png  # noqa: E402

TITLE = "Harrowmere Looper Demo"
PARAMETER_IDS = ["record", "overdub", "multiply", "retrig", "undo", "redo", "mute", "reset",
                 "feedback", "level", "triggerMode", "mixMode"]

# The framework's base-64 alphabet for memory blocks ("size.characters", bits taken from
# the lowest upwards).
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def decode_memory_block(text):
    size, _, chars = text.partition(".")
    size = int(size)
    bits = 0
    for i, c in enumerate(chars):
        bits |= ALPHABET.index(c) << (6 * i)
    return (bits & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def state_tree(block):
    """The parameter tree inside a state block in the framework's binary XML form."""
    magic, length = struct.unpack_from("<II", block)
    if magic != 0x21324356:
        raise ValueError("not a binary XML block")
    return ElementTree.fromstring(block[8:8 + length].rstrip(b"\0").decode("utf-8"))


def find_window():
    """The program's main window: titled, and of a size that holds the editor. The
    framework makes short-lived windows of the same title while it starts."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    pattern = r"^\s*(0x[0-9a-f]+) \"" + re.escape(TITLE) + r"\":.*?\s(\d+)x(\d+)[+-]"
    for window, width, height in re.findall(pattern, tree, re.MULTILINE):
        if int(width) >= 200 and int(height) >= 200:
            return window
    return None


def dump_window(window, path):
    """Dumps the window once it has stayed for a moment; None if it went away."""
    for _ in range(10):
        time.sleep(1)
        if subprocess.run(["xwd", "-id", window, "-silent", "-out", path], stderr=subprocess.DEVNULL).returncode == 0:
            return path
        window = find_window() or window
    return None


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def request_close(window):
    """Asks the window to close as a window manager's close button does: WM_DELETE_WINDOW,
    which Wine hands to that window alone as a close command. (Wine's taskkill sends
    WM_CLOSE to every window of the program, the framework's hidden message window too,
    whose default handling destroys it: the program's quit message can then be lost.)"""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        return False
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window, 16)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    sent = x11.XSendEvent(display, event.xclient.window, 0, 0, ctypes.byref(event)) != 0
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return sent


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    wine, prefix, program, screenshot = argv[1:]
    if not os.environ.get("DISPLAY"):
        print("no X display: skipped")
        return 77

    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    user = os.environ.get("USER") or subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    settings_folder = os.path.join(prefix, "drive_c", "users", user, "AppData", "Roaming", TITLE)
    shutil.rmtree(settings_folder, ignore_errors=True)

    log = open(screenshot + ".log", "w")
    process = subprocess.Popen([wine, program], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        window = None
        deadline = time.monotonic() + 120
        while window is None and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.5)
            window = find_window()
        if window is None:
            print(f"FAILED: no window titled {TITLE!r} (program exit code {process.poll()})")
            return 1
        print("window", window, "titled", repr(TITLE))

        # Give the editor time to paint, then keep what the window shows.
        time.sleep(2)
        dump = dump_window(window, screenshot + ".xwd")
        if dump is None:
            print("FAILED: the window went away")
            return 1
        width, height, rows = xwd_png.read_xwd(dump)
        os.remove(dump)
        xwd_png.write_png(screenshot, width, height, rows)
        colours = {row[i:i + 3] for row in rows for i in range(0, len(row), 3 * 7)}
        print(f"screenshot {screenshot}: {width}x{height}, {len(colours)} colours sampled")
        if width < 200 or height < 200 or len(colours) < 8:
            print("FAILED: the window shows no drawn content")
            return 1

        # A close request, as the window's close button sends it.
        if not request_close(window):
            print("FAILED: the close request could not be sent")
            return 1
        try:
            code = process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            print("FAILED: the program did not close when asked")
            return 1
        if code != 0:
            print(f"FAILED: the program exited with code {code}")
            return 1
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()

    settings = os.path.join(settings_folder, TITLE + ".settings")
    if not os.path.exists(settings):
        print(f"FAILED: no settings file {settings}")
        return 1
    values = {v.get("name"): v.get("val") for v in ElementTree.parse(settings).getroot().iter("VALUE")}
    if not values.get("filterState"):
        print(f"FAILED: no filterState entry in {sorted(values)}")
        return 1
    tree = state_tree(decode_memory_block(values["filterState"]))
    ids = [p.get("id") for p in tree.iter("PARAM")]
    print("filterState:", tree.tag, dict(tree.attrib), ids)
    if tree.tag != "parameters" or sorted(ids) != sorted(PARAMETER_IDS):
        print("FAILED: filterState does not hold the parameter tree")
        return 1
    if (tree.get("editorWidth"), tree.get("editorHeight")) != ("480", "480"):
        print("FAILED: filterState does not hold the default editor size")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

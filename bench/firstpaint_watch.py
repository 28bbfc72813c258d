#!/usr/bin/python3
"""Time from a program's process creation to its first painted window, watched from outside.

    firstpaint_watch.py WINDOW_NAME -- WINE LAUNCHER PROGRAM

Runs `WINE LAUNCHER PROGRAM` (bench/firstpaint_launch.cpp, which prints when the program's process
was created), looks on the X display ($DISPLAY) for the new top-level window named WINDOW_NAME
and reads its pixels every few milliseconds until they have stayed the same for a while. The first
paint is the first moment the window showed that settled picture: what a user would see, with
nothing inside the program to tell it. Prints "firstpaint_ms=<ms>"; exits 1 when no window showed.

Reads the pixels with libX11 through ctypes (no X library for Python is needed).
"""
import ctypes
import hashlib
import subprocess
import sys
import threading
import time

POLL_S = 0.004       # between two reads of the window's pixels
SETTLED_S = 1.0      # unchanged this long: the picture is the painted window
TIMEOUT_S = 30.0     # no settled window by then: a failure

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
Window = ctypes.c_ulong


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the ones read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

# A window may go or be unmapped between two requests: such errors are expected, not fatal.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
x11.XSetErrorHandler(ERROR_HANDLER)
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(-1).value


def top_windows(display):
    root = x11.XDefaultRootWindow(display)
    root_ret, parent = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not x11.XQueryTree(display, root, ctypes.byref(root_ret), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        return []
    found = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    return found


def window_name(display, window):
    name = ctypes.c_char_p()
    if not x11.XFetchName(display, window, ctypes.byref(name)) or not name.value:
        return None
    text = name.value.decode("utf-8", "replace")
    x11.XFree(name)
    return text


def picture(display, window):
    """A digest of the window's pixels, or None while it cannot be read (not mapped yet)."""
    root = Window()
    x, y = ctypes.c_int(), ctypes.c_int()
    w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    if not x11.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y), ctypes.byref(w),
                            ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth)):
        return None
    image = x11.XGetImage(display, window, 0, 0, w.value, h.value, ALL_PLANES, Z_PIXMAP)
    if not image:
        return None
    data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * image.contents.height)
    x11.XDestroyImage(image)
    return (w.value, h.value, hashlib.md5(data).digest())


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    name, command = sys.argv[1], sys.argv[3:]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    before = set(top_windows(display))
    launcher = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    created = []
    reader = threading.Thread(target=lambda: created.extend(
        float(line.split(b"=", 1)[1]) for line in launcher.stdout if line.startswith(b"created_unix_ms=")))
    reader.start()
    try:
        window, frames = None, []  # frames: (seconds, digest) at each change
        deadline = time.time() + TIMEOUT_S
        while time.time() < deadline:
            if window is None:
                for w in top_windows(display):
                    if w not in before and window_name(display, w) == name:
                        window = w
            if window is not None:
                digest = picture(display, window)
                now = time.time()
                if digest is not None and (not frames or frames[-1][1] != digest):
                    frames.append((now, digest))
                if frames and now - frames[-1][0] >= SETTLED_S:
                    break
            time.sleep(POLL_S)
        else:
            sys.exit(f"no settled window named {name} within {TIMEOUT_S:.0f} s")
    finally:
        launcher.stdin.close()
        launcher.wait(timeout=60)
        reader.join(timeout=10)
    if not created:
        sys.exit("the launcher did not say when the program started")
    painted = frames[-1][0]
    print(f"firstpaint_ms={painted * 1000 - created[0]:.1f}")
    print(f"created_unix_ms={created[0]:.1f} painted_unix_ms={painted * 1000:.1f} frames_seen={len(frames)}", file=sys.stderr)


if __name__ == "__main__":
    main()

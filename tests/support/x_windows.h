// The top-level window a process has mapped on the X server, and whether it
// answers. Shared by the tests and the benchmarks that run the real program.
#pragma once

// X11 last in any includer: its macros (None, Bool) collide with other names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace sentrel::xwin {

// 0 while the process has no mapped top-level window.
inline Window mappedWindowOf(Display* dpy, long pid) {
  const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
  Window root, parent, *children = nullptr, found = 0;
  unsigned int n = 0;
  XSync(dpy, False);
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XWindowAttributes attrs;
    if (XGetWindowProperty(dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && *reinterpret_cast<long*>(data) == pid &&
        XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable)
      found = children[i];
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

// A WM_PROTOCOLS message to the window's client, as a window manager sends it.
inline void sendWmProtocol(Display* dpy, Window window, const char* protocol, long l1,
                           long l2 = 0) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, protocol, False));
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  XSendEvent(dpy, window, False, NoEventMask, &ev);
  XFlush(dpy);
}

// Asks the window's client whether its main loop answers (_NET_WM_PING);
// the answer comes back to the root window with the same stamp.
inline void sendPing(Display* dpy, Window window, long stamp) {
  sendWmProtocol(dpy, window, "_NET_WM_PING", stamp, static_cast<long>(window));
}

// What the window manager sends when the user clicks the close button.
inline void sendCloseRequest(Display* dpy, Window window) {
  sendWmProtocol(dpy, window, "WM_DELETE_WINDOW", CurrentTime);
}

}  // namespace sentrel::xwin

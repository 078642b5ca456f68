// The windows a process has mapped on the X server, what the window manager
// says of them, and whether the process answers. Shared by the tests and the benchmarks that run
// the real program.
#pragma once

// X11 last in any includer: its macros (None, Bool) collide with other names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace sentrel::xwin {

namespace detail {

inline int ignoreErrors(Display*, XErrorEvent*) { return 0; }

inline long cardinal(Display* dpy, Window window, const char* property, Atom type) {
  Atom actual;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, property, False), 0, 1, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data && count == 1)
    value = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return value;
}

inline void collect(Display* dpy, Window under, long pid, const char* title, int depth,
                    std::vector<Window>& out) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, under, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    bool match = cardinal(dpy, children[i], "_NET_WM_PID", XA_CARDINAL) == pid;
    if (match && title) {
      char* name = nullptr;
      match = XFetchName(dpy, children[i], &name) && name && std::string(name) == title;
      if (name) XFree(name);
    }
    if (match) out.push_back(children[i]);
    // A window manager's frame, or a tray's socket, holds the client's window.
    else if (depth > 1)
      collect(dpy, children[i], pid, title, depth - 1, out);
  }
  if (children) XFree(children);
}

}  // namespace detail

// The windows of a process (by _NET_WM_PID), with that title when one is
// given: its top-level windows, also inside a window manager's frames, and
// with depth > 2 windows embedded deeper (a tray icon). Windows of other
// programs that go away while they are looked at are skipped.
inline std::vector<Window> windowsOf(Display* dpy, long pid, const char* title = nullptr,
                                     int depth = 2) {
  std::vector<Window> out;
  XSync(dpy, False);
  auto* previous = XSetErrorHandler(detail::ignoreErrors);
  detail::collect(dpy, DefaultRootWindow(dpy), pid, title, depth, out);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return out;
}

inline bool viewable(Display* dpy, Window window) {
  XWindowAttributes attrs;
  auto* previous = XSetErrorHandler(detail::ignoreErrors);
  const bool shown = XGetWindowAttributes(dpy, window, &attrs) && attrs.map_state == IsViewable;
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return shown;
}

// The first mapped window of the process (with that title), or 0.
inline Window mappedWindowOf(Display* dpy, long pid, const char* title = nullptr, int depth = 2) {
  for (Window w : windowsOf(dpy, pid, title, depth))
    if (viewable(dpy, w)) return w;
  return 0;
}

// What the window manager says of the window (ICCCM WM_STATE): 1 normal,
// 3 iconic; -1 without a window manager's word.
inline long wmState(Display* dpy, Window window) {
  auto* previous = XSetErrorHandler(detail::ignoreErrors);
  const long state = detail::cardinal(dpy, window, "WM_STATE", XInternAtom(dpy, "WM_STATE", False));
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return state;
}

// The window a window property names, or 0.
inline Window windowProperty(Display* dpy, Window on, const char* name) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window found = 0;
  auto* previous = XSetErrorHandler(detail::ignoreErrors);
  if (XGetWindowProperty(dpy, on, XInternAtom(dpy, name, False), 0, 1, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      data && count == 1)
    found = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return found;
}

// Whether a window manager runs on the display: EWMH's check window exists
// and names itself (the root keeps the name after the manager has gone).
inline bool windowManagerRuns(Display* dpy) {
  const Window check = windowProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK");
  return check && windowProperty(dpy, check, "_NET_SUPPORTING_WM_CHECK") == check;
}

// Whether the window manager lists the state (as "_NET_WM_STATE_FULLSCREEN")
// in the window's _NET_WM_STATE.
inline bool hasNetWmState(Display* dpy, Window window, const char* state) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  const Atom wanted = XInternAtom(dpy, state, False);
  auto* previous = XSetErrorHandler(detail::ignoreErrors);
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data)
    for (unsigned long i = 0; i < count; ++i)
      found = found || reinterpret_cast<Atom*>(data)[i] == wanted;
  if (data) XFree(data);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return found;
}

// A message to the root window about a client window, as a task bar sends
// it to the window manager (WM_CHANGE_STATE, _NET_ACTIVE_WINDOW).
inline void sendToWindowManager(Display* dpy, Window window, const char* type, long l0,
                                long l1 = 0) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, type, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  XFlush(dpy);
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

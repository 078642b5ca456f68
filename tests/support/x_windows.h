// The top-level window a process has mapped on the X server, found by the
// process id it sets (_NET_WM_PID). Shared by the tests and the benchmarks
// that run the real program.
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

}  // namespace sentrel::xwin

/*
 * Keeps the screen from blanking while a widget is really visible. Map, unmap, hierarchy and
 * window-state signals all lead to update(), which compares wanted() with the current hold and
 * calls acquire() or release(). acquire() asks the session's screensaver service asynchronously
 * and falls back to X11 when there is no bus or the call fails. hold_ records which way succeeded,
 * so release() undoes that one. A list of live objects lets releaseAll() reach them all.
 */
#include "platform/screen_awake.h"

#include <string>
#include <vector>

#include "sentrel/engine/log.h"
// X11 last: its macros (None, Bool, Status) collide with other names.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>

namespace sentrel {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

Display* xDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

// Travels with the asynchronous call. The weak pointer expires with the object, so a late reply
// can tell that its owner is gone.
struct Pending {
  std::weak_ptr<ScreenAwake*> owner;
};

std::vector<ScreenAwake*>& liveHolders() {
  static std::vector<ScreenAwake*> live;
  return live;
}

}  // namespace

// release() does not change the list, so the loop can run over it. The objects stay registered,
// and a later update() may acquire again.
void ScreenAwake::releaseAll() {
  for (ScreenAwake* awake : liveHolders()) awake->release();
}

ScreenAwake::ScreenAwake(Gtk::Widget& widget) : widget_(widget) {
  liveHolders().push_back(this);
  map_ = widget_.signal_map().connect([this] { update(); });
  unmap_ = widget_.signal_unmap().connect([this] { update(); });
  hierarchy_ = widget_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { update(); });
  // The widget may already be mapped, and then no map signal would come.
  update();
}

ScreenAwake::~ScreenAwake() {
  std::erase(liveHolders(), this);
  map_.disconnect();
  unmap_.disconnect();
  hierarchy_.disconnect();
  if (toplevel_) {
    g_signal_handler_disconnect(toplevel_, stateHandler_);
    g_object_remove_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
  }
  release();
  // release() only queues the UnInhibit call; the flush sends it even if the process exits next.
  if (bus_) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_clear_object(&bus_);
}

// Shown: mapped in a real window (not the off-screen one of the first frame)
// that is not minimised.
bool ScreenAwake::wanted() const {
  if (!widget_.get_mapped() || !toplevel_) return false;
  if (GTK_IS_OFFSCREEN_WINDOW(toplevel_)) return false;
  GdkWindow* w = gtk_widget_get_window(toplevel_);
  return w && !(gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
}

void ScreenAwake::update() {
  GtkWidget* top = gtk_widget_get_toplevel(const_cast<GtkWidget*>(widget_.gobj()));
  // For a widget outside any window GTK returns its topmost ancestor, or the widget itself.
  if (!GTK_IS_WINDOW(top)) top = nullptr;
  if (top != toplevel_) {
    if (toplevel_) {
      g_signal_handler_disconnect(toplevel_, stateHandler_);
      g_object_remove_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
    }
    toplevel_ = top;
    if (toplevel_) {
      // GObject sets toplevel_ to null when the window dies first, so the handler is not
      // disconnected from a freed object.
      g_object_add_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
      stateHandler_ =
          g_signal_connect(toplevel_, "window-state-event",
                           G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<ScreenAwake*>(data)->update();
                             return FALSE;
                           }),
                           this);
    }
  }
  const bool want = wanted();
  // requesting_ stops a second Inhibit while one is unanswered, as its cookie would overwrite the
  // first. If the window hides meanwhile, hold_ is still none and nothing is released here;
  // onInhibited() checks again.
  if (want && hold_ == Hold::none && !requesting_) acquire();
  if (!want && (hold_ != Hold::none)) release();
}

void ScreenAwake::acquire() {
  if (!bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) {
    acquireX11();
    return;
  }
  requesting_ = true;
  g_dbus_connection_call(bus_, kService, kPath, kService, "Inhibit",
                         g_variant_new("(ss)", "Sentrel", "Wall display"), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &ScreenAwake::onInhibited,
                         new Pending{self_});
}

void ScreenAwake::onInhibited(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  std::uint32_t cookie = 0;
  if (reply) {
    // The cookie identifies this inhibition and has to be handed back in UnInhibit.
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
  }
  auto owner = pending->owner.lock();
  if (!owner) {
    // Gone meanwhile: give the inhibition straight back.
    if (reply)
      g_dbus_connection_call(G_DBUS_CONNECTION(source), kService, kPath, kService, "UnInhibit",
                             g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                             nullptr, nullptr, nullptr);
    g_clear_error(&error);
    return;
  }
  ScreenAwake* self = *owner;
  self->requesting_ = false;
  if (reply) {
    self->hold_ = Hold::screenSaverService;
    self->cookie_ = cookie;
    log::line("ScreenAwake: holding the screensaver off through org.freedesktop.ScreenSaver");
  } else {
    g_clear_error(&error);
    self->acquireX11();
  }
  // The window may have gone while the call was out.
  if (!self->wanted()) self->release();
}

void ScreenAwake::acquireX11() {
  Display* dpy = xDisplay();
  int event = 0, error = 0;
  if (!dpy || !XScreenSaverQueryExtension(dpy, &event, &error)) {
    log::line("ScreenAwake: no screensaver service and no X11 screensaver to hold off");
    // hold_ stays none, so the next update() that wants the screen tries again.
    return;
  }
  XScreenSaverSuspend(dpy, True);
  dpmsWasOn_ = false;
  if (DPMSQueryExtension(dpy, &event, &error) && DPMSCapable(dpy)) {
    CARD16 level = 0;
    BOOL on = False;
    // DPMS is disabled only if it was on, and release() enables it only then, so a user's own off
    // setting survives.
    if (DPMSInfo(dpy, &level, &on) && on) {
      DPMSDisable(dpy);
      dpmsWasOn_ = true;
    }
  }
  // Xlib buffers requests; without the flush they could wait for later X traffic.
  XFlush(dpy);
  hold_ = Hold::x11;
  log::line("ScreenAwake: holding the X11 screensaver and DPMS off");
}

void ScreenAwake::release() {
  switch (hold_) {
    case Hold::none:
      return;
    case Hold::screenSaverService:
      if (bus_)
        g_dbus_connection_call(bus_, kService, kPath, kService, "UnInhibit",
                               g_variant_new("(u)", cookie_), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
      break;
    case Hold::x11:
      if (Display* dpy = xDisplay()) {
        XScreenSaverSuspend(dpy, False);
        if (dpmsWasOn_) DPMSEnable(dpy);
        XFlush(dpy);
      }
      break;
  }
  // With hold_ back at none, a second release() returns at once.
  hold_ = Hold::none;
  cookie_ = 0;
  log::line("ScreenAwake: released");
}

}  // namespace sentrel

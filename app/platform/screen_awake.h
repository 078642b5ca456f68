// Keeps a wall display lit: while the window is shown, the desktop's
// screensaver and display blanking are held off through
// org.freedesktop.ScreenSaver.Inhibit on the session bus, or, where no such
// service runs, through the X server's own screensaver and DPMS. Released
// when the window is hidden or minimised, and when this object goes.
#pragma once

#include <gio/gio.h>
#include <gtkmm.h>

#include <cstdint>
#include <memory>

namespace sentrel {

class ScreenAwake {
 public:
  enum class Hold { none, screenSaverService, x11 };

  // widget: any widget of the window (its own window is looked up anew when
  // the widget moves).
  explicit ScreenAwake(Gtk::Widget& widget);
  ~ScreenAwake();
  ScreenAwake(const ScreenAwake&) = delete;
  ScreenAwake& operator=(const ScreenAwake&) = delete;

  Hold hold() const { return hold_; }

  // Releases every hold at once, for a process about to end without
  // unwinding (the hand-over to the updater): DPMS switched off in the X
  // server would otherwise stay off.
  static void releaseAll();

 private:
  bool wanted() const;
  void update();
  void acquire();
  void release();
  void acquireX11();
  static void onInhibited(GObject* source, GAsyncResult* result, gpointer data);

  Gtk::Widget& widget_;
  GtkWidget* toplevel_ = nullptr;  // weak
  gulong stateHandler_ = 0;
  sigc::connection map_, unmap_, hierarchy_;
  Hold hold_ = Hold::none;
  bool requesting_ = false;
  std::uint32_t cookie_ = 0;
  bool dpmsWasOn_ = false;
  GDBusConnection* bus_ = nullptr;
  // Expires with the object: a late reply finds it gone.
  std::shared_ptr<ScreenAwake*> self_ = std::make_shared<ScreenAwake*>(this);
};

}  // namespace sentrel

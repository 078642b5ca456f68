// The tray icon as a StatusNotifierItem on the session bus: the item object,
// a per-process bus name, and registration with the watcher each time one
// appears on the bus.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <string>

namespace sentrel::tray {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

class StatusNotifierItem {
 public:
  struct Callbacks {
    std::function<void(int x, int y)> activate;
    std::function<void(int x, int y)> secondaryActivate;
    std::function<void(int x, int y)> contextMenu;
    std::function<void(int delta, const std::string& orientation)> scroll;
    // The session bus is ready (the menu is exported on it).
    std::function<void(GDBusConnection*)> connected;
    // Whether a watcher shows the item: true once it took the item and
    // reports a tray host; false when it has no host, is not on the bus, or
    // the bus cannot be reached.
    std::function<void(bool present)> watcherChanged;
  };

  explicit StatusNotifierItem(Callbacks callbacks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Connects to the session bus, exports the item and starts watching for
  // the watcher; everything after the call happens on the main loop.
  void start();

  // Appearance; each change is announced to the hosts showing the item.
  void set(const std::string& title, GdkPixbuf* icon, const std::string& toolTip);

 private:
  static void onBus(GObject* source, GAsyncResult* result, gpointer data);
  static void onMethod(GDBusConnection*, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* method, GVariant* params,
                       GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* onProperty(GDBusConnection*, const gchar* sender, const gchar* path,
                              const gchar* interface, const gchar* property, GError** error,
                              gpointer data);
  static void onNameAcquired(GDBusConnection*, const gchar* name, gpointer data);
  static void onNameLost(GDBusConnection*, const gchar* name, gpointer data);
  static void onWatcherAppeared(GDBusConnection*, const gchar* name, const gchar* owner,
                                gpointer data);
  static void onWatcherVanished(GDBusConnection*, const gchar* name, gpointer data);
  static void onRegistered(GObject* source, GAsyncResult* result, gpointer data);
  static void onHostAnswer(GObject* source, GAsyncResult* result, gpointer data);
  static void onWatcherSignal(GDBusConnection*, const gchar* sender, const gchar* path,
                              const gchar* interface, const gchar* signal, GVariant* params,
                              gpointer data);

  void exportOn(GDBusConnection* bus);
  void registerWithWatcher();
  void askForHost();
  void emit(const char* signal);
  GVariant* pixmaps() const;

  Callbacks callbacks_;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* introspection_ = nullptr;
  guint objectId_ = 0;
  guint ownId_ = 0;
  guint watchId_ = 0;
  guint hostSignals_ = 0;
  std::string ownName_;      // the well-known name asked for
  std::string serviceName_;  // what the watcher is told: our name, or the unique one
  bool nameSettled_ = false;
  std::string watcherOwner_;    // unique name of the watcher on the bus, if any
  std::string registeredWith_;  // the watcher instance we registered with
  std::string title_, toolTip_;
  GdkPixbuf* icon_ = nullptr;
};

}  // namespace sentrel::tray

// The tray icon, its menu and its events. Where a StatusNotifierWatcher with
// a tray host is on the session bus the icon is a StatusNotifierItem with its
// menu exported over dbusmenu; elsewhere, on X11, it is an XEmbed
// GtkStatusIcon with the same menu. Whether any host really shows the icon is
// reported as the "host" event.
#include "system_tray_plugin.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sentrel/engine/channels.h"
#include "sentrel/engine/log.h"
#include "status_notifier_item.h"
// Last: X11's macros (Success, None) collide with the channel types.
#include <gdk/gdkx.h>

namespace {

using sentrel::MethodResult;
using sentrel::Value;
using sentrel::ValueMap;

constexpr const char* kChannel = "system_tray";
constexpr const char* kEventChannel = "system_tray/events";

// Tells a click from the second click of a double click: two within the
// desktop's double-click time make one "double-click".
class ClickClassifier {
 public:
  const char* classify() {
    gint doubleClickMs = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &doubleClickMs, nullptr);
    const gint64 now = g_get_monotonic_time();
    // The setting is in milliseconds and the monotonic clock in microseconds, hence the factor.
    // With a setting of 400, presses at 0, 300 and 500 ms give "click", "double-click", "click":
    // the second press clears pending_, so the third starts a new pair although it is only 200 ms
    // after the second.
    if (pending_ && now - last_ <= static_cast<gint64>(doubleClickMs) * 1000) {
      pending_ = false;
      return "double-click";
    }
    pending_ = true;
    last_ = now;
    return "click";
  }

 private:
  bool pending_ = false;
  gint64 last_ = 0;
};

struct MenuEntry {
  // Sent back unchanged in the "menu-item" event. Uniqueness is not checked; two entries with the
  // same id give events that cannot be told apart.
  std::int64_t id = 0;
  bool separator = false;
  std::string label;
  bool enabled = true;
};

// Owns both icons and both forms of the menu, and turns what happens on them into events for sink.
// The watcher's answer and init() each lead to updateFallback() and then reportShown(); setMenu()
// rebuilds both menus from the same entries, so either icon offers the same items and ids.
class Tray {
 public:
  // The callbacks capture this and use members declared after item_, which are not constructed yet
  // at this point. They may therefore run only once the constructor is done, which holds because
  // the bus work begins with start() in init().
  Tray()
      : item_(sentrel::tray::StatusNotifierItem::Callbacks{
            [this](int, int) {
              send(ValueMap{{"event", clicks_.classify()}});
            },
            [this](int, int) {
              send(ValueMap{{"event", "middle-click"}});
            },
            [this](int x, int y) {
              send(ValueMap{{"event", "right-click"}});
              popupMenuAt(x, y);
            },
            [this](int delta, const std::string& orientation) {
              send(ValueMap{{"event", "scroll"}, {"delta", delta}, {"orientation", orientation}});
            },
            [this](GDBusConnection*) {
              // dbusmenu connects to the same session bus on its own.
              if (!menuServer_) menuServer_ = dbusmenu_server_new(sentrel::tray::kMenuPath);
              // A menu set before the bus was ready is only stored in menu_; this call is what
              // publishes it.
              exportMenu();
            },
            [this](bool present) {
              // Separates "no answer yet" from "no host": until the first answer watcherShows_ is
              // false as well, and the fallback icon would otherwise appear before a watcher had a
              // chance to take the item.
              watcherKnown_ = true;
              watcherShows_ = present;
              // Must come before reportShown(), which reads the visibility of the fallback icon
              // that this call may change.
              updateFallback();
              reportShown();
            }}) {}

  // Set while someone listens on the event channel, null otherwise.
  std::shared_ptr<sentrel::EventSink> sink;

  void init(const std::string& title, const std::string& iconPath, const std::string& toolTip) {
    title_ = title;
    toolTip_ = toolTip;
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(iconPath.c_str(), &error);
    if (!icon) {
      // Both icons fall back to a generic one: the tray must stay usable.
      sentrel::log::line("SystemTrayPlugin: cannot load the tray icon " + iconPath + ": " +
                         error->message);
      g_error_free(error);
    }
    if (icon_) g_object_unref(icon_);
    // Tray holds the reference the loader returned. After a failed load this is null: the earlier
    // icon is given up too, not kept.
    icon_ = icon;
    item_.set(title_, icon_, toolTip_);
    if (statusIcon_) applyToStatusIcon();
    // updateFallback() does nothing visible before this is set, so it has to precede the call
    // below. The item likewise gets its title, icon and tooltip before start() exports it.
    initialized_ = true;
    item_.start();
    updateFallback();
    reportShown();
  }

  void setMenu(std::vector<MenuEntry> entries) {
    // Stored first, since both builders read menu_ and a later bus connection exports from it
    // again.
    menu_ = std::move(entries);
    exportMenu();
    buildGtkMenu();
  }

 private:
  void send(ValueMap event) {
    // Without a listener the event is dropped, not queued.
    if (sink) sink->success(Value(std::move(event)));
  }

  // Sent on every change, so the window's close button can tell whether a
  // hidden window could be brought back.
  void reportShown() {
    // Either icon is enough. The fallback counts only when it is both visible and embedded,
    // because a visible status icon that no tray has taken is not on screen. If the watcher goes
    // away, this can report false first and true once the fallback gets embedded.
    bool shown = watcherShows_;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (statusIcon_)
      shown = shown || (gtk_status_icon_get_visible(statusIcon_) &&
                        gtk_status_icon_is_embedded(statusIcon_));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (shown == shownReported_) return;
    // Starts as false, so a first result of "not shown" sends nothing.
    shownReported_ = shown;
    send(ValueMap{{"event", "host"}, {"shown", shown}});
  }

  void menuItemActivated(std::int64_t id) { send(ValueMap{{"event", "menu-item"}, {"id", id}}); }

  // --- the menu over dbusmenu ------------------------------------------------

  void exportMenu() {
    // No server exists until the bus is connected; the connected callback exports the menu then.
    if (!menuServer_) return;
    // A new tree is built on each call and replaces the old root as a whole, so no item of an
    // earlier menu has to be matched or updated.
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const MenuEntry& e : menu_) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      if (e.separator) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                       DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, e.label.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, e.enabled);
        // The id is stored in the pointer value itself, so there is nothing to allocate or free.
        // Id 0 becomes a null pointer, which reads back as 0 and so still works.
        g_object_set_data(G_OBJECT(item), "sentrel-id",
                          reinterpret_cast<gpointer>(static_cast<std::intptr_t>(e.id)));
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* mi, guint, gpointer data) {
                           auto id = reinterpret_cast<std::intptr_t>(
                               g_object_get_data(G_OBJECT(mi), "sentrel-id"));
                           static_cast<Tray*>(data)->menuItemActivated(id);
                         }),
                         this);
      }
      dbusmenu_menuitem_child_append(root, item);
      // The parent holds its own reference after the append; this drops ours. The same goes for
      // root once the server has it.
      g_object_unref(item);
    }
    dbusmenu_server_set_root(menuServer_, root);
    g_object_unref(root);
  }

  // --- the same menu as a GTK popup (fallback icon, hosts without dbusmenu) ----

  void buildGtkMenu() {
    if (gtkMenu_) {
      // Destroying takes the menu apart and releases the toolkit's hold on it; the unref then
      // gives up the reference taken with g_object_ref_sink below. That reference keeps gtkMenu_
      // valid between rebuilds.
      gtk_widget_destroy(gtkMenu_);
      g_object_unref(gtkMenu_);
    }
    gtkMenu_ = gtk_menu_new();
    g_object_ref_sink(gtkMenu_);
    for (const MenuEntry& e : menu_) {
      GtkWidget* item;
      // Separators get neither an id nor a handler, so they never send "menu-item".
      if (e.separator) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_label(e.label.c_str());
        gtk_widget_set_sensitive(item, e.enabled);
        g_object_set_data(G_OBJECT(item), "sentrel-id",
                          reinterpret_cast<gpointer>(static_cast<std::intptr_t>(e.id)));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                           auto id = reinterpret_cast<std::intptr_t>(
                               g_object_get_data(G_OBJECT(mi), "sentrel-id"));
                           static_cast<Tray*>(data)->menuItemActivated(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu_), item);
    }
    gtk_widget_show_all(gtkMenu_);
  }

  // The host asked for our own menu at a screen position (it shows no
  // dbusmenu itself). A D-Bus call carries no input event, so the menu gets a
  // stand-in press to take its grab with.
  void popupMenuAt(int x, int y) {
    // With no entries nothing pops up, though the caller has already sent "right-click".
    if (!gtkMenu_ || menu_.empty()) return;
    GdkWindow* root = gdk_get_default_root_window();
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free() releases the event's window, so the event needs a reference of its own to
    // the root window.
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.x = trigger->button.x_root = x;
    trigger->button.y = trigger->button.y_root = y;
    gdk_event_set_device(
        trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(root))));
    // A one-pixel anchor in root window coordinates. With both gravities north-west the menu's top
    // left corner goes to that pixel: for x = 1800, y = 20 it opens at (1800, 20), unless GTK has
    // to move it to fit the screen.
    GdkRectangle at = {x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(gtkMenu_), root, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
  }

  // --- the fallback icon ---------------------------------------------------------

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS

  // Shown once the item is set up and no watcher shows the StatusNotifierItem.
  // XEmbed exists on X11 only: elsewhere there is no fallback.
  void updateFallback() {
    // All four conditions matter: init() has run, the watcher question is answered, the answer was
    // no, and the display is X11. Called again whenever one of the first three may have changed.
    const bool wanted = initialized_ && watcherKnown_ && !watcherShows_ &&
                        GDK_IS_X11_DISPLAY(gdk_display_get_default());
    if (wanted && !statusIcon_) {
      // No gtk_status_icon_set_name: on a realized icon it re-realizes the
      // embedded window, which GTK then mishandles; the program name serves.
      statusIcon_ = gtk_status_icon_new();
      applyToStatusIcon();
      g_signal_connect(statusIcon_, "button-press-event", G_CALLBACK(onStatusIconPress), this);
      g_signal_connect(statusIcon_, "scroll-event", G_CALLBACK(onStatusIconScroll), this);
      g_signal_connect_swapped(statusIcon_, "notify::embedded",
                               G_CALLBACK(+[](Tray* self) { self->reportShown(); }), this);
      // Keyboard activation of the icon.
      g_signal_connect_swapped(statusIcon_, "activate", G_CALLBACK(+[](Tray* self) {
                                 self->send(ValueMap{{"event", "click"}});
                               }),
                               this);
      g_signal_connect_swapped(statusIcon_, "popup-menu", G_CALLBACK(+[](Tray* self) {
                                 if (self->gtkMenu_ && !self->menu_.empty())
                                   gtk_menu_popup_at_pointer(GTK_MENU(self->gtkMenu_), nullptr);
                               }),
                               this);
    }
    // Once created, the icon is kept and only hidden or shown, so its handlers are connected once.
    // It is hidden again when a watcher starts to show the item.
    if (statusIcon_) gtk_status_icon_set_visible(statusIcon_, wanted);
  }

  // Needs statusIcon_ to exist. Runs when the icon is created and again on each later init(), so a
  // new title, picture or tooltip reaches an icon already in use.
  void applyToStatusIcon() {
    if (icon_)
      gtk_status_icon_set_from_pixbuf(statusIcon_, icon_);
    else
      gtk_status_icon_set_from_icon_name(statusIcon_, "application-x-executable");
    gtk_status_icon_set_title(statusIcon_, title_.c_str());
    gtk_status_icon_set_has_tooltip(statusIcon_, !toolTip_.empty());
    if (!toolTip_.empty()) gtk_status_icon_set_tooltip_text(statusIcon_, toolTip_.c_str());
  }

  static gboolean onStatusIconPress(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    // GDK's own double-press events follow a second press that is counted already.
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    if (gdk_event_triggers_context_menu(reinterpret_cast<GdkEvent*>(event))) {
      self->send(ValueMap{{"event", "right-click"}});
      if (self->gtkMenu_ && !self->menu_.empty())
        gtk_menu_popup_at_pointer(GTK_MENU(self->gtkMenu_), reinterpret_cast<GdkEvent*>(event));
    } else if (event->button == 1) {
      self->send(ValueMap{{"event", self->clicks_.classify()}});
    } else if (event->button == 2) {
      self->send(ValueMap{{"event", "middle-click"}});
    }
    // TRUE stops GTK's own handling of the press. Otherwise a primary press would also be emitted
    // as "activate" and send a second "click".
    return TRUE;
  }

  // Up and left give -1, down and right give 1.
  static gboolean onStatusIconScroll(GtkStatusIcon*, GdkEventScroll* event, gpointer data) {
    int delta = 0;
    std::string orientation = "vertical";
    switch (event->direction) {
      case GDK_SCROLL_UP:
        delta = -1;
        break;
      case GDK_SCROLL_DOWN:
        delta = 1;
        break;
      case GDK_SCROLL_LEFT:
        delta = -1;
        orientation = "horizontal";
        break;
      case GDK_SCROLL_RIGHT:
        delta = 1;
        orientation = "horizontal";
        break;
      default:
        // Other directions, such as smooth scrolling, have no single step to report; they are
        // consumed without an event.
        return TRUE;
    }
    static_cast<Tray*>(data)->send(
        ValueMap{{"event", "scroll"}, {"delta", delta}, {"orientation", orientation}});
    return TRUE;
  }

  G_GNUC_END_IGNORE_DEPRECATIONS

  sentrel::tray::StatusNotifierItem item_;
  ClickClassifier clicks_;
  bool initialized_ = false;
  bool watcherKnown_ = false;
  bool watcherShows_ = false;
  bool shownReported_ = false;
  std::string title_, toolTip_;
  GdkPixbuf* icon_ = nullptr;
  std::vector<MenuEntry> menu_;
  DbusmenuServer* menuServer_ = nullptr;
  GtkWidget* gtkMenu_ = nullptr;
  GtkStatusIcon* statusIcon_ = nullptr;
};

Tray* tray = nullptr;  // lives as long as the process

// Returns the error text, or nullopt if all is well. An absent value leaves out untouched, so the
// caller's initial value stands.
std::optional<std::string> readString(const Value& args, const char* key, std::string& out) {
  const Value& v = args[key];
  if (v.isNull()) return std::nullopt;  // absent: empty
  if (!v.isString()) return std::string(key) + " must be a string, got " + v.typeName();
  out = v.asString();
  return std::nullopt;
}

// Returns the error text like readString(). On an error out may already hold the items before the
// bad one, so the caller must discard it.
std::optional<std::string> readMenu(const Value& args, std::vector<MenuEntry>& out) {
  const Value& items = args["items"];
  if (!items.isList()) return std::string("items must be a list, got ") + items.typeName();
  for (const Value& item : items.asList()) {
    MenuEntry e;
    // Required of separators too, although their id is never sent.
    if (!item["id"].isInt()) return std::string("a menu item needs an integer id");
    e.id = item["id"].asInt();
    const Value& type = item["type"];
    if (type == Value("separator")) {
      e.separator = true;
    } else if (type == Value("label")) {
      if (auto bad = readString(item, "label", e.label)) return bad;
      // Anything but a bool is ignored and the entry stays enabled. A missing label is accepted as
      // well and gives an empty one.
      if (item["enabled"].isBool()) e.enabled = item["enabled"].asBool();
    } else {
      return std::string("a menu item's type must be \"label\" or \"separator\"");
    }
    out.push_back(std::move(e));
  }
  return std::nullopt;
}

void handle(const sentrel::MethodCall& call, sentrel::Messenger::Reply reply) {
  if (call.method == "initSystemTray") {
    std::string title, iconPath, toolTip;
    // All three arguments are checked before init() is called, so a bad one changes nothing. The
    // first bad one ends the call with its message.
    for (auto [key, out] : {std::pair{"title", &title}, std::pair{"iconPath", &iconPath},
                            std::pair{"toolTip", &toolTip}})
      if (auto bad = readString(call.arguments, key, *out)) {
        reply(MethodResult::error("bad_arguments", *bad));
        return;
      }
    tray->init(title, iconPath, toolTip);
    // Success means the arguments were accepted, not that an icon is on screen; that is told by
    // the "host" event.
    reply(MethodResult::success());
  } else if (call.method == "setContextMenu") {
    std::vector<MenuEntry> entries;
    // The whole list is parsed before the tray is touched: if the third of five items is bad, the
    // current menu stays as it was.
    if (auto bad = readMenu(call.arguments, entries)) {
      reply(MethodResult::error("bad_arguments", *bad));
      return;
    }
    tray->setMenu(std::move(entries));
    reply(MethodResult::success());
  } else {
    reply(MethodResult::notImplemented());
  }
}

}  // namespace

// The tray must exist before the handlers are set, as they use it without a null check.
// Registering again keeps the same Tray with its icon and menu.
void system_tray_plugin_register_with_registrar(SentrelPluginRegistrar*) {
  if (!tray) tray = new Tray();
  auto& messenger = sentrel::messenger();
  messenger.setMethodHandler(kChannel, handle);
  messenger.setStreamHandler(
      kEventChannel,
      sentrel::Messenger::StreamHandler{
          [](const Value&, std::shared_ptr<sentrel::EventSink> sink) -> std::optional<std::string> {
            // Replaces any earlier sink, so events go to the latest listener only.
            tray->sink = std::move(sink);
            return std::nullopt;
          },
          [](const Value&) { tray->sink.reset(); }});
}

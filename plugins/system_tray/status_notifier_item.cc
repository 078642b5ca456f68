/*
 * Puts the program's tray icon on the session bus as a StatusNotifierItem and tells its owner
 * whether a desktop shows it. After start() has the bus, exportOn() publishes the object, asks for
 * a bus name and watches for the tray watcher. Name and watcher may arrive in either order; once
 * both are known the item registers and then asks whether a host is present, and that answer goes
 * out through watcherChanged. Hosts read the title, icon and tooltip from the fields that set()
 * stores, and signals tell them to read again. Replies can arrive late, so each carries the
 * watcher it belongs to, and destruction cancels those still open.
 */
#include "status_notifier_item.h"

#include <unistd.h>

#include <memory>

#include "sentrel/engine/log.h"

namespace sentrel::tray {
namespace {

// Must equal the interface name in the XML below, since the signals are sent under this one and
// the object is exported under that one.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// GDBus passes on only the methods and properties declared here, with arguments of the declared
// types. A new property therefore needs an entry here and a branch in onProperty. Only one
// interface may come first, as exportOn takes the interface at index 0.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <method name="ProvideXdgActivationToken">
      <arg name="token" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// Hosts pick the size that fits their panel; these cover the usual ones.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64, 128};

// One pixmap as the item wants it: width, height, ARGB32 in network byte order.
GVariant* pixmap(GdkPixbuf* source, int size) {
  // The result is square whatever the source's proportions are. Scaling returns null when memory
  // runs out, and pixmaps() then leaves that size out.
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR);
  if (!scaled) return nullptr;
  const int width = gdk_pixbuf_get_width(scaled);
  const int height = gdk_pixbuf_get_height(scaled);
  // Rows may be padded, so the step from one row to the next is the stride and not width times
  // channels.
  const int stride = gdk_pixbuf_get_rowstride(scaled);
  const int channels = gdk_pixbuf_get_n_channels(scaled);
  const bool alpha = gdk_pixbuf_get_has_alpha(scaled);
  const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
  // Four bytes a pixel: the 22 pixel size takes 22 * 22 * 4 = 1936 bytes.
  GByteArray* argb = g_byte_array_sized_new(static_cast<guint>(width * height * 4));
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<gsize>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + x * channels;
      // GdkPixbuf stores R, G, B and then A if present, while the item wants A first. The pixel
      // 10, 20, 30 without alpha becomes 255, 10, 20, 30, fully opaque. Writing single bytes gives
      // network order on any machine.
      const guchar px[4] = {alpha ? p[3] : guchar(255), p[0], p[1], p[2]};
      g_byte_array_append(argb, px, 4);
    }
  }
  g_object_unref(scaled);
  GBytes* bytes = g_byte_array_free_to_bytes(argb);
  // The variant keeps its own reference to the bytes, so ours is dropped next. The "@ay" below
  // puts this variant in as it stands and takes over its floating reference.
  GVariant* data = g_variant_new_from_bytes(G_VARIANT_TYPE("ay"), bytes, TRUE);
  g_bytes_unref(bytes);
  return g_variant_new("(ii@ay)", width, height, data);
}

// What the registration reply needs: the watcher instance it was sent to.
struct RegisterCall {
  // Not an owning pointer: the item may be destroyed before the reply arrives, so callbacks test
  // for a cancelled call before they follow it.
  StatusNotifierItem* self;
  std::string watcher;
};

}  // namespace

// The process id keeps the name apart from other processes and the counter from other items in
// this one: process 4321 gets names ending in -4321-1, then -4321-2. Nothing touches the bus until
// start().
StatusNotifierItem::StatusNotifierItem(Callbacks callbacks) : callbacks_(std::move(callbacks)) {
  static int counter = 0;
  ownName_ =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Cancelling comes first: replies still on their way then end with G_IO_ERROR_CANCELLED, and the
// callbacks leave the item alone. The subscription and the object belong to the connection, so
// they are removed before its reference is dropped. Each test covers an item that was not started
// or whose setup stopped halfway.
StatusNotifierItem::~StatusNotifierItem() {
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (hostSignals_) g_dbus_connection_signal_unsubscribe(bus_, hostSignals_);
  if (watchId_) g_bus_unwatch_name(watchId_);
  if (ownId_) g_bus_unown_name(ownId_);
  if (objectId_) g_dbus_connection_unregister_object(bus_, objectId_);
  if (introspection_) g_dbus_node_info_unref(introspection_);
  if (bus_) g_object_unref(bus_);
  if (icon_) g_object_unref(icon_);
}

void StatusNotifierItem::start() {
  // The cancellable doubles as the mark that the item was started, so a second call does nothing.
  if (cancellable_) return;
  cancellable_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, onBus, this);
}

void StatusNotifierItem::onBus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // A cancelled request means that the item is being or has been destroyed, so data is turned
    // into an item only after this test.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled) {
      log::line(std::string("SystemTrayPlugin: no session bus, using the tray icon fallback: ") +
                error->message);
      auto* self = static_cast<StatusNotifierItem*>(data);
      if (self->callbacks_.watcherChanged) self->callbacks_.watcherChanged(false);
    }
    g_error_free(error);
    return;
  }
  static_cast<StatusNotifierItem*>(data)->exportOn(bus);
}

// Takes over the reference to the bus that g_bus_get_finish returned; the destructor releases it.
void StatusNotifierItem::exportOn(GDBusConnection* bus) {
  bus_ = bus;
  introspection_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // There is no setter because every declared property is read-only.
  static const GDBusInterfaceVTable vtable = {onMethod, onProperty, nullptr, {}};
  GError* error = nullptr;
  // Exported before a name is requested or a watcher is told, so a host that reacts at once finds
  // the properties in place.
  objectId_ = g_dbus_connection_register_object(bus_, kItemPath, introspection_->interfaces[0],
                                                &vtable, this, nullptr, &error);
  if (!objectId_) {
    log::line(std::string("SystemTrayPlugin: cannot export the tray item: ") + error->message);
    g_error_free(error);
    if (callbacks_.watcherChanged) callbacks_.watcherChanged(false);
    return;
  }
  // Runs before the registration can start, so anything the owner sets up on this connection is
  // there when a host looks for it.
  if (callbacks_.connected) callbacks_.connected(bus_);
  // Without queueing, a name that is already taken leads to onNameLost at once instead of a wait
  // for its release.
  ownId_ = g_bus_own_name_on_connection(bus_, ownName_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                        onNameAcquired, onNameLost, this, nullptr);
  // The watcher's name is used here as the interface, and neither sender nor signal name is
  // filtered; onWatcherSignal checks both.
  hostSignals_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kWatcherName, nullptr,
                                                    kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                    onWatcherSignal, this, nullptr);
  // GLib reports the current state first, so onWatcherVanished also runs when there was no watcher
  // to begin with, and the owner hears false without a timeout.
  watchId_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            onWatcherAppeared, onWatcherVanished, this, nullptr);
}

// The settled mark is set only after the service name, because registerWithWatcher sends that name
// as soon as the mark allows it.
void StatusNotifierItem::onNameAcquired(GDBusConnection*, const gchar* name, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->serviceName_ = name;
  self->nameSettled_ = true;
  self->registerWithWatcher();
}

void StatusNotifierItem::onNameLost(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // GLib also calls this when the connection is gone; there is then no one to register with.
  if (!bus || g_dbus_connection_is_closed(bus)) return;
  // Someone else holds the name: the watcher accepts our unique name as well.
  self->serviceName_ = g_dbus_connection_get_unique_name(bus);
  self->nameSettled_ = true;
  self->registerWithWatcher();
}

// The owner is the watcher's unique bus name, which differs for every instance, so a restarted
// watcher can be told from the one before.
void StatusNotifierItem::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar* owner,
                                           gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcherOwner_ = owner;
  self->registerWithWatcher();
}

// Clearing both names makes a reply from the old watcher fail its comparison, and lets the next
// instance be registered with again.
void StatusNotifierItem::onWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcherOwner_.clear();
  self->registeredWith_.clear();
  if (self->callbacks_.watcherChanged) self->callbacks_.watcherChanged(false);
}

// Registers once with every new watcher instance, as soon as we have a name.
void StatusNotifierItem::registerWithWatcher() {
  // Example: the watcher appears as ":1.42" before our name is settled, so nothing is sent; the
  // name callback then registers. A further call finds ":1.42" in both fields and returns, while a
  // new watcher ":1.57" differs and gets its own registration.
  if (!nameSettled_ || watcherOwner_.empty() || registeredWith_ == watcherOwner_) return;
  // Noted before the reply arrives, so a second event meanwhile cannot send the call twice. A
  // refusal leaves it set, so the same instance is not asked again.
  registeredWith_ = watcherOwner_;
  // Addressed to the unique name and not the well-known one, so the call cannot reach a successor
  // while being counted for this instance.
  g_dbus_connection_call(bus_, watcherOwner_.c_str(), kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", serviceName_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, onRegistered,
                         new RegisterCall{this, watcherOwner_});
}

// Success alone does not yet report true to the owner; that waits for the host's answer. A refusal
// reports false, but only if this watcher is still the current one.
void StatusNotifierItem::onRegistered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<RegisterCall*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    auto* self = pending->self;
    // The watcher may have gone again meanwhile. A watcher without a host
    // takes the item and shows it nowhere.
    if (self->registeredWith_ == pending->watcher) self->askForHost();
  } else {
    // After a cancelled call the item may no longer exist, so only the call record is freed.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      log::line(std::string("SystemTrayPlugin: the tray watcher refused the icon: ") +
                error->message);
      auto* self = pending->self;
      if (self->registeredWith_ == pending->watcher && self->callbacks_.watcherChanged)
        self->callbacks_.watcherChanged(false);
    }
    g_error_free(error);
  }
  delete pending;
}

// Reads the property afresh each time, both after registering and whenever a host comes or goes,
// instead of keeping a count of hosts from the signals.
void StatusNotifierItem::askForHost() {
  g_dbus_connection_call(bus_, registeredWith_.c_str(), kWatcherPath,
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         onHostAnswer, new RegisterCall{this, registeredWith_});
}

void StatusNotifierItem::onHostAnswer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RegisterCall> pending(static_cast<RegisterCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // This return must come before pending->self is used, as the item may have been destroyed.
  if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  bool host = false;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The property arrives wrapped in a variant of any type; a value that is not a boolean counts
    // as no host.
    host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  } else {
    // A watcher that cannot tell: the item may be shown nowhere.
    g_error_free(error);
  }
  auto* self = pending->self;
  // An answer from a watcher that has since been replaced says nothing about the current one and
  // is dropped.
  if (self->registeredWith_ == pending->watcher && self->callbacks_.watcherChanged)
    self->callbacks_.watcherChanged(host);
}

void StatusNotifierItem::onWatcherSignal(GDBusConnection*, const gchar* sender, const gchar*,
                                         const gchar*, const gchar* signal, GVariant*,
                                         gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string name = signal;
  if (name != "StatusNotifierHostRegistered" && name != "StatusNotifierHostUnregistered") return;
  // The sender is a unique name, so this compares it with the watcher we registered with. Before a
  // registration there is nothing to update, as onRegistered asks for the host itself.
  if (self->registeredWith_.empty() || self->registeredWith_ != sender) return;
  self->askForHost();
}

void StatusNotifierItem::set(const std::string& title, GdkPixbuf* icon,
                             const std::string& toolTip) {
  // Compared before the fields are overwritten, since the signals may go out only after the new
  // values are stored: a host reacts to them by reading the properties again.
  const bool titleChanged = title != title_;
  const bool toolTipChanged = toolTip != toolTip_;
  title_ = title;
  toolTip_ = toolTip;
  // The new icon is referenced before the old one is released, so passing the same pixbuf again
  // cannot free it in between. A null icon clears the picture.
  if (icon) g_object_ref(icon);
  if (icon_) g_object_unref(icon_);
  icon_ = icon;
  if (titleChanged) emit("NewTitle");
  // Sent on every call because the pictures are not compared.
  emit("NewIcon");
  if (toolTipChanged) emit("NewToolTip");
}

void StatusNotifierItem::emit(const char* signal) {
  // Before the export there is no one to tell; the values stay in the fields and are served once a
  // host asks, so set() may come before start().
  if (!objectId_) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
}

// Scales the icon anew on each request, once per listed size. Without an icon the result is an
// empty array, which still has the declared type.
GVariant* StatusNotifierItem::pixmaps() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (icon_)
    for (int size : kPixmapSizes)
      if (GVariant* p = pixmap(icon_, size)) g_variant_builder_add_value(&builder, p);
  return g_variant_builder_end(&builder);
}

void StatusNotifierItem::onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* method, GVariant* params,
                                  GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Copied because answering consumes the invocation, and the text may go with it.
  const std::string m = method;
  // Answer first: the handlers may run a nested loop (a popped-up menu).
  if (m == "Scroll") {
    gint32 delta = 0;
    const gchar* orientation = "";
    g_variant_get(params, "(i&s)", &delta, &orientation);
    // The "&s" format only borrows the text from the parameters, so it is copied before the answer
    // lets them go.
    const std::string o = orientation;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (self->callbacks_.scroll) self->callbacks_.scroll(delta, o);
    return;
  }
  if (m == "ProvideXdgActivationToken") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  gint32 x = 0, y = 0;
  // The three methods left all take two integers, so one format fits each of them.
  g_variant_get(params, "(ii)", &x, &y);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // A method whose callback is not set has been answered already and has no further effect.
  if (m == "Activate" && self->callbacks_.activate)
    self->callbacks_.activate(x, y);
  else if (m == "SecondaryActivate" && self->callbacks_.secondaryActivate)
    self->callbacks_.secondaryActivate(x, y);
  else if (m == "ContextMenu" && self->callbacks_.contextMenu)
    self->callbacks_.contextMenu(x, y);
}

GVariant* StatusNotifierItem::onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* property, GError** error, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string p = property;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("com.brelm.sentrel");
  if (p == "Title") return g_variant_new_string(self->title_.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  // False tells hosts that the item reacts to Activate itself and is more than a holder for its
  // menu.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "IconPixmap") return self->pixmaps();
  // An empty array has no element to take its type from, so the element type is given explicitly.
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  // Without the logo, a generic icon still gives the operator something to click.
  if (p == "IconName") return g_variant_new_string(self->icon_ ? "" : "application-x-executable");
  if (p == "IconThemePath" || p == "OverlayIconName" || p == "AttentionIconName" ||
      p == "AttentionMovieName")
    return g_variant_new_string("");
  // The four parts are icon name, icon pixmaps, title and description; the text goes into the
  // title and the others stay empty.
  if (p == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         self->toolTip_.c_str(), "");
  // GDBus requires an error to be set whenever null is returned. This is reached for a property
  // that the XML declares but no branch above answers.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace sentrel::tray

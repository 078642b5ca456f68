/*
 * Drives the tray icon over a method channel and hears from it over an event channel. Menu gives
 * every entry a number; setContextMenu sends the numbers with the entries and keeps the click
 * actions here under the same numbers. A click comes back as an event with its number, and onEvent
 * looks the action up. Host events and all other named events go to their own registered handlers.
 */
#include "platform/system_tray.h"

#include <glib.h>

#include "sentrel/engine/channels.h"

namespace sentrel {

void Menu::buildFrom(std::vector<std::variant<MenuItemLabel, MenuSeparator>> items) {
  // Ids never repeat, so a click on a menu that was replaced meanwhile finds no action.
  static std::int64_t nextId = 1;
  items_.clear();
  for (auto& entry : items) {
    Item item;
    // Separators use up a number too: label, separator, label built first get 1, 2, 3, and the
    // next build starts at 4.
    item.id = nextId++;
    if (auto* label = std::get_if<MenuItemLabel>(&entry))
      item.label = std::move(*label);
    else
      item.separator = true;
    items_.push_back(std::move(item));
  }
}

SystemTray::SystemTray(std::string assetsDir) : assetsDir_(std::move(assetsDir)) {
  // The callback holds a plain pointer to this object, so the subscription must not outlive it.
  events_ = messenger().eventStream(kSystemTrayEventChannel).listen([this](const Value& event) {
    onEvent(event);
  });
}

SystemTray::~SystemTray() = default;

std::string SystemTray::resolveIconPath(const std::string& iconPath) const {
  // A relative path is taken from the parent of the assets directory: with "/opt/app/data/assets",
  // "assets/tray.png" becomes "/opt/app/data/assets/tray.png". An empty path stays empty.
  if (iconPath.empty() || g_path_is_absolute(iconPath.c_str())) return iconPath;
  gchar* dataDir = g_path_get_dirname(assetsDir_.c_str());
  gchar* path = g_build_filename(dataDir, iconPath.c_str(), nullptr);
  std::string resolved = path;
  g_free(path);
  g_free(dataDir);
  return resolved;
}

Task<void> SystemTray::initSystemTray(std::string title, std::string iconPath,
                                      std::string toolTip) {
  ValueMap args;
  args[std::string("title")] = std::move(title);
  args[std::string("iconPath")] = resolveIconPath(iconPath);
  args[std::string("toolTip")] = std::move(toolTip);
  std::string channel = kSystemTrayChannel, method = "initSystemTray";
  co_await messenger().invoke(std::move(channel), std::move(method), std::move(args));
}

// The menu is read in full before the co_await, so the caller's object is no longer needed while
// the reply is awaited.
Task<void> SystemTray::setContextMenu(const Menu& menu) {
  ValueList items;
  std::map<std::int64_t, std::function<void()>> actions;
  for (const Menu::Item& item : menu.items()) {
    ValueMap entry;
    entry[std::string("id")] = item.id;
    if (item.separator) {
      entry[std::string("type")] = std::string("separator");
    } else {
      entry[std::string("type")] = std::string("label");
      entry[std::string("label")] = item.label.label;
      entry[std::string("enabled")] = item.label.enabled;
      // A copy, so the action still works after the Menu is gone. A label without an action is
      // stored as well; onEvent ignores its click.
      actions[item.id] = item.label.onClicked;
    }
    items.emplace_back(std::move(entry));
  }
  ValueMap args;
  args[std::string("items")] = std::move(items);
  std::string channel = kSystemTrayChannel, method = "setContextMenu";
  co_await messenger().invoke(std::move(channel), std::move(method), std::move(args));
  // Only a menu the tray has taken answers clicks.
  actions_ = std::move(actions);
}

void SystemTray::registerSystemTrayEventHandler(EventHandler handler) {
  handler_ = std::move(handler);
}

void SystemTray::registerHostHandler(std::function<void(bool)> handler) {
  hostHandler_ = std::move(handler);
}

void SystemTray::onEvent(const Value& event) {
  const Value& name = event["event"];
  if (!name.isString()) return;
  if (name.asString() == "host") {
    if (hostHandler_ && event["shown"].isBool()) {
      // Called through a copy, as the handler may register another one while it runs, which would
      // destroy the function being executed.
      auto handler = hostHandler_;
      handler(event["shown"].asBool());
    }
    return;
  }
  if (name.asString() == "menu-item") {
    const Value& id = event["id"];
    if (!id.isInt()) return;
    auto it = actions_.find(id.asInt());
    // A number from an earlier menu is not in the map, and its click is dropped.
    if (it != actions_.end() && it->second) {
      auto action = it->second;  // the action may replace the menu
      action();
    }
    return;
  }
  // Only names other than "host" and "menu-item" get here; the handler receives the bare name.
  if (handler_) {
    auto handler = handler_;
    handler(name.asString());
  }
}

}  // namespace sentrel

// The application side of the tray plugin's channels: the icon, its context
// menu and the icon's events.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "sentrel/engine/stream.h"
#include "sentrel/engine/task.h"
#include "sentrel/engine/value.h"

namespace sentrel {

inline constexpr const char* kSystemTrayChannel = "system_tray";
inline constexpr const char* kSystemTrayEventChannel = "system_tray/events";

// One entry of a tray menu: a label with an action, or a separator.
struct MenuItemLabel {
  std::string label;
  bool enabled = true;
  std::function<void()> onClicked;
};
struct MenuSeparator {};

class Menu {
 public:
  struct Item {
    std::int64_t id = 0;
    bool separator = false;
    MenuItemLabel label;
  };

  // Replaces the items; each gets an id that the tray reports back on a click.
  void buildFrom(std::vector<std::variant<MenuItemLabel, MenuSeparator>> items);
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
};

class SystemTray {
 public:
  using EventHandler = std::function<void(const std::string& eventName)>;

  // Starts listening for the icon's events. A relative icon path names an
  // asset: "assets/logo.png" is found beside assetsDir's own "assets".
  explicit SystemTray(std::string assetsDir);
  ~SystemTray();
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

  // Shows the icon. An empty tool tip means none.
  Task<void> initSystemTray(std::string title, std::string iconPath, std::string toolTip = "");
  Task<void> setContextMenu(const Menu& menu);
  // Icon events by name: "click", "double-click", "right-click", ...
  void registerSystemTrayEventHandler(EventHandler handler);
  // Whether a tray host shows the icon, on every change (false until one does).
  void registerHostHandler(std::function<void(bool shown)> handler);

  std::string resolveIconPath(const std::string& iconPath) const;

 private:
  void onEvent(const Value& event);

  std::string assetsDir_;
  Subscription events_;
  EventHandler handler_;
  std::function<void(bool)> hostHandler_;
  std::map<std::int64_t, std::function<void()>> actions_;
};

}  // namespace sentrel

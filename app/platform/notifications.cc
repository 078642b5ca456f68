/*
 * Packs each call's arguments into a map by name, invokes the plugin's channel through the
 * messenger and suspends until the answer comes.
 */
#include "platform/notifications.h"

#include <cstdint>

#include "sentrel/engine/channels.h"

namespace sentrel::notifications {

Task<void> initialize(std::string appName) {
  ValueMap args;
  args[std::string("appName")] = std::move(appName);
  co_await messenger().invoke(kChannel, std::string("initialize"), std::move(args));
}

Task<bool> show(std::string id, std::string title, std::string body, Details details) {
  ValueMap args;
  args[std::string("urgency")] = static_cast<std::int64_t>(details.urgency);
  // An empty category is left out of the map, not sent as an empty string.
  if (!details.category.empty()) args[std::string("category")] = std::move(details.category);
  args[std::string("id")] = std::move(id);
  args[std::string("title")] = std::move(title);
  args[std::string("body")] = std::move(body);
  Value shown = co_await messenger().invoke(kChannel, std::string("show"), std::move(args));
  // A reply that is not a boolean counts as not shown.
  co_return shown.isBool() && shown.asBool();
}

}  // namespace sentrel::notifications

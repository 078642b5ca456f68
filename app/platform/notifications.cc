/*
 * Turns each call into one message on the notification channel: the arguments are packed into a
 * map, the coroutine waits for the reply, and show() and close() read a yes or no from it.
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
  // An empty category or replaces is left out, so the receiver sees no such key rather than an
  // empty string.
  if (!details.category.empty()) args[std::string("category")] = std::move(details.category);
  if (!details.replaces.empty()) args[std::string("replaces")] = std::move(details.replaces);
  args[std::string("id")] = std::move(id);
  args[std::string("title")] = std::move(title);
  args[std::string("body")] = std::move(body);
  Value shown = co_await messenger().invoke(kChannel, std::string("show"), std::move(args));
  // A reply that is not a boolean counts as false.
  co_return shown.isBool() && shown.asBool();
}

Task<bool> close(std::string id) {
  ValueMap args;
  args[std::string("id")] = std::move(id);
  Value closed = co_await messenger().invoke(kChannel, std::string("close"), std::move(args));
  co_return closed.isBool() && closed.asBool();
}

}  // namespace sentrel::notifications

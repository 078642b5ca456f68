/*
 * Turns each window operation into a method call on one channel and waits for the reply. Setters
 * wrap their flag in a one-entry map, queries read a bool out of the reply, and plain commands
 * drop what comes back. No window state is kept here, so a query asks the other side afresh.
 * Events come separately, as a stream on their own channel.
 */
#include "platform/window_manager.h"

#include "sentrel/engine/channels.h"

namespace sentrel::window_manager {
namespace {
// Not a coroutine: GCC 12 mishandles string literals passed to a coroutine
// inside a co_await expression.
Task<Value> call(std::string method, Value args = {}) {
  return messenger().invoke(kChannel, std::move(method), std::move(args));
}
}  // namespace

Task<void> ensureInitialized() { co_await call(std::string("ensureInitialized")); }
Task<void> setPreventClose(bool prevent) {
  ValueMap args;
  args[std::string("isPreventClose")] = prevent;
  co_await call(std::string("setPreventClose"), std::move(args));
}
Task<void> show() { co_await call(std::string("show")); }
Task<void> hide() { co_await call(std::string("hide")); }
Task<void> minimize() { co_await call(std::string("minimize")); }
Task<void> focus() { co_await call(std::string("focus")); }
Task<void> close() { co_await call(std::string("close")); }
Task<bool> isVisible() {
  Value v = co_await call(std::string("isVisible"));
  // The type is tested first, so asBool() is reached only with a bool. Any other reply reads as
  // false, which therefore also covers "no usable answer".
  co_return v.isBool() && v.asBool();
}
Task<bool> isFocused() {
  Value v = co_await call(std::string("isFocused"));
  co_return v.isBool() && v.asBool();
}

Task<bool> isMinimized() {
  Value v = co_await call(std::string("isMinimized"));
  co_return v.isBool() && v.asBool();
}

Task<void> setFullScreen(bool fullScreen) {
  ValueMap args;
  args[std::string("isFullScreen")] = fullScreen;
  co_await call(std::string("setFullScreen"), std::move(args));
}
Task<bool> isFullScreen() {
  Value v = co_await call(std::string("isFullScreen"));
  co_return v.isBool() && v.asBool();
}

Stream<Value> events() { return messenger().eventStream(kEventChannel); }

}  // namespace sentrel::window_manager

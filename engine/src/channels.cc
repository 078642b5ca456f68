/*
 * Connects callers to platform handlers by channel name. A method call goes to the channel's one
 * handler and waits for its result. An event stream goes through a Broadcast made once per
 * channel, whose two callbacks connect and disconnect the platform side. A sink carries events
 * from the handler to the Broadcast and is cut off on disconnect. The set of served stream
 * channels is kept outside the messenger, so it can be queried without one.
 */
#include "sentrel/engine/channels.h"

#include <set>

#include "sentrel/engine/log.h"
#include "sentrel/engine/platform_streams.h"

namespace sentrel {

namespace {
// Channels with a platform side, of every messenger (there is one per process).
std::set<std::string>& servedStreams() {
  static auto* channels = new std::set<std::string>();
  return *channels;
}
}  // namespace

bool hasPlatformStream(const std::string& channel) { return servedStreams().count(channel) > 0; }

struct Messenger::Impl {
  std::map<std::string, MethodHandler> methodHandlers;
  std::map<std::string, StreamHandler> streamHandlers;
  std::map<std::string, std::shared_ptr<Broadcast<Value>>> streams;
};

Messenger::Messenger() : impl_(std::make_unique<Impl>()) {}
Messenger::~Messenger() = default;

void Messenger::setMethodHandler(const std::string& channel, MethodHandler handler) {
  if (handler)
    impl_->methodHandlers[channel] = std::move(handler);
  else
    impl_->methodHandlers.erase(channel);
}

void Messenger::setStreamHandler(const std::string& channel, std::optional<StreamHandler> handler) {
  if (handler) {
    impl_->streamHandlers[channel] = std::move(*handler);
    servedStreams().insert(channel);
  } else {
    impl_->streamHandlers.erase(channel);
    servedStreams().erase(channel);
  }
}

Task<Value> Messenger::invoke(std::string channel, std::string method, Value arguments) {
  auto it = impl_->methodHandlers.find(channel);
  if (it == impl_->methodHandlers.end()) throw NotImplementedError(channel, method);
  Completion<MethodResult> done;
  // Copy the handler: it may replace itself while it runs.
  auto handler = it->second;
  handler(MethodCall{method, std::move(arguments)},
          [done](MethodResult r) { done.resolve(std::move(r)); });
  MethodResult result = co_await done;
  switch (result.kind) {
    case MethodResult::Kind::Success:
      co_return std::move(result.value);
    case MethodResult::Kind::Error:
      throw ChannelError(result.errorCode, result.errorMessage);
    case MethodResult::Kind::NotImplemented:
      break;
  }
  // Reached when the handler answers NotImplemented; the caller sees the same error as for a
  // channel with no handler.
  throw NotImplementedError(channel, method);
}

namespace {

// Holds the target weakly, so a platform handler that keeps its sink does not keep the Broadcast
// alive.
class BroadcastSink : public EventSink {
 public:
  explicit BroadcastSink(std::weak_ptr<Broadcast<Value>> target) : target_(std::move(target)) {}
  void success(const Value& event) override {
    if (auto t = live()) t->add(event);
  }
  void error(const std::string& code, const std::string& message) override {
    if (auto t = live()) t->addError(std::make_exception_ptr(StreamError(code, message)));
  }
  void endOfStream() override { ended_ = true; }
  void detach() { target_.reset(); }

 private:
  std::shared_ptr<Broadcast<Value>> live() {
    if (ended_) return nullptr;
    return target_.lock();
  }
  std::weak_ptr<Broadcast<Value>> target_;
  bool ended_ = false;
};

}  // namespace

Stream<Value> Messenger::eventStream(const std::string& channel, Value arguments) {
  auto& slot = impl_->streams[channel];
  // Later calls share the first call's Broadcast, and their arguments are not used.
  if (slot) return slot->stream();
  auto broadcast = std::make_shared<Broadcast<Value>>();
  // The Broadcast stores the callbacks below, so a shared pointer to it in them would form a cycle
  // and never be freed.
  std::weak_ptr<Broadcast<Value>> weak = broadcast;
  // A shared holder lets the second callback detach the sink that the first one made.
  auto sink = std::make_shared<std::shared_ptr<BroadcastSink>>();
  // A raw pointer: the callbacks may run only while this Messenger exists.
  Impl* impl = impl_.get();
  *broadcast = Broadcast<Value>(
      [impl, channel, arguments, weak, sink] {
        // Looked up on each activation, so a handler may be set after the stream was asked for.
        auto it = impl->streamHandlers.find(channel);
        if (it == impl->streamHandlers.end() || !it->second.onListen) {
          log::line("EventChannel: failed to activate the platform stream on " + channel +
                    ": not implemented");
          return;
        }
        *sink = std::make_shared<BroadcastSink>(weak);
        if (auto refused = it->second.onListen(arguments, *sink)) {
          log::line("EventChannel: failed to activate the platform stream on " + channel + ": " +
                    *refused);
          (*sink)->detach();
          *sink = nullptr;
        }
      },
      [impl, channel, arguments, sink] {
        // Empty when activation failed or was refused, in which case onCancel is not called.
        if (!*sink) return;
        (*sink)->detach();
        *sink = nullptr;
        auto it = impl->streamHandlers.find(channel);
        if (it != impl->streamHandlers.end() && it->second.onCancel) it->second.onCancel(arguments);
      });
  slot = broadcast;
  return slot->stream();
}

Messenger& messenger() {
  static Messenger* instance = new Messenger();  // lives for the whole process
  return *instance;
}

}  // namespace sentrel

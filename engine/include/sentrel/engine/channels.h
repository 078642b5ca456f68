// Named channels between the application logic and the native plugins.
// Method channels carry a call and its reply; event channels carry a stream
// of values that the platform side sends once someone listens.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "sentrel/engine/stream.h"
#include "sentrel/engine/task.h"
#include "sentrel/engine/value.h"

namespace sentrel {

// A failure reported by the platform side of a channel.
class ChannelError : public std::runtime_error {
 public:
  ChannelError(std::string code, std::string message, Value details = {})
      : std::runtime_error(code + ": " + message),
        code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)) {}
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const Value& details() const { return details_; }

 private:
  std::string code_, message_;
  Value details_;
};

// No platform side handles this channel.
class NotImplementedError : public std::runtime_error {
 public:
  NotImplementedError(const std::string& channel, const std::string& method)
      : std::runtime_error("not implemented: " + method + " on channel " + channel) {}
};

struct MethodCall {
  std::string method;
  Value arguments;
};

// What a method handler answers: a value, an error, or "not implemented".
struct MethodResult {
  enum class Kind { Success, Error, NotImplemented } kind = Kind::Success;
  Value value;
  std::string errorCode, errorMessage;

  static MethodResult success(Value v = {}) { return {Kind::Success, std::move(v), {}, {}}; }
  static MethodResult error(std::string code, std::string message) {
    return {Kind::Error, {}, std::move(code), std::move(message)};
  }
  static MethodResult notImplemented() { return {Kind::NotImplemented, {}, {}, {}}; }
};

// Handed to a platform stream handler; sends values to the listeners.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void success(const Value& event) = 0;
  virtual void error(const std::string& code, const std::string& message) = 0;
  virtual void endOfStream() = 0;
};

class Messenger {
 public:
  using Reply = std::function<void(MethodResult)>;
  // The handler must call reply exactly once, now or later on the main loop.
  using MethodHandler = std::function<void(const MethodCall&, Reply)>;

  struct StreamHandler {
    // Returns an error text to refuse the listen request.
    std::function<std::optional<std::string>(const Value& args, std::shared_ptr<EventSink>)>
        onListen;
    std::function<void(const Value& args)> onCancel;
  };

  Messenger();
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // Platform side. A null handler removes it.
  void setMethodHandler(const std::string& channel, MethodHandler handler);
  void setStreamHandler(const std::string& channel, std::optional<StreamHandler> handler);

  // Application side. Fails with NotImplementedError when nobody handles the
  // channel or the method, ChannelError when the platform side reports one.
  Task<Value> invoke(std::string channel, std::string method, Value arguments = {});

  // The broadcast stream of an event channel. The platform side is asked to
  // listen when the first subscriber comes and to cancel when the last one
  // leaves. Without a platform side, one log line reports the failure and
  // the stream stays silent.
  Stream<Value> eventStream(const std::string& channel, Value arguments = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The messenger of the running engine (there is one per process).
Messenger& messenger();

// An error delivered on an event channel's stream.
class StreamError : public ChannelError {
 public:
  using ChannelError::ChannelError;
};

}  // namespace sentrel
